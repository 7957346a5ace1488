// Output to a host file descriptor: one fixed buffer, written out in one call.
//
// The bytes of one console operation collect in the buffer and reach the host in one write()
// at flush(), so a status line is one write, not one per character. A buffer that fills up is
// written out early. Short writes are finished and EINTR retried; when the host refuses the
// bytes (the terminal is gone, the pipe's reader has ended) they are dropped: the program
// goes on without its screen rather than stop at a write. Once a break signal has asked for
// the stop, bytes that the host cannot take at once are dropped as well: an output pipe that
// nobody reads must not keep the program from closing its files.
#ifndef DIALMATE_PLATFORM_HOST_OUTPUT_H_
#define DIALMATE_PLATFORM_HOST_OUTPUT_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/host_signals.h"
#include "platform/screen_renderer.h"

namespace dialmate {

// Writes all of the bytes to fd, retrying on EINTR and waiting while the descriptor would
// block, until signals (when given) tells that the stop was asked for. Returns false when the
// host refused them or they were given up (errno tells why).
bool writeAll(int fd, std::string_view bytes, const SignalWatch* signals = nullptr);

class OutputBuffer : public ByteSink {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit OutputBuffer(int fd, const SignalWatch* signals = nullptr)
      : fd_(fd), signals_(signals) {}
  void put(std::string_view bytes) override;
  void flush();
  bool empty() const { return used_ == 0; }

 private:
  int fd_;
  const SignalWatch* signals_;
  std::size_t used_ = 0;
  std::array<char, kCapacity> buffer_{};
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_OUTPUT_H_
