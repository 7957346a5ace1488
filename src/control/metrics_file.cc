/*
 * Keeps running totals of what the cycles did and writes them, in the Prometheus text format, to
 * one file that is replaced whole by a rename. The totals live in totals_, so the counters begin
 * again at zero with each new object. atStart marks the steps that are set up and writes a first
 * file; afterCycle adds one report and writes again. Both format through metricsText, which
 * changes nothing, and hand the text to write, which returns 0 or an errno code and leaves words
 * in refusal_ where the code alone would not explain the refusal.
 */
#include "control/metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace dialmate {
namespace {

// The format wants this header once per metric, before its samples, so a metric with several
// labels calls it once and then sample for each. The help text goes out unescaped and so must hold
// no line break or backslash.
void metric(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// labels is either empty or the whole braced text, which is copied as it stands. The value must
// not be negative, as it is cast to an unsigned integer to find whether it is whole: 12 gives
// "12", 1.5 gives "1.500".
void sample(std::string& out, const char* name, const char* labels, double value) {
  char text[64];
  // Whole numbers as such; times with their fraction of a second.
  if (value == static_cast<double>(static_cast<std::uint64_t>(value))) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  out += name;
  out += labels;
  out += ' ';
  out += text;
  out += '\n';
}

void single(std::string& out, const char* name, const char* type, const char* help,
            double value) {
  metric(out, name, type, help);
  sample(out, name, "", value);
}

}  // namespace

std::string metricsText(const MetricsTotals& t) {
  std::string out;
  single(out, "dialmate_cycles_total", "counter", "Cycles run since the program started.",
         static_cast<double>(t.cycles));
  metric(out, "dialmate_records_read_total", "counter",
         "Records read: of the IPAD user file, and accounting records of the detail log.");
  sample(out, "dialmate_records_read_total", "{pass=\"users\"}",
         static_cast<double>(t.userRecordsRead));
  sample(out, "dialmate_records_read_total", "{pass=\"accounting\"}",
         static_cast<double>(t.accountingRecordsRead));
  single(out, "dialmate_users_written_total", "counter",
         "Users written to the RADIUS users file.", static_cast<double>(t.usersWritten));
  single(out, "dialmate_records_skipped_total", "counter",
         "Records of the IPAD user file that gave no entry.", static_cast<double>(t.recordsSkipped));
  single(out, "dialmate_billing_lines_written_total", "counter",
         "Lines appended to the IPAD billing log and put on the disk.",
         static_cast<double>(t.billingLinesWritten));
  single(out, "dialmate_detail_logs_taken_total", "counter",
         "Detail logs taken from the RADIUS server to be billed.",
         static_cast<double>(t.detailLogsTaken));
  single(out, "dialmate_records_kept_total", "counter",
         "Accounting records kept aside beside the billing log: records that give no billing "
         "line, and those billed without an address.",
         static_cast<double>(t.recordsKept));
  single(out, "dialmate_work_file_backlog_bytes", "gauge",
         "Bytes of the work file beside the detail log not yet known to be billed.",
         static_cast<double>(t.backlogBytes));
  metric(out, "dialmate_route_errors_total", "counter",
         "Cycles stopped by a file's error, by the route that took it (a missing detail log is "
         "none).");
  // The order must match the indexes that afterCycle's switch counts under, 0 for input to 3 for
  // radius_output, and routeErrors may have no more elements than there are names here.
  const char* routes[] = {"{route=\"input\"}", "{route=\"output\"}", "{route=\"radius_input\"}",
                          "{route=\"radius_output\"}"};
  for (std::size_t i = 0; i < t.routeErrors.size(); ++i) {
    sample(out, "dialmate_route_errors_total", routes[i], static_cast<double>(t.routeErrors[i]));
  }
  // The users file and the billing always; the reload and the databases once they ran.
  const char* steps[] = {"users", "accounting", "reload", "database", "radacct"};
  // A step once marked in ran stays shown, so its lines do not vanish in a cycle that skips it.
  // The names above are picked by the same index as ran, failures and lastSuccess.
  auto shown = [&t](std::size_t step) { return step < 2 || t.ran[step]; };
  auto label = [&steps](std::size_t step) {
    return "{step=\"" + std::string(steps[step]) + "\"}";
  };
  metric(out, "dialmate_failures_total", "counter",
         "Cycles in which a step failed: the users file (the IPAD user file not read whole, the "
         "users file not written), the billing, the reload, the database, the billing from the "
         "accounting database.");
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (!shown(i)) continue;
    // The string that label returns lives until the end of this statement, long enough for sample
    // to copy it.
    sample(out, "dialmate_failures_total", label(i).c_str(), static_cast<double>(t.failures[i]));
  }
  metric(out, "dialmate_last_success_timestamp_seconds", "gauge",
         "When each step was last done, in seconds since the epoch; 0 for never.");
  for (std::size_t i = 0; i < kStepCount; ++i) {
    if (!shown(i)) continue;
    sample(out, "dialmate_last_success_timestamp_seconds", label(i).c_str(), t.lastSuccess[i]);
  }
  single(out, "dialmate_last_cycle_duration_seconds", "gauge", "How long the last cycle took.",
         t.lastCycleSeconds);
  return out;
}

