/*
 * Puts one cycle into words for the log. summaryLine appends to one string in a fixed order: the
 * counts, the time, the failed steps, then what stopped the cycle. hostReasonLine explains a
 * single IoError by taking the first case that fits, so the order of its tests decides the
 * wording. Neither keeps anything between calls.
 */
#include "control/cycle_report.h"

#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"
#include "text/name_pattern.h"

namespace dialmate {
namespace {

// Exactly 1 takes the singular; 0 takes the plural, as in "0 billing lines".
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* routeName(Handler route) {
  switch (route) {
    case Handler::Input: return "INPUT";
    case Handler::Output: return "OUTPUT";
    case Handler::RadiusInput: return "Radius INPUT";
    case Handler::RadiusOutput: return "Radius OUTPUT";
    case Handler::Dialog:
    case Handler::None: break;
  }
  return "unknown";
}

}  // namespace

// Only Failed counts: a step that is NotRun leaves the result false, and the route is not looked
// at.
bool CycleReport::failed() const {
  for (StepOutcome step : steps) {
    if (step == StepOutcome::Failed) return true;
  }
  return false;
}

std::string summaryLine(const CycleReport& report) {
  std::string line = "Cycle " + std::to_string(report.number) + ": " +
                     counted(report.users.written, "user", "users") + " written, " +
                     std::to_string(report.users.skipped) + " skipped, ";
  // Both branches end in ", " because the time is appended straight after.
  if (report.accountingOn) {
    line += counted(report.accounting.written, "billing line", "billing lines") + ", ";
    if (report.accounting.retransmitted != 0) {
      line += counted(report.accounting.retransmitted, "retransmission", "retransmissions") +
              " not billed, ";
    }
    if (report.accounting.kept != 0) {
      line += counted(report.accounting.kept, "record", "records") + " kept aside, ";
    }
    line += counted(report.accounting.filesTaken, "detail log", "detail logs") + " taken, ";
  } else {
    line += "accounting off, ";
  }
  // A count of 125 prints as "0.125 s"; dividing as a double keeps the fraction.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(report.took.count()) / 1000);
  line += seconds;
  // A failure of the users file that no route of its own tells: the IPAD user file kept
  // changing.
  if (report.outcome(Step::Users) == StepOutcome::Failed && report.route != Handler::Input &&
      report.route != Handler::Output) {
    line += ", users file left as it was";
  }
  if (report.outcome(Step::Reload) == StepOutcome::Failed) line += ", reload failed";
  if (report.outcome(Step::Database) == StepOutcome::Failed) line += ", database not changed";
  if (report.outcome(Step::Radacct) == StepOutcome::Failed) line += ", radacct not billed";
  // Tested before the route, since a quiet cycle also carries Handler::RadiusInput and would
  // otherwise read as stopped by an error.
  if (report.noDetailLog) {
    line += ", no detail log";
  } else if (report.route != Handler::None) {
    line += std::string(", stopped by the ") + routeName(report.route) + " error";
  }
  return line;
}

std::string hostReasonLine(const IoError& error, FileSystem& fileSystem) {
  // Comes first: such an error can have neither code nor path, and would end below as a bare
  // "Host: I/O error" line.
  if (error.number == kNullName) return "No file: its setting in DIALMATE.CFG is empty.";
  // No reason of the host's: the explanation, which names the files, says it all.
  if (error.hostCode == 0 && !error.explanation.empty()) return {};
  // A pattern of detail logs that matched nothing: which pattern, and where.
  if (error.hostCode == ENOENT && hasWildcards(error.hostPath)) {
    const std::string directory = splitAtFirstWildcard(error.hostPath).directory;
    return error.hostPath + ": no file in " +
           (directory.empty() ? std::string("the current directory") : directory) + " matches.";
  }
  char number[16];
  // The mask keeps two hex digits, so the text takes 13 bytes with its terminator and fits.
  std::snprintf(number, sizeof number, "I/O error %02X", static_cast<unsigned>(error.number) & 0xFF);
  std::string reason = error.hostCode != 0 ? fileSystem.errorText(error.hostCode) : number;
  if (error.hostPath.empty()) return "Host: " + reason + ".";
  return error.hostPath + ": " + reason + ".";
}

}  // namespace dialmate
