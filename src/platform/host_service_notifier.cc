#include "platform/host_service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace dialmate {
namespace {

class SystemdNotifier : public ServiceNotifier {
 public:
  SystemdNotifier() {
    std::uint64_t microseconds = 0;
    // Checks WATCHDOG_PID too: a watchdog meant for another process is none of ours.
    if (sd_watchdog_enabled(0, &microseconds) > 0 && microseconds >= 2000) {
      interval_ = Clock::Duration(static_cast<Clock::Duration::rep>(microseconds / 2000));
    }
  }
  void ready() override { sd_notify(0, "READY=1"); }
  void status(std::string_view text) override {
    message_ = "STATUS=";
    message_ += text;
    sd_notify(0, message_.c_str());
  }
  void alive() override { sd_notify(0, "WATCHDOG=1"); }
  void stopping() override { sd_notify(0, "STOPPING=1"); }
  std::optional<Clock::Duration> aliveInterval() const override { return interval_; }

 private:
  std::optional<Clock::Duration> interval_;
  std::string message_;
};

}  // namespace

std::unique_ptr<ServiceNotifier> openHostServiceNotifier() {
  return std::make_unique<SystemdNotifier>();
}

}  // namespace dialmate
