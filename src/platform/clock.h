// The clock that every time limit of the program is measured on.
//
// Monotonic: a wait measured on it lasts its full length whatever the time of day, also
// across midnight. The host's is hostClock() (host_clock.h); tests hand in a clock that they set
// themselves and never sleep.
#ifndef DIALMATE_PLATFORM_CLOCK_H_
#define DIALMATE_PLATFORM_CLOCK_H_

#include <chrono>

namespace dialmate {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // The time as of the host's last timer tick (a few milliseconds behind now() at most, never
  // ahead of it), at a fraction of now()'s cost: for the intervals between frames, looks at the
  // keyboard and status lines, which are asked at every status line. Never for a time limit.
  virtual TimePoint coarseNow() { return now(); }
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_CLOCK_H_
