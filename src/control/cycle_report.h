// What a cycle did, in the words of the log: the summary line after each cycle, and the line
// after a route's message that names the file and the host's reason.
#ifndef DIALMATE_CONTROL_CYCLE_REPORT_H_
#define DIALMATE_CONTROL_CYCLE_REPORT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "text/io_trap.h"
#include "text/pass_counts.h"

namespace dialmate {

class FileSystem;

// The steps of a cycle whose outcomes count apart: the users file (the IPAD user file read
// whole and the users file written), the billing (of the detail log, and the files of the
// billing from the accounting database), the reload of record 9, the change of the database of
// record 10, and the billing from the accounting database of record 11 as far as that database
// goes.
enum class Step { Users, Accounting, Reload, Database, Radacct };
inline constexpr std::size_t kStepCount = 5;

// How a step of the cycle ended. NotRun: it has nothing to do (not set up, no change to
// reload), or an earlier step's failure kept it from running.
enum class StepOutcome { NotRun, Done, Failed };

struct CycleReport {
  std::uint64_t number = 0;  // 1 for the first cycle of the run
  PassCounts users;
  PassCounts accounting;
  bool accountingOn = false;
  Clock::Duration took{0};
  // The route that ended the cycle; None when it went through.
  Handler route = Handler::None;
  bool noDetailLog = false;  // the Radius INPUT route of a quiet cycle
  std::array<StepOutcome, kStepCount> steps{};

  StepOutcome& outcome(Step step) { return steps[static_cast<std::size_t>(step)]; }
  StepOutcome outcome(Step step) const { return steps[static_cast<std::size_t>(step)]; }
  // Whether a step failed: the cycle did not do all that it should have.
  bool failed() const;
};

// "Cycle 12: 3 users written, 1 skipped, 5 billing lines, 1 detail log taken, 0.125 s", with
// "3 retransmissions not billed" and "2 records kept aside" after the billing lines when there
// are such, "accounting off" for the
// accounting counts when it is, then each step that failed
// without a route (", users file left as it was", ", reload failed", ", database not
// changed", ", radacct not billed"), and after a route what stopped the cycle (", stopped by the Radius OUTPUT error",
// ", no detail log").
std::string summaryLine(const CycleReport& report);

// The file of a route's error and the host's reason, in the words of the file system that gave
// it: "radius/DETAIL: No such file or directory"; a setting that names no file says so, and a
// pattern of detail logs that matched nothing says where ("radius/*/DETAIL-*: no file in radius
// matches"). Empty for an error that the host gave no reason for and whose explanation names
// the file.
std::string hostReasonLine(const IoError& error, FileSystem& fileSystem);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_CYCLE_REPORT_H_
