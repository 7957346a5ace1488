#include "platform/host_output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace dialmate {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that someone else made non-blocking: wait until it takes bytes again.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

void OutputBuffer::put(std::string_view bytes) {
  if (bytes.size() > kCapacity - used_) flush();
  if (bytes.size() > kCapacity) {
    writeAll(fd_, bytes);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void OutputBuffer::flush() {
  if (used_ == 0) return;
  writeAll(fd_, std::string_view(buffer_.data(), used_));
  used_ = 0;
}

}  // namespace dialmate
