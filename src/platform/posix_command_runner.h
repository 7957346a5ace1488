// The command runner of this host: fork and exec of /bin/sh, its output read through a pipe
// (see command_runner.h for the contract).
//
// The command runs in a session of its own, so that it has no controlling terminal (a command
// that asks for a password cannot take the program's screen) and a time-out can kill its whole
// process group. Its signals start at their default actions with none blocked, and it gets no
// descriptor of the program's but its standard input, output and error. Every wait and read is
// retried when a signal interrupts it; a break signal does not cut the run short, which the time
// limit bounds.
#ifndef DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_
#define DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_

#include "platform/command_runner.h"

namespace dialmate {

class PosixCommandRunner : public CommandRunner {
 public:
  // The clock measures the time limit; it must outlive the runner.
  explicit PosixCommandRunner(Clock& clock) : clock_(clock) {}

  CommandOutcome run(std::string_view command, Clock::Duration limit) override;

 private:
  Clock& clock_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSIX_COMMAND_RUNNER_H_
