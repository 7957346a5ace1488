// Reads the records of a detail log from an open host file, one record at a time, with the
// record rules of the text files (text/record_bytes.h: CR LF or LF alone ends a record, TAB
// becomes blanks to the next multiple of 8 columns, NUL is dropped, an over-long record loses
// its rest), except that a raw 0x1A is dropped as NUL is instead of ending the file: the
// records after it are read like the others, and the work file is never removed with them.
//
// Unlike a plain sequential read it knows the byte offset of every record end, so that the
// pass can note exactly how far its records have reached the billing log. A last record
// without its line end is not taken: the RADIUS server may still be writing it, and it is
// read whole by a later pass.
#ifndef DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_
#define DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_system.h"
#include "text/text_field.h"

namespace dialmate {

class DetailLogReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  enum class Result { Record, End, Failed };

  DetailLogReader();

  // Starts reading the file at the byte offset. The file must outlive the reading.
  void attach(File& file, std::uint64_t offset);

  // Reads the next complete record into the field (a null field for an empty record; the
  // buffer beyond the value blank). End: end of file, or an unfinished last record;
  // the offset then stays at the start of what was not taken, and a later call reads what
  // was appended meanwhile. Failed: the host refused the read; *hostCode holds its code.
  Result read(TextField& record, int* hostCode);

  // The offset of the next record: just after the last record taken.
  std::uint64_t offset() const { return offset_; }

 private:
  class Source;
  friend class Source;

  // The byte at the file offset (0 to 255), reading the buffer there when needed; -1 at the
  // physical end of the file, or on a failure (hostCode_ set).
  int byteAt(std::uint64_t at);

  File* file_ = nullptr;
  std::uint64_t offset_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
  int hostCode_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_