MetricsFile::MetricsFile(FileSystem& fileSystem, std::string path,
                         std::function<double()> unixSeconds)
    : fileSystem_(fileSystem), path_(std::move(path)), unixSeconds_(std::move(unixSeconds)) {}

// The totals are updated before the write, so a cycle whose write fails is still counted in the
// next file that succeeds.
int MetricsFile::afterCycle(const CycleReport& report, std::uint64_t backlogBytes) {
  MetricsTotals& t = totals_;
  ++t.cycles;
  t.userRecordsRead += report.users.recordsRead;
  t.accountingRecordsRead += report.accounting.recordsRead;
  t.usersWritten += report.users.written;
  t.recordsSkipped += report.users.skipped;
  t.billingLinesWritten += report.accounting.written;
  t.detailLogsTaken += report.accounting.filesTaken;
  t.recordsKept += report.accounting.kept;
  // A gauge: the new figure replaces the old one instead of adding to it.
  t.backlogBytes = backlogBytes;
  if (!report.noDetailLog) {
    switch (report.route) {
      case Handler::Input: ++t.routeErrors[0]; break;
      case Handler::Output: ++t.routeErrors[1]; break;
      case Handler::RadiusInput: ++t.routeErrors[2]; break;
      case Handler::RadiusOutput: ++t.routeErrors[3]; break;
      case Handler::Dialog:
      case Handler::None: break;
    }
  }
  // Read once, so that all steps done in this cycle carry the same time.
  const double now = unixSeconds_();
  for (std::size_t i = 0; i < kStepCount; ++i) {
    // A step that did not run keeps its earlier failure count and time of last success.
    if (report.steps[i] == StepOutcome::NotRun) continue;
    t.ran[i] = true;
    if (report.steps[i] == StepOutcome::Done) t.lastSuccess[i] = now;
    if (report.steps[i] == StepOutcome::Failed) ++t.failures[i];
  }
  // took counts milliseconds: 2345 becomes 2.345 seconds.
  t.lastCycleSeconds = static_cast<double>(report.took.count()) / 1000;
  return write(metricsText(t));
}

// Steps marked here appear from the first file on, with 0 failures and a last success of 0, rather
// than only after they have first run.
int MetricsFile::atStart(std::span<const Step> setUp) {
  for (Step step : setUp) totals_.ran[static_cast<std::size_t>(step)] = true;
  return write(metricsText(totals_));
}

int MetricsFile::write(const std::string& text) {
  // Words left by an earlier call must not be taken for the reason of this one.
  refusal_.clear();
  std::unique_ptr<Directory> directory;
  // The permission check, the temporary file and the rename all go through this one opened
  // directory, so they concern the same place even if the path comes to lead elsewhere meanwhile.
  int code = fileSystem_.openDirectory(directoryOf(path_), &directory);
  FileStatus here;
  if (code == 0) code = directory->status(&here);
  std::string link;
  // The links are resolved again only to learn which one was refused; any other EACCES leaves
  // refusal_ empty.
  if (code == EACCES && fileSystem_.resolveLinks(directoryOf(path_), &link) == EACCES) {
    refusal_ = link + " is a link owned by neither root nor this program's user";
  }
  if (code != 0) return code;
  // Another user able to write here could exchange names between the steps below, so nothing is
  // created in such a directory.
  if (othersMayWrite(here, fileSystem_.accountInGroup(here.group))) {
    refusal_ = directory->path() + " may be written by other users";
    return EACCES;
  }
  const std::string name = baseNameOf(path_);
  std::string temporary;
  std::unique_ptr<File> file;
  // "<file>.XXXXXX": no "*.prom" name, so the collector never reads it half made.
  if ((code = directory->createUnique(name + ".", &temporary, &file)) != 0) return code;
  // From here on an error is held in code instead of returned at once, so that the file is still
  // closed and the temporary removed.
  code = file->writeAt(0, text.data(), text.size());
  // Readable by the collector, which runs as a user of its own.
  if (code == 0) code = file->setMode(0644);
  // What the directory's owner may have put under the name since is not put in the file's
  // place, nor removed.
  const bool ours = namesFile(*directory, temporary, *file);
  // An earlier error is kept in preference to ESTALE, since it came first.
  if (code == 0 && !ours) {
    refusal_ = directory->path() + "/" + temporary +
               " is no longer the file written: another program put something in its place";
    code = ESTALE;
  }
  // Closed whatever happened before; a failure to close also prevents the rename, so the previous
  // metrics file stays in place.
  int closed = file->close();
  if (code == 0) code = closed;
  if (code == 0) code = directory->rename(temporary, name);
  // Also reached when the rename itself failed, so that no temporary files pile up cycle after
  // cycle.
  if (code != 0 && ours) directory->remove(temporary);
  return code;
}

}  // namespace dialmate
