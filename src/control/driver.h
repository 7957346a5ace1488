// The program's main routine: start-up, the conversion cycle, the error routes and STOP.
//
// The driver owns every value of the run. It catches IoError at the route of the handler that
// fired (io_trap.h), and, through runDialmate, it is the one place that catches StopRequest:
// every end of the program then closes its four files in their declaration order (the detail log
// is the accounting pass's), ends the console's run, hands type-ahead back to the host and
// returns its status: 0 for every orderly stop; 1 after the error line, and for a DIALMATE.CFG
// that cannot be read or ends too early (ConfigurationError, configuration.h, which gives 78 for
// settings that name a wrong file); 75 for a copy of the program that finds another at work on
// its users file or detail log (AnotherCopyAtWork, text/work_lock.h), which says who and stops
// so too.
#ifndef DIALMATE_CONTROL_DRIVER_H_
#define DIALMATE_CONTROL_DRIVER_H_

#include <string>

#include "platform/calendar_time.h"
#include "platform/file_system.h"

namespace dialmate {

class AccountingDatabase;
class Clock;
class CommandRunner;
class FileSystem;
class RadiusDatabase;
class MetricsFile;
class ServiceNotifier;
class Terminal;

// What the command line chose (command_line.h); the defaults are the program as it always ran.
struct RunOptions {
  // One cycle, then the exit route instead of the prompt. The status is then 1 when a step of
  // the cycle failed (cycle_report.h): a route's error (a missing detail log is none: the
  // normal state of a quiet cycle), an IPAD user file that kept changing, a failed reload or
  // database change.
  bool once = false;
  // Told READY=1 once the settings are loaded, each cycle's summary as the STATUS, and
  // STOPPING=1 at the stop; must outlive the run. None: nobody is told.
  ServiceNotifier* notifier = nullptr;
  // Written after every cycle (--metrics); must outlive the run. None: no metrics.
  MetricsFile* metrics = nullptr;
  // Who the program runs as, whose DIALMATE.CFG it may take (configuration.h): root unless
  // said otherwise.
  ProcessAccount account;
  // The site's name in the database of record 10 (host_site.h).
  std::string site;
  // How the times of the accounting database's sessions read in the billing lines: the host's
  // local time for the program, UTC unless said otherwise.
  CalendarOf calendar = utcCalendarTime;
};

// The exit status of a copy that stopped because another one works on the same file: 75
// (EX_TEMPFAIL), a try later may find it free.
inline constexpr int kAnotherCopyStatus = 75;
// The status of the error line, and of a cycle under --once in which a step failed.
inline constexpr int kFailureStatus = 1;

// Runs the program until it stops; returns its exit status (above). The runner runs the reload
// command of record 9; the database, when not null, is the one of record 10 (with none, record
// 10 reaches no database), and the accounting database the one of record 11 (likewise). All of
// them must outlive the call. stopMessage, when not null,
// receives the message of a stop whose status is not 0 (its lines, each ended by LF), empty
// otherwise.
int runDialmate(FileSystem& fileSystem, Terminal& terminal, Clock& clock, CommandRunner& runner,
                const RunOptions& options = {}, std::string* stopMessage = nullptr,
                RadiusDatabase* database = nullptr,
                AccountingDatabase* accountingDatabase = nullptr);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_DRIVER_H_
