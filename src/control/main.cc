// dialmate: keeps the RADIUS users file and the IPAD billing log in step with IPAD's files.
// It reads no arguments; its settings come from DIALMATE.CFG in the current directory.
#include <memory>

#include "control/driver.h"
#include "platform/clock.h"
#include "platform/host_signals.h"
#include "platform/host_terminal.h"
#include "platform/posix_command_runner.h"
#include "platform/posix_file_system.h"

namespace {

// The break signals are blocked before anything else of the program runs, even before the
// constructors of its libraries (the executable's pre-initializers come first): one that comes
// while the program starts waits for the terminal's signal handling, which takes it and stops
// the program in order, instead of ending the process by the signal.
void blockBreakSignalsFirst(int, char**, char**) { dialmate::blockBreakSignals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kFirst)(int, char**, char**) =
    blockBreakSignalsFirst;

}  // namespace

int main() {
  dialmate::blockBreakSignals();  // where the host ran no pre-initializer
  std::unique_ptr<dialmate::Terminal> terminal = dialmate::openHostTerminal();
  dialmate::PosixFileSystem fileSystem;
  dialmate::PosixCommandRunner runner(dialmate::hostClock());
  return dialmate::runDialmate(fileSystem, *terminal, dialmate::hostClock(), runner);
}
