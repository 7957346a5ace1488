// The host's clocks.
#ifndef DIALMATE_PLATFORM_HOST_CLOCK_H_
#define DIALMATE_PLATFORM_HOST_CLOCK_H_

#include "platform/clock.h"

namespace dialmate {

// The host's monotonic clock.
Clock& hostClock();

// The host's time of day, in seconds since the epoch: for the times that monitoring compares
// with its own (never for a time limit).
double hostUnixSeconds();

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_CLOCK_H_
