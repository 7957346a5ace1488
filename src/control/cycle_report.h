// What a cycle did, in the words of the log: the summary line after each cycle, and the line
// after a route's message that names the file and the host's reason.
#ifndef DIALMATE_CONTROL_CYCLE_REPORT_H_
#define DIALMATE_CONTROL_CYCLE_REPORT_H_

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "text/io_trap.h"
#include "text/pass_counts.h"

namespace dialmate {

struct CycleReport {
  std::uint64_t number = 0;  // 1 for the first cycle of the run
  PassCounts users;
  PassCounts accounting;
  bool accountingOn = false;
  Clock::Duration took{0};
  // The route that ended the cycle; None when it went through.
  Handler route = Handler::None;
  bool noDetailLog = false;  // the Radius INPUT route of a quiet cycle
};

// "Cycle 12: 3 users written, 1 skipped, 5 billing lines, 1 detail log taken, 0.125 s", with
// "accounting off" for the two accounting counts when it is, and after a route what stopped
// the cycle (", stopped by the Radius OUTPUT error", ", no detail log").
std::string summaryLine(const CycleReport& report);

// The file of a route's error and the host's reason: "radius/DETAIL: No such file or
// directory"; a setting that names no file says so. Empty for an error that the host gave no
// reason for and whose explanation names the file.
std::string hostReasonLine(const IoError& error);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_CYCLE_REPORT_H_
