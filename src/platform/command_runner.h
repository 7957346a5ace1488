// Runs a command of the site's own (the RADIUS server's reload, record 9 of DIALMATE.CFG) to its
// end, with nothing of it reaching the screen but what the caller shows of its outcome.
//
// The POSIX implementation is PosixCommandRunner (posix_command_runner.h); tests use
// FakeCommandRunner (testing/fake_command_runner.h).
#ifndef DIALMATE_PLATFORM_COMMAND_RUNNER_H_
#define DIALMATE_PLATFORM_COMMAND_RUNNER_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/clock.h"
#include "platform/waiter.h"

namespace dialmate {

// How a command ended, and the last line it printed.
struct CommandOutcome {
  enum class Ending {
    Exited,      // code: its exit status
    Killed,      // code: the signal that ended it
    TimedOut,    // still running at its time limit, so killed; code: 0
    NotStarted,  // code: the host's error code
    Stopped,     // killed, as the program stops (the waiter said so); code: 0
  };

  // The room for the last line; a longer line is cut.
  static constexpr std::size_t kLastLineCapacity = 200;

  // An outcome with that line (cut at the capacity).
  static CommandOutcome of(Ending ending, int code, std::string_view lastLine = {});

  bool succeeded() const { return ending == Ending::Exited && code == 0; }
  // The last line of its standard output and standard error together that held more than
  // blanks: control characters shown as blanks, trailing blanks cut. Empty when it printed
  // no such line.
  std::string_view lastLine() const { return {line.data(), lineLength}; }

  Ending ending = Ending::Exited;
  int code = 0;
  std::array<char, kLastLineCapacity> line{};
  std::size_t lineLength = 0;
};

class CommandRunner {
 public:
  // The longest command that is run whole; a longer one is cut here.
  static constexpr std::size_t kCommandCapacity = 255;

  virtual ~CommandRunner() = default;

  // Runs the command through /bin/sh -c, with standard input from /dev/null and its standard
  // output and standard error gathered here, and returns once it has ended, waiting through the
  // waiter. A command still running when `limit` has passed on the clock is killed, with
  // everything it started that stayed in its session, and so is one whose wait was Stopped.
  // Never fails otherwise: a command that cannot be started is an outcome too (NotStarted).
  virtual CommandOutcome run(std::string_view command, Clock::Duration limit,
                             Waiter& waiter) = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_COMMAND_RUNNER_H_
