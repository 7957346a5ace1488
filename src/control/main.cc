// dialmate: keeps the RADIUS users file and the IPAD billing log in step with IPAD's files.
// It reads no arguments; its settings come from DIALMATE.CFG in the current directory.
#include <memory>

#include "control/driver.h"
#include "platform/clock.h"
#include "platform/host_terminal.h"
#include "platform/posix_command_runner.h"
#include "platform/posix_file_system.h"

int main() {
  std::unique_ptr<dialmate::Terminal> terminal = dialmate::openHostTerminal();
  dialmate::PosixFileSystem fileSystem;
  dialmate::PosixCommandRunner runner(dialmate::hostClock());
  return dialmate::runDialmate(fileSystem, *terminal, dialmate::hostClock(), runner);
}
