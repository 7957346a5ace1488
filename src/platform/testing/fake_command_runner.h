// A command runner for tests: it runs nothing, records each command it was given and answers
// with the outcomes a test scripted, waiting through the waiter for as long as each took (a
// console on an in-memory terminal lets the fake clock run so far, or to a break signal: the
// run is then Stopped).
#ifndef DIALMATE_PLATFORM_TESTING_FAKE_COMMAND_RUNNER_H_
#define DIALMATE_PLATFORM_TESTING_FAKE_COMMAND_RUNNER_H_

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_runner.h"
#include "platform/testing/fake_clock.h"

namespace dialmate {

class FakeCommandRunner : public CommandRunner {
 public:
  struct Run {
    std::string command;
    Clock::Duration limit;
    Clock::TimePoint started;
  };

  // The clock must outlive the runner.
  explicit FakeCommandRunner(FakeClock& clock) : clock_(clock) {}

  // The outcome of the next run not yet scripted, and how long it takes. A run with nothing
  // scripted succeeds at once.
  void script(CommandOutcome outcome, Clock::Duration takes = Clock::Duration(0)) {
    script_.emplace_back(outcome, takes);
  }

  CommandOutcome run(std::string_view command, Clock::Duration limit, Waiter& waiter) override {
    runs_.push_back({std::string(command), limit, clock_.now()});
    if (script_.empty()) return CommandOutcome{};
    auto [outcome, takes] = script_.front();
    script_.pop_front();
    const Clock::TimePoint end = clock_.now() + takes;
    while (clock_.now() < end) {
      if (waiter.waitFor(-1, 0, end - clock_.now()) == Waiter::Outcome::Stopped) {
        return CommandOutcome::of(CommandOutcome::Ending::Stopped, 0);
      }
    }
    return outcome;
  }

  const std::vector<Run>& runs() const { return runs_; }

 private:
  FakeClock& clock_;
  std::deque<std::pair<CommandOutcome, Clock::Duration>> script_;
  std::vector<Run> runs_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FAKE_COMMAND_RUNNER_H_
