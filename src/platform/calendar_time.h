// A moment as a calendar shows it, and the plain arithmetic between the two readings of a
// moment: seconds since the epoch, and year, month, day and time of day. The host's own zone
// comes in through hostLocalTime (host_clock.h); everything here counts days as UTC does, with
// no zone and no leap seconds.
#ifndef DIALMATE_PLATFORM_CALENDAR_TIME_H_
#define DIALMATE_PLATFORM_CALENDAR_TIME_H_

#include <cstdint>
#include <functional>

namespace dialmate {

struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// How a moment in seconds since the epoch reads on the calendar of the place: the host's local
// time for the program (hostLocalTime), UTC for a test.
using CalendarOf = std::function<CalendarTime(std::int64_t unixSeconds)>;

// The days from 1970-01-01 to the date (negative before it), for any date of the proleptic
// Gregorian calendar; and back.
constexpr std::int64_t daysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The moment read as UTC.
constexpr CalendarTime utcCalendarTime(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  CalendarTime time;
  time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

// The seconds since the epoch of a calendar reading taken as UTC.
constexpr std::int64_t utcSecondsOf(const CalendarTime& time) {
  return daysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
         time.minute * 60 + time.second;
}

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_CALENDAR_TIME_H_
