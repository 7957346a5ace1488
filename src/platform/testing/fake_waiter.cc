/*
 * Waits in poll() for one descriptor until it is ready, the limit passes or the test's stop moment
 * comes, measuring both times on the given clock.
 */
#include "platform/testing/fake_waiter.h"

#include <poll.h>

#include <algorithm>

namespace dialmate {

Waiter::Outcome FakeWaiter::waitFor(int fd, short events, Clock::Duration limit) {
  const Clock::TimePoint start = clock_.now();
  for (;;) {
    const Clock::TimePoint now = clock_.now();
    // Checked before poll(), so a stop that is due wins over a ready descriptor.
    if (stopAt_ && now >= *stopAt_) return Outcome::Stopped;
    Clock::Duration left = std::max(limit - (now - start), Clock::Duration(0));
    if (stopAt_) left = std::min(left, *stopAt_ - now);
    pollfd polled{fd, events, 0};
    if (::poll(&polled, 1, static_cast<int>(left.count())) > 0) return Outcome::Ready;
    // When limit and stop have both been reached, the loop goes round once more and answers
    // Stopped.
    if (clock_.now() - start >= limit && !(stopAt_ && clock_.now() >= *stopAt_)) {
      return Outcome::TimedOut;
    }
  }
}

}  // namespace dialmate
