// The orderly end of a run, raised where a text service must end the program.
#ifndef DIALMATE_TEXT_STOP_H_
#define DIALMATE_TEXT_STOP_H_

namespace dialmate {

// Thrown to end the run in order: Ctrl-C or a break signal at a keyboard check, the end of the
// error line, the exit route, the end of the dialog. Only main catches it; main then closes the
// files in their order, ends the console's run and exits with status 0.
struct StopRequest {};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_STOP_H_
