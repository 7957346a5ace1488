// A break signal that comes while the program is still starting (a service stopped right after
// it was started, a terminal closed at once) ends it in order, as at any later moment.
//
// No program can take a signal that comes before its first instruction (in the exec, or while
// the dynamic loader maps its libraries: about 1.5 ms here), so the program is started as a
// careful starter would start it, with the break signals blocked: they then wait for the
// program, and it must take them, whenever they come, and stop in order.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

constexpr int kBreakSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// A run of the program in dir with the break signals blocked from before its exec, its standard
// input an open pipe that gives no key, and its output collected.
class StartedProgram {
 public:
  explicit StartedProgram(const std::filesystem::path& dir) {
    int started[2];
    int out[2];
    int in[2];
    if (pipe2(started, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(in, O_CLOEXEC) != 0) {
      throw HarnessError("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) throw HarnessError("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      sigset_t breaks;
      sigemptyset(&breaks);
      for (int number : kBreakSignals) sigaddset(&breaks, number);
      sigprocmask(SIG_BLOCK, &breaks, nullptr);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      setsid();
      execl(DIALMATE_BINARY, DIALMATE_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(started[1]);
    close(out[1]);
    close(in[0]);
    input_ = in[1];
    output_ = out[0];
    fcntl(output_, F_SETFL, O_NONBLOCK);
    // The write end closes with the exec: from the end of file on, the process is the program.
    char byte;
    while (read(started[0], &byte, 1) > 0) {
    }
    close(started[0]);
  }
  ~StartedProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(input_);
    close(output_);
  }

  void signal(int number) { kill(pid_, number); }

  // The wait status once it ended; false when it did not end within the timeout.
  bool wait(std::chrono::seconds timeout, int* status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      char bytes[4096];
      ssize_t n;
      while ((n = read(output_, bytes, sizeof bytes)) > 0) text_.append(bytes, std::size_t(n));
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const std::string& output() const { return text_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string text_;
};

// Each break signal, at a moment from right at the exec to 15 ms after it: the program starts,
// takes the signal, and stops in order, exit status 0; never by the signal, never left running.
TEST(EarlySignalTest, ABreakSignalInTheFirstMillisecondsStopsTheProgramInOrder) {
  SiteDir site;
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("radius/users", "");
  std::mt19937 random(12);
  std::uniform_int_distribution<int> delayUs(0, 15000);
  for (int run = 0; run < 200; ++run) {
    const int number = kBreakSignals[run % 4];
    const int delay = run < 8 ? 0 : delayUs(random);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + strsignal(number) + " after " +
                 std::to_string(delay) + " us");
    StartedProgram program(site.path());
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    program.signal(number);
    int status = 0;
    ASSERT_TRUE(program.wait(std::chrono::seconds(20), &status))
        << "still running 20 s after the signal: " << program.output();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status)) << ": "
                                   << program.output();
    ASSERT_EQ(WEXITSTATUS(status), 0) << program.output();
  }
}

}  // namespace
}  // namespace dialmate::e2e
