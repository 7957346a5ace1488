// The bytes of an open file from a reading position, through one fixed buffer: what the record
// files and the detail log read their records from (with the rules of text/record_bytes.h).
//
// The end of the data is decided by the file's contents when the reader gets there: the buffer
// is read anew only where the position leaves the bytes it holds, so bytes that another program
// appended meanwhile are read.
//
// Error policy, the same for every reader: a read that the host refuses is tried again, four
// times in all; when every try fails, the data counts as ended at that position, exactly as at
// the end of the file, and the host's code stays in failure() until the next read of the file.
// A record file takes that end as the end of its data; a reader to whom the bytes after it
// matter (the detail log, whose unread records must not be removed with it) asks failure().
#ifndef DIALMATE_TEXT_BYTE_READER_H_
#define DIALMATE_TEXT_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file_system.h"

namespace dialmate {

class Console;

class ByteReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr int kReadAttempts = 4;

  ByteReader();  // the buffer, for the reader's whole life

  // The bytes of `file` from `at` on that are at hand; when none are, the file is read there
  // anew. Empty at the end of the data (also after a failure, or with no file).
  std::string_view window(File* file, std::uint64_t at) {
    const std::uint64_t offset = at - start_;
    if (file != file_ || at < start_ || offset >= length_) return fill(file, at);
    return {buffer_.get() + offset, static_cast<std::size_t>(length_ - offset)};
  }
  // Drops what is buffered: the file was written, or another file is read from now on.
  void forget() {
    file_ = nullptr;
    length_ = 0;
  }
  // The host's code when the last read of the file failed every try; 0 otherwise.
  int failure() const { return failure_; }
  // A keyboard check of the console before each read from the host, which may throw
  // StopRequest (console.h) with nothing read: a record that runs for gigabytes between two line
  // ends is read with the stop and the watchdog still heard. Null (the default): none. The
  // console must outlive the reader.
  void checkBeforeReads(Console* console) { console_ = console; }

  // A windowed source (record_bytes.h) over the reader: the bytes of the file from a position
  // that the cursor moves on. The file, the reader and the position must outlive it.
  class Cursor {
   public:
    Cursor(ByteReader& reader, File* file, std::uint64_t& at)
        : reader_(reader), file_(file), at_(at) {}
    std::string_view window() { return reader_.window(file_, at_); }
    void advance(std::size_t n) { at_ += n; }

   private:
    ByteReader& reader_;
    File* file_;
    std::uint64_t& at_;
  };

 private:
  std::string_view fill(File* file, std::uint64_t at);

  std::unique_ptr<char[]> buffer_;
  File* file_ = nullptr;  // the file the buffer holds bytes of
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  int failure_ = 0;
  Console* console_ = nullptr;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_BYTE_READER_H_
