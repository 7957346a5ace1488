#include "platform/host_clock.h"
#include "platform/host_terminal.h"

#include <unistd.h>

#include "platform/plain_terminal.h"
#include "platform/posix_terminal.h"

namespace dialmate {

std::unique_ptr<Terminal> openHostTerminal() {
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    if (auto terminal = PosixTerminal::open(STDIN_FILENO, STDOUT_FILENO, hostClock())) {
      return terminal;
    }
  }
  return std::make_unique<PlainTerminal>(STDIN_FILENO, STDOUT_FILENO, hostClock(),
                                         &hostLineStamp(STDOUT_FILENO));
}

}  // namespace dialmate
