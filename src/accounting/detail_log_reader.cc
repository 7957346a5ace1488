#include "accounting/detail_log_reader.h"

#include <cstring>

#include "text/record_bytes.h"

namespace dialmate {

void DetailLogReader::attach(WorkFile& file, std::uint64_t offset) {
  file_ = &file;
  offset_ = offset;
}

DetailLogReader::Result DetailLogReader::nothingAtHand(TextField& record, int* hostCode) {
  std::memset(record.buffer(), ' ', record.capacity());
  record.setPointers(0, 0);
  *hostCode = file_->readFailure();
  return *hostCode != 0 ? Result::Failed : Result::End;
}

DetailLogReader::Result DetailLogReader::read(TextField& record, int* hostCode) {
  std::memset(record.buffer(), ' ', record.capacity());
  std::uint64_t at = offset_;
  ByteReader::Cursor source = file_->cursor(at);
  // A raw 0x1A is no end of this file (the server writes that byte escaped, so only a damaged
  // log holds one): it is passed over, and what follows is read as records. It never reaches a
  // billing line, where it would end IPAD's reading.
  RecordRead got = readRecord<EndByte::Dropped>(source, record.buffer(), record.capacity());
  *hostCode = file_->readFailure();
  if (*hostCode != 0) {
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
  offset_ = at;
  record.setPointers(got.stored == 0 ? 0 : 1, got.stored);
  return Result::Record;
}

}  // namespace dialmate
