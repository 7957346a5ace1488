#include "platform/posix_command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host_clock.h"
#include "platform/testing/fake_waiter.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;
using Ending = CommandOutcome::Ending;

constexpr Clock::Duration kLongEnough = 20s;

CommandOutcome run(const std::string& command, Clock::Duration limit = kLongEnough) {
  PosixCommandRunner runner(hostClock());
  FakeWaiter waiter(hostClock());
  return runner.run(command, limit, waiter);
}

TEST(PosixCommandRunner, TellsHowTheCommandEndedAndTheLastLineItPrinted) {
  struct Case {
    const char* command;
    Ending ending;
    int code;
    std::string lastLine;
  } cases[] = {
      {"true", Ending::Exited, 0, ""},
      {"echo one; echo two >&2; exit 3", Ending::Exited, 3, "two"},
      {"printf 'first\\nlast line  \\n\\n   \\n'", Ending::Exited, 0, "last line"},
      {"printf 'no line end'; exit 1", Ending::Exited, 1, "no line end"},
      {"printf 'a\\tb\\033[31mred\\001\\r'", Ending::Exited, 0, "a b [31mred"},
      {"printf 'old\\rnew'", Ending::Exited, 0, "new"},
      {"printf '%0300d\\n' 0", Ending::Exited, 0, std::string(CommandOutcome::kLastLineCapacity, '0')},
      {"read line; echo \"[$line] $?\"", Ending::Exited, 0, "[] 1"},
      {"echo going; kill -TERM $$", Ending::Killed, SIGTERM, "going"},
      // Only its standard descriptors: none of the program's files. Looked at with the
      // shell's own test, which opens nothing (a pipeline or a glob would show the shell's
      // own pipe or directory for a moment).
      {"for n in 0 1 2 3 4 5 6 7 8 9; do test -e /proc/$$/fd/$n && printf '%s ' $n; done; true",
       Ending::Exited, 0, "0 1 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandOutcome outcome = run(c.command);
    EXPECT_EQ(outcome.ending, c.ending);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.lastLine(), c.lastLine);
    EXPECT_EQ(outcome.succeeded(), c.ending == Ending::Exited && c.code == 0);
  }
}

TEST(PosixCommandRunner, AnOpenDescriptorOfTheProgramDoesNotReachTheCommand) {
  FILE* file = std::tmpfile();  // not close-on-exec
  ASSERT_NE(file, nullptr);
  std::string probe = "test -e /proc/$$/fd/" + std::to_string(fileno(file)) + " && echo leaked";
  EXPECT_EQ(run(probe).lastLine(), "");
  std::fclose(file);
}

// The state letter of a process (R, S, Z, ...); empty once it is gone.
std::string processState(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  return state;
}

// At its time limit, or as soon as the program stops (the waiter says so), the command is killed
// with what it started, whether its output is open or closed.
TEST(PosixCommandRunner, ACommandStillRunningAtItsLimitOrAtAStopIsKilledWithWhatItStarted) {
  std::string pidFile = (std::filesystem::temp_directory_path() /
                         ("dialmate-runner-" + std::to_string(getpid()))).string();
  const std::string outputClosed = "exec >&- 2>&-; ";
  struct Case {
    bool stop;  // a stop 300 ms in; otherwise a limit of 300 ms
    bool closesOutput;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    const std::string command = "echo started; sleep 30 & echo $! > " + pidFile + "; " +
                                (c.closesOutput ? outputClosed : "") + "wait";
    SCOPED_TRACE(command + (c.stop ? ", stopped" : ", at its limit"));
    PosixCommandRunner runner(hostClock());
    FakeWaiter waiter(hostClock());
    const Clock::TimePoint start = hostClock().now();
    if (c.stop) waiter.stopAt(start + 300ms);
    CommandOutcome outcome = runner.run(command, c.stop ? kLongEnough : 300ms, waiter);
    EXPECT_LT(hostClock().now() - start, 5s) << "the run went on after the stop";
    EXPECT_EQ(outcome.ending, c.stop ? Ending::Stopped : Ending::TimedOut);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.lastLine(), "started");
    std::ifstream in(pidFile);
    pid_t sleeper = 0;
    ASSERT_TRUE(in >> sleeper);
    // Gone, or a zombie waiting for whoever took it over to reap it. A process sent SIGKILL
    // may still be on its way there for a moment on a busy host, so a bounded wait.
    std::string state = processState(sleeper);
    for (int i = 0; i < 10000 && !state.empty() && state != "Z"; ++i) {
      std::this_thread::sleep_for(1ms);
      state = processState(sleeper);
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "the background sleep still runs: " << state;
  }
  std::filesystem::remove(pidFile);
}

// A child left running in the background that keeps the output open does not hold the run
// until the limit: the command ended when the shell did. The child is ended here afterwards.
TEST(PosixCommandRunner, TheRunEndsWithTheShellWhateverItLeftRunning) {
  std::string pidFile = (std::filesystem::temp_directory_path() /
                         ("dialmate-runner-" + std::to_string(getpid()))).string();
  CommandOutcome outcome = run("sleep 30 & echo $! > " + pidFile + "; echo done", kLongEnough);
  std::ifstream in(pidFile);
  pid_t sleeper = 0;
  in >> sleeper;
  std::filesystem::remove(pidFile);
  ASSERT_GT(sleeper, 0);
  std::string state = processState(sleeper);
  EXPECT_TRUE(!state.empty() && state != "Z") << "the background sleep ended before the run";
  kill(sleeper, SIGKILL);
  EXPECT_EQ(outcome.ending, Ending::Exited);
  EXPECT_EQ(outcome.lastLine(), "done");
}

void noteSignal(int) {}

TEST(PosixCommandRunner, SignalsArrivingMeanwhileDoNotCutTheRunShort) {
  struct sigaction action {};
  action.sa_handler = noteSignal;  // no SA_RESTART: every wait is interrupted
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  CommandOutcome outcome = run("sleep 0.2; echo done");
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(outcome.ending, Ending::Exited);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.lastLine(), "done");
}

TEST(PosixCommandRunner, ALongerCommandIsCutAtItsCapacity) {
  // 255 characters run; the rest would make it fail.
  std::string command = "echo ok" + std::string(CommandRunner::kCommandCapacity - 7, ' ');
  CommandOutcome outcome = run(command + "; exit 9");
  EXPECT_EQ(outcome.ending, Ending::Exited);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.lastLine(), "ok");
}

}  // namespace
}  // namespace dialmate
