// How a host service waits for a peer that may never answer (the database's server, a reload
// command that hangs): its descriptor watched beside the program's own stop, never longer than a
// limit. The program's waiter is its console (text/console.h), which takes the keys typed
// meanwhile and, through the terminal, the break signals and the watchdog; tests hand in the
// console on an in-memory terminal, or a waiter of their own.
#ifndef DIALMATE_PLATFORM_WAITER_H_
#define DIALMATE_PLATFORM_WAITER_H_

#include "platform/clock.h"

namespace dialmate {

class Waiter {
 public:
  enum class Outcome {
    Ready,     // the descriptor may be ready: the caller looks, and may find nothing yet
    TimedOut,  // the limit ran out first
    Stopped,   // the program is to stop: the caller ends what it waited for, and returns
  };

  virtual ~Waiter() = default;

  // Waits at most `limit` on the waiter's clock until the descriptor is ready for the events
  // (poll's POLLIN, POLLOUT; an error or a hang-up counts as ready) or the program is asked to
  // stop. A negative descriptor: the limit and the stop only. A limit of 0 looks once. Once a
  // wait is Stopped, every later one is Stopped at once.
  virtual Outcome waitFor(int fd, short events, Clock::Duration limit) = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_WAITER_H_
