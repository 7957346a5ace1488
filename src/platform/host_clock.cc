// The host's monotonic clock: CLOCK_MONOTONIC does not jump with the time of day, so a wait
// measured on it lasts its full length across midnight or a change of the system time.
#include "platform/host_clock.h"

#include <time.h>

#include <cstdint>

namespace dialmate {
namespace {

class HostClock : public Clock {
 public:
  TimePoint now() override { return read(CLOCK_MONOTONIC); }
  // The same clock as the kernel last stamped it, read without asking the time-stamp counter.
  TimePoint coarseNow() override { return read(CLOCK_MONOTONIC_COARSE); }

 private:
  static TimePoint read(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return TimePoint(Duration(static_cast<Duration::rep>(now.tv_sec) * 1000 +
                              now.tv_nsec / 1'000'000));
  }
};

}  // namespace

double hostUnixSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The zone's offset changes only at whole minutes: it is asked of the host once a minute of
// the moments read, not for every one of a million lines. The minutes of a few streams of
// moments (the starts and the stops of the sessions, each in order) are held side by side.
CalendarTime hostLocalTime(std::int64_t unixSeconds) {
  struct Minute {
    std::int64_t minute = INT64_MIN;
    std::int64_t offset = 0;
  };
  thread_local Minute held[16];
  const std::int64_t minute = unixSeconds >= 0 ? unixSeconds / 60 : (unixSeconds - 59) / 60;
  Minute& slot = held[static_cast<std::uint64_t>(minute) % 16];
  if (slot.minute != minute) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return utcCalendarTime(unixSeconds);
    slot = {minute, local.tm_gmtoff};
  }
  return utcCalendarTime(unixSeconds + slot.offset);
}

Clock& hostClock() {
  static HostClock clock;
  return clock;
}

}  // namespace dialmate
