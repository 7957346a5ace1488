// The program's main routine: start-up, the conversion cycle, the error routes and STOP.
//
// The driver owns every value of the run. It is the one place that catches IoError (at the
// route of the handler that fired) and, through runDialmate, the one place that catches
// StopRequest: every end of the program then closes the five files in their declaration
// order, ends the console's run, hands type-ahead back to the host and returns status 0 (78,
// kConfigurationErrorStatus, after a configuration error: configuration.h). A copy of the
// program that finds another at work on its users file or detail log (AnotherCopyAtWork,
// text/work_lock.h) says who and stops so too, with status 75.
#ifndef DIALMATE_CONTROL_DRIVER_H_
#define DIALMATE_CONTROL_DRIVER_H_

namespace dialmate {

class Clock;
class CommandRunner;
class FileSystem;
class Terminal;

// Runs the program until it stops; returns its exit status: 0, 78 after a configuration error,
// 75 when another copy works on the same file. The runner runs the reload command of record 9.
// All four must outlive the call.
int runDialmate(FileSystem& fileSystem, Terminal& terminal, Clock& clock, CommandRunner& runner);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_DRIVER_H_
