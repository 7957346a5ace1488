// The host's service manager, told by systemd's notification protocol (sd_notify(3): one
// datagram per message to the socket that NOTIFY_SOCKET names; the protocol is systemd's stable
// interface, spoken here directly so that the program loads no library for it). Where no
// service manager listens (NOTIFY_SOCKET unset) every call does nothing.
#ifndef DIALMATE_PLATFORM_HOST_SERVICE_NOTIFIER_H_
#define DIALMATE_PLATFORM_HOST_SERVICE_NOTIFIER_H_

#include <memory>

#include "platform/service_notifier.h"

namespace dialmate {

// The service manager that the environment names.
std::unique_ptr<ServiceNotifier> openHostServiceNotifier();

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_SERVICE_NOTIFIER_H_
