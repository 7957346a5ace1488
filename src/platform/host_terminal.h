// The terminal of this run, chosen from the host.
#ifndef DIALMATE_PLATFORM_HOST_TERMINAL_H_
#define DIALMATE_PLATFORM_HOST_TERMINAL_H_

#include <memory>

#include "platform/terminal.h"

namespace dialmate {

// The real terminal (posix_terminal.h) when standard input and standard output are both
// terminals, TERM names one that is not "dumb" and raw mode can be entered, else the plain
// mode (plain_terminal.h). Both measure on hostClock(). The terminal takes over the host's
// signals (host_signals.h) until it is destroyed; call restore() (or destroy it) before the
// process ends.
std::unique_ptr<Terminal> openHostTerminal();

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_TERMINAL_H_
