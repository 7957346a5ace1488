#include "platform/host_clock.h"
#include "platform/host_terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/plain_terminal.h"
#include "platform/posix_terminal.h"

namespace dialmate {
namespace {

// A terminal that TERM does not name, or names "dumb" (an editor's shell window, a serial
// console), would show the screen's control sequences as text: it gets the log.
bool takesControlSequences() {
  const char* name = std::getenv("TERM");
  return name != nullptr && *name != '\0' && std::string_view(name) != "dumb";
}

}  // namespace

std::unique_ptr<Terminal> openHostTerminal() {
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO) && takesControlSequences()) {
    if (auto terminal = PosixTerminal::open(STDIN_FILENO, STDOUT_FILENO, hostClock())) {
      return terminal;
    }
  }
  return std::make_unique<PlainTerminal>(STDIN_FILENO, STDOUT_FILENO, hostClock(),
                                         &hostLineStamp(STDOUT_FILENO));
}

}  // namespace dialmate
