// The program waiting at its sleep prompt uses no processor: its CPU time and its count of
// wake-ups stay exactly the same across a long wait, at a terminal and with its keys from a
// pipe, whether the pipe stays open or has reached its end.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

using namespace std::chrono_literals;

using testing_support::kSleeping;
constexpr auto kIdleWait = 6s;

struct ProcessTimes {
  unsigned long long cpuTicks = 0;        // utime + stime
  unsigned long long runNanoseconds = 0;  // time on a processor, from the scheduler
  unsigned long long switches = 0;        // voluntary and involuntary context switches
};

ProcessTimes timesOf(pid_t pid) {
  ProcessTimes times;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = readFile(proc + "/stat");
  // The command name may hold blanks: the fields are counted after its closing parenthesis.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  times.cpuTicks = utime + stime;
  std::istringstream(readFile(proc + "/schedstat")) >> times.runNanoseconds;
  std::istringstream status(readFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    unsigned long long count = 0;
    if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &count) == 1 ||
        std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %llu", &count) == 1) {
      times.switches += count;
    }
  }
  return times;
}

void writeSite(const SiteDir& site) {
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "Y", "radius\\detail.",
                    "ipad\\billing.txt", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/detail",
             "Tue Dec 22 10:00:00 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n"
             "\tFramed-Address = 192.168.10.21\n\n");
}

// Reads the times once the program has settled at its prompt, again after the long wait.
void expectIdle(pid_t pid) {
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(300ms);
  ProcessTimes before = timesOf(pid);
  std::this_thread::sleep_for(kIdleWait);
  ProcessTimes after = timesOf(pid);
  EXPECT_EQ(after.cpuTicks, before.cpuTicks) << "utime + stime, in clock ticks";
  EXPECT_EQ(after.runNanoseconds, before.runNanoseconds) << "time on a processor";
  EXPECT_EQ(after.switches, before.switches) << "the program woke up while idle";
}

enum class Keys { Terminal, OpenPipe, EndedPipe };

std::string nameOf(Keys keys) {
  switch (keys) {
    case Keys::Terminal:
      return "Terminal";
    case Keys::OpenPipe:
      return "OpenPipe";
    case Keys::EndedPipe:
      return "EndedPipe";
  }
  return "";
}

void PrintTo(Keys keys, std::ostream* out) { *out << nameOf(keys); }

class IdleTest : public ::testing::TestWithParam<Keys> {};

TEST_P(IdleTest, TheSleepPromptUsesNoProcessor) {
  SiteDir site;
  writeSite(site);
  if (GetParam() == Keys::Terminal) {
    TmuxSession tmux(site.path());
    ASSERT_TRUE(tmux.waitForText(kSleeping)) << tmux.screen();
    expectIdle(tmux.programPid());
    tmux.sendText("*");
    EXPECT_EQ(tmux.waitForExit(), 0);
    return;
  }
  RunningProgram program(site.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  if (GetParam() == Keys::EndedPipe) program.closeInput();
  expectIdle(program.pid());
  if (GetParam() == Keys::EndedPipe) {
    program.signal(SIGTERM);
  } else {
    program.send("*");
  }
  RunResult run = program.wait();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleTest,
                         ::testing::Values(Keys::Terminal, Keys::OpenPipe, Keys::EndedPipe),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace dialmate::e2e
