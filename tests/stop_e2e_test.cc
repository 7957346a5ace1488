// A stop within a second whatever the program waits on: each break signal (and Ctrl-C at a
// terminal) ends it in order, with the terminal put back and status 0, at its prompt, while a
// reload command of record 9 hangs (the command is killed with what it started), and while the
// accounting pass scans a detail log's line of hundreds of gigabytes (a sparse file: the test
// uses a few blocks of the disk). Each case prints the time from the signal to the end; the
// bound it checks only tells a stop from a wait to the end of what was waited on.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing_support::kSleeping;
// What "at once" is given here: far beyond the second the program takes, far below the time
// the waits it ends would last.
constexpr auto kStopBound = 10s;
// A detail log's one line, nearly all of it a hole of the file.
constexpr std::uint64_t kLongLine = std::uint64_t{256} << 30;

// Waits, bounded, until the condition holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The state letter of a process (R, S, Z, ...); empty once it is gone.
std::string processState(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  return state;
}

// The bytes the process has read so far (/proc/PID/io).
std::uint64_t bytesRead(pid_t process) {
  std::ifstream io("/proc/" + std::to_string(process) + "/io");
  std::string key;
  std::uint64_t count = 0;
  return io >> key >> count && key == "rchar:" ? count : 0;
}

// The site of the states: two users, and what the state needs beside them.
struct StopState {
  const char* name;
  std::function<void(SiteDir&)> prepare;
  // True once the program, of that process, is in the state.
  std::function<bool(SiteDir&, pid_t)> reached;
};

void smallSite(SiteDir& site, std::string_view accounting, std::string_view reload) {
  site.write("ipad/slip.usr", "jsmith secret DYNAMIC 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", accounting,
                    "RADIUS\\DETAIL.", "IPAD\\BILLING.TXT", "SL", "", reload});
}

// The reload command writes its process id, then hangs with a child of its own.
StopState hangingReload() {
  return {"a reload command that hangs",
          [](SiteDir& site) {
            smallSite(site, "N", "sleep 300 & echo $! > hang.pid; wait");
          },
          [](SiteDir& site, pid_t) {
            std::ifstream in(site / "hang.pid");
            pid_t child = 0;
            return static_cast<bool>(in >> child) && child > 0;
          }};
}

StopState atThePrompt() {
  return {"at the prompt", [](SiteDir& site) { smallSite(site, "N", ""); }, {}};
}

StopState longLine() {
  return {"a detail log line of 256 GiB",
          [](SiteDir& site) {
            smallSite(site, "Y", "");
            site.write("radius/detail", "Tue Dec  3 14:03:21 1996\n\tUser-Name = \"");
            // The line's rest is a hole of the file, read as NULs, then its end.
            const fs::path detail = site / "radius/detail";
            int fd = ::open(detail.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "\"\n\n", 3, static_cast<off_t>(kLongLine)), 3);
            ::close(fd);
          },
          [](SiteDir&, pid_t pid) { return bytesRead(pid) > (std::uint64_t{1} << 28); }};
}

// The time from the signal to the end, printed for the record.
void report(const std::string& what, Clock::duration took) {
  std::printf("stop: %s: %lld ms\n", what.c_str(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

struct StopCase {
  StopState state;
  int signal;
};

void PrintTo(const StopCase& stop, std::ostream* out) {
  *out << stop.state.name << ", " << strsignal(stop.signal);
}

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, ABreakSignalEndsTheProgramInOrderAtOnce) {
  const StopState& state = GetParam().state;
  const int signal = GetParam().signal;
  SiteDir site;
  state.prepare(site);
  if (::testing::Test::HasFatalFailure()) return;
  RunningProgram program(site.path());
  if (state.reached) {
    ASSERT_TRUE(eventually([&] { return state.reached(site, program.pid()); }))
        << program.output();
    std::this_thread::sleep_for(200ms);  // well into the wait
  } else {
    ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  }
  const auto sent = Clock::now();
  program.signal(signal);
  RunResult result = program.wait(60s);
  const auto took = Clock::now() - sent;
  report(std::string(state.name) + ", " + strsignal(signal), took);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_LT(took, kStopBound);
  std::ifstream hung(site / "hang.pid");
  if (pid_t child = 0; hung >> child) {
    EXPECT_TRUE(eventually([&] {
      std::string left = processState(child);
      return left.empty() || left == "Z";
    }, 5s)) << "the reload command's child still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, StopTest,
    ::testing::Values(StopCase{atThePrompt(), SIGTERM}, StopCase{hangingReload(), SIGTERM},
                      StopCase{hangingReload(), SIGINT}, StopCase{hangingReload(), SIGHUP},
                      StopCase{hangingReload(), SIGQUIT}, StopCase{longLine(), SIGTERM}),
    [](const auto& info) {
      std::string name = std::string(info.param.state.name) + " " + strsignal(info.param.signal);
      std::string id;
      for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) id += c;
      }
      return id;
    });

// At a terminal, Ctrl-C while the reload hangs stops the program as at a keyboard check, and a
// SIGTERM does too; the terminal's modes are put back.
TEST(StopAtATerminal, CtrlCOrASignalEndsAReloadThatHangs) {
  for (bool key : {true, false}) {
    SCOPED_TRACE(key ? "Ctrl-C" : "SIGTERM");
    SiteDir site;
    hangingReload().prepare(site);
    TmuxSession tmux(site.path());
    ASSERT_TRUE(eventually([&] { return hangingReload().reached(site, 0); })) << tmux.screen();
    std::this_thread::sleep_for(200ms);
    const auto sent = Clock::now();
    if (key) {
      tmux.sendKey("C-c");
    } else {
      ASSERT_EQ(::kill(tmux.programPid(), SIGTERM), 0);
    }
    EXPECT_EQ(tmux.waitForExit(60s), 0) << tmux.screen();
    const auto took = Clock::now() - sent;
    report(std::string("a reload command that hangs, at a terminal, ") +
               (key ? "Ctrl-C" : "SIGTERM"),
           took);
    EXPECT_LT(took, kStopBound);
    EXPECT_EQ(tmux.modesBefore(), tmux.modesAfter());
  }
}

}  // namespace
}  // namespace dialmate::e2e
