#include "control/server_reload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_command_runner.h"
#include "platform/testing/memory_terminal.h"
#include "text/stop.h"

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
    // Assigned in place: reload_ holds a reference to command_ and sees the new text at its next
    // pass. The pointers mark the part in use counting from 1, here 1 to 27 for kCommand, and 0 to
    // 0 for an empty text.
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

  // The order of these members matters: they are built from top to bottom, and the later ones take
  // references to those above.
  FakeClock clock_;
  MemoryTerminal terminal_;
  Console console_;
  FakeCommandRunner runner_;
  TextField command_{255};
  ServerReload reload_{command_, runner_, clock_, console_};
};

TEST_F(ServerReloadTest, WithoutACommandNothingEverRuns) {
  // Each of these digests would count as a change, so only the missing command can keep the runner
  // idle.
  for (std::optional<std::uint64_t> digest : {std::optional<std::uint64_t>(1), {}, {2}}) {
    reload_.afterUsersPass(digest);
    clock_.advance(300s);
  }
  EXPECT_TRUE(runner_.runs().empty());
  EXPECT_EQ(terminal_.bellCount(), 0);
}

// One run of the program, pass after pass and prompt after prompt: when the command runs, what
// it is given, and when the next run falls due. A run counts for a change only when it begins
// 6 seconds after the pass that wrote it: the server may have dropped an earlier one.
TEST_F(ServerReloadTest, RunsUntilTheServerCannotHaveDroppedTheChange) {
  setCommand(kCommand);
  const CommandOutcome failed = CommandOutcome::of(Ending::Exited, 1, "Failed reading users");
  const std::optional<std::uint64_t> unknown;
  struct Step {
    const char* what;
    Clock::Duration after;  // since the step before
    bool pass;              // a pass with the digest; otherwise the prompt asks runIfDue
    std::optional<std::uint64_t> digest;
    std::optional<CommandOutcome> outcome;  // the outcome of the run, when one is due
    std::optional<Clock::Duration> dueIn;   // after the step
    Clock::Duration takes = 1s;
  } steps[] = {
      {"the first pass counts as a change, and is run again", 0s, true, 1, CommandOutcome{}, 6s},
      {"not before its time", 3s, false, {}, std::nullopt, 3s},
      {"then at the prompt; the change is seen", 3s, false, {}, CommandOutcome{}, std::nullopt},
      {"the same list", 255s, true, 1, std::nullopt, std::nullopt},
      {"a change", 255s, true, 2, CommandOutcome{}, 6s, 4s},
      {"the same list soon after: its run again is still 6 s after the last", 1s, true, 2,
       std::nullopt, 5s},
      {"another before the run again: it waits for its own time", 3s, true, 3, std::nullopt, 6s},
      {"the same list again keeps the time of its change", 1s, true, 3, std::nullopt, 5s},
      {"which one run makes seen", 5s, false, {}, CommandOutcome{}, std::nullopt, 4s},
      {"a change whose run fails", 255s, true, 4, failed, std::nullopt},
      {"is not run again at the prompt", 100s, false, {}, std::nullopt, std::nullopt},
      {"but by the next pass, which it was written before", 155s, true, 4, CommandOutcome{},
       std::nullopt},
      {"a failed change", 255s, true, 5, failed, std::nullopt},
      {"undone: the server still has this list", 255s, true, 4, std::nullopt, std::nullopt},
      {"an unknown digest counts as a change", 255s, true, unknown, CommandOutcome{}, 6s},
      {"and is seen once run again", 6s, false, {}, CommandOutcome{}, std::nullopt},
      {"every time", 255s, true, unknown, CommandOutcome{}, 6s},
      {"and after a run not yet known to be seen, any known one", 60s, true, 4, CommandOutcome{},
       6s},
  };
  std::size_t runs = 0;
  int bells = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.advance(step.after);
    if (step.outcome) runner_.script(*step.outcome, step.takes);
    Clock::TimePoint before = clock_.now();
    if (step.pass) {
      reload_.afterUsersPass(step.digest);
    } else {
      reload_.runIfDue();
    }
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
    std::optional<Clock::Duration> dueIn;
    if (reload_.due()) dueIn = *reload_.due() - clock_.now();
    EXPECT_EQ(dueIn, step.dueIn);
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

// A stop of the program while the command runs ends the run at once (the runner kills it) and
// the program with it, without the message of a failed run.
TEST_F(ServerReloadTest, AStopDuringARunEndsItAndTheProgramWithoutAMessage) {
  setCommand(kCommand);
  runner_.script(CommandOutcome{}, 60s);
  terminal_.breakAt(FakeClock::kStart + 2s);
  EXPECT_THROW(reload_.afterUsersPass(1), StopRequest);
  EXPECT_EQ(clock_.elapsed(), 2s);
  EXPECT_EQ(terminal_.bellCount(), 1) << "the stop's own bell";
  EXPECT_EQ(shown().find("Radius reload error"), std::string::npos) << shown();
}

TEST_F(ServerReloadTest, ASuccessfulRunSaysNothing) {
  setCommand(kCommand);
  // The outcome carries a last line, so the checks below prove that it is withheld and not merely
  // absent.
  runner_.script(CommandOutcome::of(Ending::Exited, 0, "Reloaded"));
  reload_.afterUsersPass(1);
  EXPECT_EQ(runner_.runs().size(), 1u);
  EXPECT_EQ(terminal_.bellCount(), 0);
  EXPECT_EQ(shown().find("Reloaded"), std::string::npos);
  EXPECT_EQ(shown().find_first_not_of("\n "), std::string::npos) << shown();
}

}  // namespace
}  // namespace dialmate
