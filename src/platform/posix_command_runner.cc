#include "platform/posix_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/retry_interrupted.h"

namespace dialmate {
namespace {

// How long one wait for output lasts before the command's end is looked at again: a command
// whose own children keep its output open must not be taken for one still running.
constexpr Clock::Duration kOutputWait{100};
// The same once its output is closed, when only its end is awaited.
constexpr Clock::Duration kEndWait{10};
// How often, a millisecond apart, a killed command is looked for before it is left to a later
// run: SIGKILL ends it at once unless the kernel holds it.
constexpr int kReapLooks = 100;
// Reads of what is left in the pipe once the command has ended; a child of the command that
// goes on writing does not hold the program here.
constexpr int kDrainReads = 64;

// Keeps the last line that held more than blanks, in fixed room: CR and LF end a line, other
// control characters become blanks, and a line longer than the room is cut.
class LastLine {
 public:
  void take(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\n' || c == '\r') {
        endLine();
      } else if (currentLength_ < current_.size()) {
        bool control = c < 0x20 || c == 0x7F;
        current_[currentLength_++] = control ? ' ' : static_cast<char>(c);
        if (!control && c != ' ') currentEnd_ = currentLength_;
      }
    }
  }
  void endLine() {
    if (currentEnd_ > 0) {
      last_ = current_;
      lastLength_ = currentEnd_;
    }
    currentLength_ = 0;
    currentEnd_ = 0;
  }
  std::string_view text() const { return {last_.data(), lastLength_}; }

 private:
  std::array<char, CommandOutcome::kLastLineCapacity> current_{};
  std::array<char, CommandOutcome::kLastLineCapacity> last_{};
  std::size_t currentLength_ = 0;
  std::size_t currentEnd_ = 0;  // just after the last character that is not a blank
  std::size_t lastLength_ = 0;
};

// Reads what the pipe holds now; false at its end (or when it fails).
bool readAvailable(int fd, LastLine& lastLine) {
  char buffer[4096];
  for (int reads = 0; reads < kDrainReads; ++reads) {
    ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      lastLine.take(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void runChild(const char* command, int output) {
  setsid();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Above the three standard descriptors first, so that no dup2 below closes the other; the
  // copies that dup2 makes are the only ones left open by the exec.
  int out = fcntl(output, F_DUPFD_CLOEXEC, 3);
  int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int in = nothing < 0 ? -1 : fcntl(nothing, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  // The program opens its files close-on-exec; this closes anything else it was given.
  close_range(3, ~0U, 0);
  execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  _exit(127);
}

// Whether the killed child has ended (its status in *status), looked for a moment.
bool reapedWithin(pid_t child, int* status) {
  for (int look = 0; look < kReapLooks; ++look) {
    pid_t got = retryInterrupted([&] { return waitpid(child, status, WNOHANG); });
    if (got == child || (got < 0 && errno == ECHILD)) return got == child;
    timespec millisecond{0, 1'000'000};
    nanosleep(&millisecond, nullptr);
  }
  return false;
}

}  // namespace

CommandOutcome PosixCommandRunner::run(std::string_view command, Clock::Duration limit,
                                       Waiter& waiter) {
  std::erase_if(unreaped_, [](int pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) != 0;
  });

  char text[kCommandCapacity + 1];
  std::size_t length = std::min(command.size(), kCommandCapacity);
  std::memcpy(text, command.data(), length);
  text[length] = '\0';

  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return CommandOutcome::of(CommandOutcome::Ending::NotStarted, errno);
  pid_t child = fork();
  if (child < 0) {
    int code = errno;
    close(output[0]);
    close(output[1]);
    return CommandOutcome::of(CommandOutcome::Ending::NotStarted, code);
  }
  if (child == 0) runChild(text, output[1]);
  close(output[1]);
  int fd = output[0];
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const Clock::TimePoint deadline = clock_.now() + limit;
  LastLine lastLine;
  bool outputOpen = true;
  bool ended = false;
  bool stopped = false;
  int status = 0;
  for (;;) {
    if (retryInterrupted([&] { return waitpid(child, &status, WNOHANG); }) == child) {
      ended = true;
      break;
    }
    Clock::Duration left = deadline - clock_.now();
    if (left <= Clock::Duration(0)) break;
    Waiter::Outcome waited = waiter.waitFor(outputOpen ? fd : -1, POLLIN,
                                            std::min(left, outputOpen ? kOutputWait : kEndWait));
    if (waited == Waiter::Outcome::Stopped) {
      stopped = true;
      break;
    }
    if (waited == Waiter::Outcome::Ready && outputOpen) outputOpen = readAvailable(fd, lastLine);
  }
  if (!ended) {
    kill(-child, SIGKILL);
    kill(child, SIGKILL);  // in case it left its process group
    if (!reapedWithin(child, &status)) unreaped_.push_back(child);
  }
  if (outputOpen) readAvailable(fd, lastLine);
  close(fd);
  lastLine.endLine();

  if (stopped) return CommandOutcome::of(CommandOutcome::Ending::Stopped, 0, lastLine.text());
  if (!ended) return CommandOutcome::of(CommandOutcome::Ending::TimedOut, 0, lastLine.text());
  if (WIFSIGNALED(status)) {
    return CommandOutcome::of(CommandOutcome::Ending::Killed, WTERMSIG(status), lastLine.text());
  }
  return CommandOutcome::of(CommandOutcome::Ending::Exited, WEXITSTATUS(status), lastLine.text());
}

}  // namespace dialmate
