#include "platform/alive_terminal.h"

#include <algorithm>

namespace dialmate {

AliveTerminal::AliveTerminal(Terminal& terminal, ServiceNotifier& notifier, Clock& clock,
                             Clock::Duration interval)
    : terminal_(terminal),
      notifier_(notifier),
      clock_(clock),
      interval_(std::max(interval, Clock::Duration(1))),
      due_(clock.now()) {}

void AliveTerminal::aliveIfDue(Clock::TimePoint now) {
  if (now < due_) return;
  notifier_.alive();
  due_ = now + interval_;
}

std::optional<Key> AliveTerminal::pollKey() {
  // The coarse reading is enough for an interval of seconds, and costs a check nothing.
  aliveIfDue(clock_.coarseNow());
  return terminal_.pollKey();
}

std::optional<Key> AliveTerminal::wait(std::optional<Clock::Duration> limit,
                                       WatchedDescriptor* watched) {
  const Clock::TimePoint start = clock_.now();
  for (;;) {
    Clock::TimePoint now = clock_.now();
    aliveIfDue(now);
    Clock::Duration slice = due_ - now;
    bool lastSlice = false;
    if (limit) {
      Clock::Duration left = *limit - (now - start);
      if (left <= slice) {
        slice = std::max(left, Clock::Duration(0));
        lastSlice = true;
      }
    }
    std::optional<Key> key =
        watched == nullptr ? terminal_.waitKey(slice) : terminal_.waitKeyOr(*watched, slice);
    if (key || lastSlice || (watched != nullptr && watched->ready)) return key;
    // Woken before the slice was over: a break signal, for the caller to take.
    if (clock_.now() < now + slice) return std::nullopt;
  }
}

}  // namespace dialmate
