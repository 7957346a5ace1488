// The command runner of this host: fork and exec of /bin/sh, its output read through a pipe
// (see command_runner.h for the contract).
//
// The command runs in a session of its own, so that it has no controlling terminal (a command
// that asks for a password cannot take the program's screen) and a time-out can kill its whole
// process group. Its signals start at their default actions with none blocked, and it gets no
// descriptor of the program's but its standard input, output and error. Its output and its end
// are waited for through the waiter, so that a stop of the program kills the command's whole
// process group at once, as the time limit does; a signal that interrupts a wait or a read is
// no stop of its own. A killed command that the host does not let go of at once (a process
// stuck in the kernel) is not waited for: it is reaped by a later run.
#ifndef DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_
#define DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_

#include <vector>

#include "platform/command_runner.h"

namespace dialmate {

class PosixCommandRunner : public CommandRunner {
 public:
  // The clock measures the time limit; it must outlive the runner.
  explicit PosixCommandRunner(Clock& clock) : clock_(clock) {}

  CommandOutcome run(std::string_view command, Clock::Duration limit, Waiter& waiter) override;

 private:
  Clock& clock_;
  std::vector<int> unreaped_;  // process ids of killed commands not yet reaped
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_
