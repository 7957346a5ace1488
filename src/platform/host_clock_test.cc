#include "platform/host_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dialmate {
namespace {

// The zone of a test: a rule of its own (no zone file needed), the one before put back after.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* now = getenv("TZ")) before_ = now;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

// The moments of the starts and of the stops, each stream in order, read across the changes
// to summer time and back: each reads as the host's own local time does.
TEST(HostClockTest, EachMomentReadsAsTheHostsLocalTimeAcrossTheZonesChanges) {
  ZoneForTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2026-03-29 01:00 and 2026-10-25 01:00 UTC: the clocks go on an hour, then back.
  for (const std::int64_t change : {std::int64_t{1774746000}, std::int64_t{1792890000}}) {
    for (std::int64_t start = change - 7200; start < change + 7200; start += 37) {
      for (const std::int64_t moment : {start, start + 2400}) {
        const auto seconds = static_cast<time_t>(moment);
        tm local{};
        ASSERT_NE(localtime_r(&seconds, &local), nullptr);
        const CalendarTime want{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour,        local.tm_min,     local.tm_sec};
        ASSERT_EQ(hostLocalTime(moment), want) << moment;
      }
    }
  }
}

}  // namespace
}  // namespace dialmate
