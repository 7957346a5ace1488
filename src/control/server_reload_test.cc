#include "control/server_reload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/fake_command_runner.h"
#include "platform/memory_terminal.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;
using Ending = CommandOutcome::Ending;

const std::string kCommand = "systemctl reload freeradius";

// The reload beside an in-memory screen, a fake runner and a fake clock that only the test and
// the runs it scripts move.
class ServerReloadTest : public ::testing::Test {
 protected:
  ServerReloadTest() : terminal_(clock_), console_(terminal_, clock_), runner_(clock_) {
    console_.start();
  }

  void setCommand(const std::string& text) {
    command_ = TextField(255);
    text.copy(command_.buffer(), text.size());
    command_.setPointers(text.empty() ? 0 : 1, text.size());
  }

  // Every line the operator could have read, joined.
  std::string shown() const {
    std::string text;
    for (const std::string& line : terminal_.history()) text += line + "\n";
    return text;
  }

  FakeClock clock_;
  MemoryTerminal terminal_;
  Console console_;
  FakeCommandRunner runner_;
  TextField command_{255};
  ServerReload reload_{command_, runner_, clock_, console_};
};

TEST_F(ServerReloadTest, WithoutACommandNothingEverRuns) {
  for (std::optional<std::uint64_t> digest : {std::optional<std::uint64_t>(1), {}, {2}}) {
    reload_.afterUsersPass(digest);
    clock_.advance(300s);
  }
  EXPECT_TRUE(runner_.runs().empty());
  EXPECT_EQ(terminal_.bellCount(), 0);
}

// One run of the program, pass after pass: when the command runs, and what it is given.
TEST_F(ServerReloadTest, RunsAfterAChangedPassOnlyAndKeepsAFailedOnePending) {
  setCommand(kCommand);
  const CommandOutcome failed = CommandOutcome::of(Ending::Exited, 1, "Failed reading users");
  struct Step {
    const char* what;
    Clock::Duration after;  // since the step before
    std::optional<std::uint64_t> digest;
    std::optional<CommandOutcome> outcome;  // the outcome of the run, when one is due
    Clock::Duration takes = 0s;
  } steps[] = {
      {"the first pass counts as a change", 0s, 1, CommandOutcome{}},
      {"a change soon after the last run waits", 5s, 2, std::nullopt},
      {"and runs at a later pass", 2s, 2, CommandOutcome{}},
      {"the same list", 255s, 2, std::nullopt},
      {"a change whose run fails", 7s, 3, failed},
      {"stays pending, and runs again", 6s, 3, CommandOutcome{}, 4s},
      {"spacing counts from the end of a run", 5s, 4, std::nullopt},
      {"then it runs", 1s, 4, CommandOutcome::of(Ending::TimedOut, 0)},
      {"the failed change undone: the server still has this list", 60s, 3, std::nullopt},
      {"an unknown digest counts as a change", 60s, std::nullopt, CommandOutcome{}},
      {"every time", 60s, std::nullopt, CommandOutcome{}},
      {"and after it any known one", 60s, 3, CommandOutcome{}},
  };
  std::size_t runs = 0;
  int bells = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.advance(step.after);
    if (step.outcome) runner_.script(*step.outcome, step.takes);
    Clock::TimePoint before = clock_.now();
    reload_.afterUsersPass(step.digest);
    if (step.outcome) {
      ++runs;
      if (!step.outcome->succeeded()) ++bells;
    }
    ASSERT_EQ(runner_.runs().size(), runs);
    if (step.outcome) {
      EXPECT_EQ(runner_.runs().back().command, kCommand);
      EXPECT_EQ(runner_.runs().back().limit, 60s);
      EXPECT_EQ(runner_.runs().back().started, before);
    }
    EXPECT_EQ(terminal_.bellCount(), bells);
  }
}

TEST_F(ServerReloadTest, AFailedRunShowsHowItEndedAndItsLastLine) {
  setCommand(kCommand);
  struct Case {
    CommandOutcome outcome;
    std::string message;
  } cases[] = {
      {CommandOutcome::of(Ending::Exited, 1, "Failed reading /srv/users"),
       "Radius reload error -- exit status 1: Failed reading /srv/users"},
      {CommandOutcome::of(Ending::Exited, 3), "Radius reload error -- exit status 3, nothing printed."},
      {CommandOutcome::of(Ending::Exited, 2, "psql: error: postgresql://radius:Sekr1tA@db/r"),
       "Radius reload error -- exit status 2: psql: error: postgresql://radius:***@db/r"},
      {CommandOutcome::of(Ending::Killed, 9, "half"), "Radius reload error -- ended by signal 9: half"},
      {CommandOutcome::of(Ending::TimedOut, 0, "waiting"),
       "Radius reload error -- still running after 60 seconds, killed: waiting"},
      {CommandOutcome::of(Ending::NotStarted, 11), "Radius reload error -- not started, host error 11."},
  };
  int bells = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clock_.advance(60s);
    runner_.script(c.outcome);
    reload_.afterUsersPass(7);
    EXPECT_EQ(terminal_.bellCount(), ++bells);
    // The message, then the empty line of its own line end: row 24 is free for the status line.
    EXPECT_EQ(terminal_.text(23, 1, int(c.message.size()) + 1), c.message + " ") << terminal_.screen();
    EXPECT_EQ(terminal_.cell(23, 1).attribute.foreground, Colour::Red);
    EXPECT_EQ(terminal_.text(24, 1, 80), std::string(80, ' '));
  }
  console_.DISPLAY({"next"});
  EXPECT_EQ(terminal_.cell(24, 1).attribute.foreground, Colour::Yellow);
}

TEST_F(ServerReloadTest, ASuccessfulRunSaysNothing) {
  setCommand(kCommand);
  runner_.script(CommandOutcome::of(Ending::Exited, 0, "Reloaded"));
  reload_.afterUsersPass(1);
  EXPECT_EQ(runner_.runs().size(), 1u);
  EXPECT_EQ(terminal_.bellCount(), 0);
  EXPECT_EQ(shown().find("Reloaded"), std::string::npos);
  EXPECT_EQ(shown().find_first_not_of("\n "), std::string::npos) << shown();
}

}  // namespace
}  // namespace dialmate
