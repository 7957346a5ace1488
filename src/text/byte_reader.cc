/*
 * Refills the single buffer at the position asked for; the view handed back lasts only until the
 * next refill.
 */
#include "text/byte_reader.h"

#include "text/console.h"

namespace dialmate {

ByteReader::ByteReader() : buffer_(new char[kBufferSize]) {}

std::string_view ByteReader::fill(File* file, std::uint64_t at) {
  // Precedes every change of state, so a StopRequest leaves the buffered bytes usable.
  if (console_ != nullptr && file != nullptr) console_->checkKeyboard();
  file_ = file;
  start_ = at;
  // Stays 0 if every try fails, so the next window() reads again.
  length_ = 0;
  failure_ = 0;
  if (file == nullptr) return {};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::size_t got = 0;
    failure_ = file->readAt(at, buffer_.get(), kBufferSize, &got);
    if (failure_ == 0) {
      length_ = got;
      return {buffer_.get(), got};
    }
  }
  return {};
}

}  // namespace dialmate
