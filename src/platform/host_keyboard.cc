#include "platform/host_keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace dialmate {
namespace {

// Enough for any sequence a key sends and a burst of typing; small, so that piped keys
// mostly stay in the pipe until they are asked for.
constexpr std::size_t kReadSize = 256;

int toPollTimeout(Clock::Duration wait) {
  if (wait.count() <= 0) return 0;
  return static_cast<int>(std::min<Clock::Duration::rep>(wait.count(), 1'000'000'000));
}

}  // namespace

HostKeyboard::HostKeyboard(int fd, Clock& clock, SignalWatch& signals)
    : fd_(fd),
      clock_(clock),
      signals_(signals),
      timed_(::isatty(fd) != 0),
      lastBytes_(clock.now()) {}

std::optional<Key> HostKeyboard::decoded() {
  if (decoder_.empty()) return std::nullopt;  // the common case of a check: no clock needed
  if (!timed_ && !atEnd_) {
    // From a pipe or a file, the rest of a key held may wait in the host however long ago the
    // bytes before it were read: take it before the held bytes are decided.
    if (std::optional<Key> key = decoder_.next(Clock::Duration(0))) return key;
    if (!decoder_.empty()) waitForBytes(0);
  }
  return decoder_.next(clock_.now() - lastBytes_);
}

void HostKeyboard::waitForBytes(int timeoutMs, WatchedDescriptor* watched) {
  const bool keys = watched == nullptr || watched->keys;
  std::array<pollfd, 3> polled = {
      pollfd{atEnd_ || !keys ? -1 : fd_, POLLIN, 0},  // a negative descriptor is left out by poll
      pollfd{signals_.wakeFd(), POLLIN, 0},
      pollfd{watched == nullptr ? -1 : watched->fd, watched == nullptr ? short(0) : watched->events,
             0},
  };
  int ready = ::poll(polled.data(), polled.size(), timeoutMs);
  if (ready <= 0) return;  // time out, or EINTR from a signal: the caller looks again
  if (polled[1].revents != 0) signals_.drainWake();
  if (polled[2].revents != 0) watched->ready = true;
  if (polled[0].revents == 0) return;
  std::array<char, kReadSize> bytes;
  ssize_t count = ::read(fd_, bytes.data(), bytes.size());
  if (count > 0) {
    Clock::TimePoint now = clock_.now();
    // Bytes of a pipe or a file all waited together, whenever they are read: their times
    // tell nothing about where one key ends.
    decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(count)),
                  timed_ ? now - lastBytes_ : Clock::Duration(0));
    lastBytes_ = now;
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    atEnd_ = true;  // end of file, a hung-up terminal, a closed descriptor
  }
}

std::optional<Key> HostKeyboard::waitKey(std::optional<Clock::Duration> limit,
                                         WatchedDescriptor* watched) {
  const Clock::TimePoint start = clock_.now();
  const bool keys = watched == nullptr || watched->keys;
  for (bool looked = false;; looked = true) {
    if (signals_.breakPending() || signals_.resizePending()) return std::nullopt;
    if (watched != nullptr && watched->ready) return std::nullopt;
    if (keys) {
      if (std::optional<Key> key = decoded()) return key;
    }
    Clock::TimePoint now = clock_.now();
    int timeout = -1;
    if (limit) {
      Clock::Duration left = *limit - (now - start);
      // A watched descriptor is looked at once even when no time is left.
      if (left.count() <= 0 && (watched == nullptr || looked)) return std::nullopt;
      timeout = toPollTimeout(left);
    }
    if (keys && !decoder_.empty()) {
      // The rest of an escape sequence may still come; decide when its wait is over.
      int sequence = toPollTimeout(KeyDecoder::kSequenceWait - (now - lastBytes_)) + 1;
      timeout = timeout < 0 ? sequence : std::min(timeout, sequence);
    }
    waitForBytes(timeout, watched);
  }
}

std::optional<Key> HostKeyboard::pollKey() {
  if (std::optional<Key> key = decoded()) return key;
  // After the end of the input only a signal can come, and its flag tells of it: a check
  // then costs the host nothing.
  if (atEnd_) return std::nullopt;
  Clock::TimePoint now = clock_.coarseNow();
  if (lastLook_ == now) return std::nullopt;
  lastLook_ = now;
  waitForBytes(0);
  return decoded();
}

}  // namespace dialmate
