// What the service manager is told of the program's state: ready, the status of the last cycle,
// alive, and stopping. The host's is openHostServiceNotifier (host_service_notifier.h).
#ifndef DIALMATE_PLATFORM_SERVICE_NOTIFIER_H_
#define DIALMATE_PLATFORM_SERVICE_NOTIFIER_H_

#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace dialmate {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // READY=1: the program has its settings and starts its cycles.
  virtual void ready() = 0;
  // STATUS=: one line that the manager shows (systemctl status).
  virtual void status(std::string_view text) = 0;
  // WATCHDOG=1: the program is alive.
  virtual void alive() = 0;
  // STOPPING=1: the orderly stop has begun.
  virtual void stopping() = 0;
  // How often alive() is due: half the interval that the manager watches (WATCHDOG_USEC); none
  // when it watches nothing.
  virtual std::optional<Clock::Duration> aliveInterval() const = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_SERVICE_NOTIFIER_H_
