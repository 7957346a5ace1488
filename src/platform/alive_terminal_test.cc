#include "platform/alive_terminal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// Records when it was told that the program is alive, in time since the clock's start.
class FakeNotifier : public ServiceNotifier {
 public:
  explicit FakeNotifier(FakeClock& clock) : clock_(clock) {}
  void ready() override {}
  void status(std::string_view) override {}
  void alive() override { alives.push_back(clock_.elapsed()); }
  void stopping() override {}
  std::optional<Clock::Duration> aliveInterval() const override { return 1s; }
  std::vector<Clock::Duration> alives;

 private:
  FakeClock& clock_;
};

class AliveTerminalTest : public ::testing::Test {
 protected:
  FakeClock clock;
  MemoryTerminal inner{clock};
  FakeNotifier notifier{clock};
  AliveTerminal terminal{inner, notifier, clock, 1s};
};

// A terminal within that holds every status line offered (as the plain screen holds some).
class HoldingTerminal : public MemoryTerminal {
 public:
  using MemoryTerminal::MemoryTerminal;
  bool holdStatusLine(int row, int column, std::string_view bytes, Attribute) override {
    held.push_back(std::to_string(row) + "," + std::to_string(column) + ":" + std::string(bytes));
    return true;
  }
  std::vector<std::string> held;
};

// Under a watchdog the status lines are held as without one: the word still goes out at the
// keyboard checks, which come as before.
TEST(AliveTerminalHoldTest, StatusLinesReachTheTerminalWithin) {
  FakeClock clock;
  HoldingTerminal inner{clock};
  FakeNotifier notifier{clock};
  AliveTerminal terminal{inner, notifier, clock, 1s};
  EXPECT_TRUE(terminal.holdStatusLine(24, 1, "Working ... jsmith", Attribute{}));
  EXPECT_EQ(inner.held, std::vector<std::string>{"24,1:Working ... jsmith"});
}

// A pass makes keyboard checks by the thousand: the word goes out once an interval.
TEST_F(AliveTerminalTest, KeyboardChecksSayItOnceAnInterval) {
  for (int check = 0; check < 2500; ++check) {
    terminal.pollKey();
    clock.advance(1ms);
  }
  EXPECT_EQ(notifier.alives, (std::vector<Clock::Duration>{0ms, 1000ms, 2000ms}));
}

// The sleep prompt's wait wakes once an interval to say it, and still lasts its limit.
TEST_F(AliveTerminalTest, AWaitSaysItOnceAnIntervalAndLastsItsLimit) {
  EXPECT_EQ(terminal.waitKey(3500ms), std::nullopt);
  EXPECT_EQ(clock.elapsed(), 3500ms);
  EXPECT_EQ(notifier.alives, (std::vector<Clock::Duration>{0ms, 1000ms, 2000ms, 3000ms}));
}

// A wait for a peer (the database, a reload command) says it as well, however long it lasts.
TEST_F(AliveTerminalTest, AWaitForAPeerSaysItOnceAnIntervalToo) {
  WatchedDescriptor none;
  EXPECT_EQ(terminal.waitKeyOr(none, 2500ms), std::nullopt);
  EXPECT_EQ(clock.elapsed(), 2500ms);
  EXPECT_EQ(notifier.alives, (std::vector<Clock::Duration>{0ms, 1000ms, 2000ms}));
  WatchedDescriptor peer{0, 1};  // the terminal within has it ready at once
  EXPECT_EQ(terminal.waitKeyOr(peer, 10s), std::nullopt);
  EXPECT_TRUE(peer.ready);
  EXPECT_EQ(clock.elapsed(), 2500ms);
}

TEST_F(AliveTerminalTest, AKeyOrABreakEndsTheWaitWhenItComes) {
  inner.typeAt(FakeClock::kStart + 2500ms, "*");
  EXPECT_EQ(terminal.waitKey(std::nullopt), (Key{KeyKind::Character, '*'}));
  EXPECT_EQ(clock.elapsed(), 2500ms);
  inner.breakAt(FakeClock::kStart + 3200ms);
  EXPECT_EQ(terminal.waitKey(10s), std::nullopt);
  EXPECT_EQ(clock.elapsed(), 3200ms);
  EXPECT_TRUE(terminal.breakRequested());
  EXPECT_EQ(notifier.alives, (std::vector<Clock::Duration>{0ms, 1000ms, 2000ms, 3000ms}));
}

}  // namespace
}  // namespace dialmate
