#include "platform/host_service_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace dialmate {
namespace {

// A number of the environment's, whole, or nothing.
bool environmentNumber(const char* name, std::uint64_t& number) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, number);
  return error == std::errc() && stop == end;
}

class SystemdNotifier : public ServiceNotifier {
 public:
  SystemdNotifier() {
    // The protocol's socket: a path, or with '@' first a name in the abstract namespace.
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    const std::size_t length = socketName == nullptr ? 0 : std::strlen(socketName);
    if (length >= 2 && length < sizeof address_.sun_path &&
        (socketName[0] == '/' || socketName[0] == '@')) {
      address_.sun_family = AF_UNIX;
      std::memcpy(address_.sun_path, socketName, length);
      if (socketName[0] == '@') address_.sun_path[0] = '\0';
      // A path is ended by its NUL; an abstract name is exactly its bytes.
      addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length +
                                              (socketName[0] == '/' ? 1 : 0));
      socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // A watchdog meant for another process (WATCHDOG_PID) is none of ours.
    std::uint64_t microseconds = 0;
    std::uint64_t pid = 0;
    if (environmentNumber("WATCHDOG_USEC", microseconds) && microseconds >= 2000 &&
        (!environmentNumber("WATCHDOG_PID", pid) ||
         pid == static_cast<std::uint64_t>(::getpid()))) {
      interval_ = Clock::Duration(static_cast<Clock::Duration::rep>(microseconds / 2000));
    }
  }
  ~SystemdNotifier() override {
    if (socket_ >= 0) ::close(socket_);
  }
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  void ready() override { send("READY=1"); }
  void status(std::string_view text) override {
    message_ = "STATUS=";
    message_ += text;
    send(message_);
  }
  void alive() override { send("WATCHDOG=1"); }
  void stopping() override { send("STOPPING=1"); }
  std::optional<Clock::Duration> aliveInterval() const override { return interval_; }

 private:
  // One datagram; the kernel gives the manager the sender's credentials. A manager that is
  // gone is no failure of the program's.
  void send(std::string_view text) {
    if (socket_ < 0) return;
    ::sendto(socket_, text.data(), text.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address_), addressLength_);
  }

  int socket_ = -1;
  sockaddr_un address_{};
  socklen_t addressLength_ = 0;
  std::optional<Clock::Duration> interval_;
  std::string message_;
};

}  // namespace

std::unique_ptr<ServiceNotifier> openHostServiceNotifier() {
  return std::make_unique<SystemdNotifier>();
}

}  // namespace dialmate
