// A waiter for tests of a host service on its own (the command runner, the PostgreSQL client):
// it waits for the descriptor in poll() for real, on the clock given, and from a moment that the
// test sets on it says Stopped, as the console does once a stop is asked.
#ifndef DIALMATE_PLATFORM_TESTING_FAKE_WAITER_H_
#define DIALMATE_PLATFORM_TESTING_FAKE_WAITER_H_

#include <optional>

#include "platform/clock.h"
#include "platform/waiter.h"

namespace dialmate {

class FakeWaiter : public Waiter {
 public:
  // The clock must outlive the waiter.
  explicit FakeWaiter(Clock& clock) : clock_(clock) {}

  // A stop asked at that moment: a wait that reaches it ends Stopped then, and so does every
  // later one.
  void stopAt(Clock::TimePoint when) { stopAt_ = when; }

  Outcome waitFor(int fd, short events, Clock::Duration limit) override;

 private:
  Clock& clock_;
  std::optional<Clock::TimePoint> stopAt_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FAKE_WAITER_H_
