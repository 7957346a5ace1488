// The host's clocks.
#ifndef DIALMATE_PLATFORM_HOST_CLOCK_H_
#define DIALMATE_PLATFORM_HOST_CLOCK_H_

#include <cstdint>

#include "platform/calendar_time.h"
#include "platform/clock.h"

namespace dialmate {

// The host's monotonic clock.
Clock& hostClock();

// The host's time of day, in seconds since the epoch: for the times that monitoring compares
// with its own (never for a time limit).
double hostUnixSeconds();

// The moment as the host's local time reads it (its zone, its summer time): the times of the
// billing lines made from the accounting database.
CalendarTime hostLocalTime(std::int64_t unixSeconds);

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_CLOCK_H_
