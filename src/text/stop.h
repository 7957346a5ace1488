// The orderly end of a run, raised where a text service must end the program.
#ifndef DIALMATE_TEXT_STOP_H_
#define DIALMATE_TEXT_STOP_H_

namespace dialmate {

// Thrown to end the run in order: Ctrl-C or a break signal at a keyboard check, the end of the
// error line, the exit route, the end of the dialog. The driver catches it (control/driver.h):
// its run then closes the files in their order, ends the console's run and returns the run's
// status to main, which catches nothing. On the way, the last cycle under --once catches it
// only to log its summary, and throws it on.
struct StopRequest {};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_STOP_H_
