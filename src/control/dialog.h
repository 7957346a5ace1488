// The first-run dialog: asks the operator for the seven settings, writes DIALMATE.CFG and
// stops. It starts when the dialog handler fires, that is when load could not open or read
// the configuration file; the trap is then disarmed and the dialog arms nothing.
#ifndef DIALMATE_CONTROL_DIALOG_H_
#define DIALMATE_CONTROL_DIALOG_H_

#include <functional>

#include "text/text_field.h"

namespace dialmate {

class Console;
class RecordFile;
struct Configuration;

// Keys the settings straight into the configuration's members, and the Y/N answers into
// answer (capacity 1). Never returns:
//  - the operator declines at "Build it now?": calls exitRoute, the driver's closing notice
//    and stop, which must not return (if it does, StopRequest is thrown);
//  - otherwise save writes the file, the closing lines are shown and StopRequest is thrown.
// An I/O error in save reaches the trap with no handler armed: the error line and the stop.
// Ctrl-C at any key-in throws StopRequest from the console.
[[noreturn]] void runDialog(Configuration& configuration, TextField& answer,
                            RecordFile& configFile, Console& console,
                            const std::function<void()>& exitRoute);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_DIALOG_H_
