/*
 * Collects output in a buffer and writes it to a descriptor in full, going on after short writes
 * and interruptions. Once a stop was asked, a descriptor that takes no bytes ends the write
 * instead of being waited for.
 */
#include "platform/host_output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace dialmate {

namespace {

bool takesBytesNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes, const SignalWatch* signals) {
  while (!bytes.empty()) {
    if (signals != nullptr && signals->stopWasAsked() && !takesBytesNow(fd)) {
      errno = EAGAIN;
      return false;
    }
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that someone else made non-blocking: wait until it takes bytes again.
      pollfd ready{fd, POLLOUT, 0};
      // An interrupted wait goes round the loop, so the stop check above is made again before the
      // next write.
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

void OutputBuffer::put(std::string_view bytes) {
  // What is held goes out first, so that bytes too many for the buffer, written directly below,
  // still follow it in order.
  if (bytes.size() > kCapacity - used_) flush();
  if (bytes.size() > kCapacity) {
    writeAll(fd_, bytes, signals_);
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void OutputBuffer::flush() {
  if (used_ == 0) return;
  writeAll(fd_, std::string_view(buffer_.data(), used_), signals_);
  used_ = 0;
}

}  // namespace dialmate
