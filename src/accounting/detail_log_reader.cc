#include "accounting/detail_log_reader.h"

#include <cstring>

#include "text/record_bytes.h"

namespace dialmate {

// The file's bytes from a reading position, for the record rules.
class DetailLogReader::Source {
 public:
  Source(DetailLogReader& reader, std::uint64_t at) : reader_(reader), at_(at) {}
  int peek() {
    for (;;) {
      int c = byte();
      // A raw 0x1A is no end of this file (the server writes that byte escaped, so only a
      // damaged log holds one): it is passed over as a NUL is, and what follows is read as
      // records. It never reaches a billing line, where it would end IPAD's reading.
      if (c != kEndOfFileByte) return c;
      ++at_;
    }
  }
  void advance() { ++at_; }
  std::uint64_t at() const { return at_; }

 private:
  int byte() {
    // Most bytes come from the buffer as it is; only its end goes back to the file.
    std::uint64_t inBuffer = at_ - reader_.bufferStart_;
    if (at_ >= reader_.bufferStart_ && inBuffer < reader_.bufferLength_) {
      return static_cast<unsigned char>(reader_.buffer_[inBuffer]);
    }
    return reader_.byteAt(at_);
  }

  DetailLogReader& reader_;
  std::uint64_t at_;
};

DetailLogReader::DetailLogReader() : buffer_(new char[kBufferSize]) {}

void DetailLogReader::attach(File& file, std::uint64_t offset) {
  file_ = &file;
  offset_ = offset;
  bufferLength_ = 0;
}

int DetailLogReader::byteAt(std::uint64_t at) {
  if (hostCode_ != 0) return -1;
  if (at < bufferStart_ || at >= bufferStart_ + bufferLength_) {
    // Read anew from here: the end of the file is decided by what is in it now, so records
    // appended since the last look are seen.
    std::size_t got = 0;
    int code = file_->readAt(at, buffer_.get(), kBufferSize, &got);
    if (code != 0) {
      hostCode_ = code;
      bufferLength_ = 0;
      return -1;
    }
    bufferStart_ = at;
    bufferLength_ = got;
    if (got == 0) return -1;
  }
  return static_cast<unsigned char>(buffer_[at - bufferStart_]);
}

DetailLogReader::Result DetailLogReader::read(TextField& record, int* hostCode) {
  hostCode_ = 0;
  std::memset(record.buffer(), ' ', record.capacity());
  Source source(*this, offset_);
  RecordRead got = readRecord(source, record.buffer(), record.capacity());
  *hostCode = hostCode_;
  if (hostCode_ != 0) {
    record.setPointers(0, 0);
    return Result::Failed;
  }
  if (got.endOfFile) {
    // A record that the end of the file cut (or none at all) is not taken: the server may
    // still be writing it. Even a CR at the very end waits for its LF.
    std::memset(record.buffer(), ' ', record.capacity());
    record.setPointers(0, 0);
    return Result::End;
  }
  offset_ = source.at();
  record.setPointers(got.stored == 0 ? 0 : 1, got.stored);
  return Result::Record;
}

}  // namespace dialmate
