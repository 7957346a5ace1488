// Keys from a host file descriptor (a terminal in raw mode, or whatever standard input is).
//
// Bytes are read only when the decoder has no whole key, in small reads, so keys that nobody
// asked for stay in the host. A wait blocks in poll() on the descriptor and on the signal
// watch's pipe: it uses no processor, ends at the limit measured on the clock, and ends at
// once when a break signal arrives. When the descriptor reaches its end (a pipe or file that
// has no more, a terminal that hung up), no key comes any more: a wait then lasts its whole
// limit, or until a signal when it has none.
//
// Only a terminal's bytes are timed (an escape sequence is told from Escape alone, and the LF
// of an Enter from Ctrl-J, by the time between them). Bytes of a pipe or a file are one
// stream: they count as arrived together, and the rest of a key held is read from the host
// before the key is decided, however long ago the bytes before it were read.
#ifndef DIALMATE_PLATFORM_HOST_KEYBOARD_H_
#define DIALMATE_PLATFORM_HOST_KEYBOARD_H_

#include <optional>

#include "platform/clock.h"
#include "platform/host_signals.h"
#include "platform/key_decoder.h"
#include "platform/terminal.h"

namespace dialmate {

class HostKeyboard {
 public:
  // clock and signals must outlive the keyboard.
  HostKeyboard(int fd, Clock& clock, SignalWatch& signals);

  // A key, or nothing when the limit ran out, or a break signal or a change of size is pending
  // (which the caller takes from the signal watch). No limit: waits until a key or a signal.
  // The same with a descriptor watched too (terminal.h): nothing, with watched->ready set, once
  // it is ready; without its keys, no byte of the descriptor is read meanwhile.
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit,
                             WatchedDescriptor* watched = nullptr);
  // A key that has arrived, without waiting. The host is asked at most once a millisecond of
  // the clock's coarse reading (a keyboard check is made per status line, many thousand times a
  // second): a call within the same millisecond as the last look gives only keys already read.
  std::optional<Key> pollKey();

 private:
  // Waits up to timeoutMs (-1: without end) for bytes, a signal or the watched descriptor, and
  // reads what came.
  void waitForBytes(int timeoutMs, WatchedDescriptor* watched = nullptr);
  std::optional<Key> decoded();

  int fd_;
  Clock& clock_;
  SignalWatch& signals_;
  KeyDecoder decoder_;
  bool timed_;  // the descriptor is a terminal
  Clock::TimePoint lastBytes_;
  std::optional<Clock::TimePoint> lastLook_;  // the last poll of a check
  bool atEnd_ = false;  // the descriptor has reached its end
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_KEYBOARD_H_
