// Reads the records of a detail log from its open work file, one record at a time, with the
// record rules of the text files (text/record_bytes.h: CR LF or LF alone ends a record, TAB
// becomes blanks to the next multiple of 8 columns, NUL is dropped, an over-long record loses
// its rest), except that a raw 0x1A is passed over instead of ending the file (the rule
// EndByte::Dropped): the records after it are read like the others, and the work file is never
// removed with them. The bytes come through the work file's reader (text/work_file.h, with the
// error policy of text/byte_reader.h); a read that failed is reported, never taken for the
// end.
//
// Unlike a plain sequential read it knows the byte offset of every record end, so that the
// pass can note exactly how far its records have reached the billing log. A last record
// without its line end is not taken: the RADIUS server may still be writing it, and it is
// read whole by a later pass.
#ifndef DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_
#define DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_

#include <cstdint>

#include "text/text_field.h"
#include "text/work_file.h"

namespace dialmate {

class DetailLogReader {
 public:
  enum class Result { Record, End, Failed };

  // Starts reading the open work file at the byte offset. The file must stay open while it is
  // read. Readers of one work file share its buffer: one may be read after another.
  void attach(WorkFile& file, std::uint64_t offset);

  // Reads the next complete record into the field (a null field for an empty record; the
  // buffer beyond the value blank). End: end of file, or an unfinished last record;
  // the offset then stays at the start of what was not taken, and a later call reads what
  // was appended meanwhile. Failed: the host refused the read every time (byte_reader.h);
  // *hostCode holds its code, the offset stays.
  Result read(TextField& record, int* hostCode);

  // The offset of the next record: just after the last record taken.
  std::uint64_t offset() const { return offset_; }

 private:
  WorkFile* file_ = nullptr;
  std::uint64_t offset_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_
