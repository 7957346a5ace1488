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
#include <string_view>

#include "text/record_bytes.h"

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

  // The same, except that a record that stands whole in the bytes at hand in the common form
  // (text/record_bytes.h, findWholeLine) is given as its characters there, as the field would
  // hold them: *blanks (those of a leading TAB, or none) and then *text, valid until the next
  // call; the field then keeps what it held. Any other record is read into the field, and
  // given as its active part. On End and Failed the field is null. `ahead` keeps the bytes at
  // hand after the record, for the next call of a loop that takes many records to look at
  // without asking the file's reader again (empty: it asks); it is valid only while no other
  // reader of the work file reads. Always inlined, as the line scan in it (record_bytes.h).
  [[gnu::always_inline]] Result next(TextField& record, std::size_t* blanks,
                                     std::string_view* text, int* hostCode,
                                     std::string_view& ahead) {
    recordStart_ = offset_;
    if (ahead.empty()) {
      std::uint64_t at = offset_;
      ahead = file_->cursor(at).window();
      // Nothing at hand: the host was asked already; reading again would ask it twice.
      if (ahead.empty()) return nothingAtHand(record, hostCode);
    }
    record_bytes::WholeLine line = record_bytes::findShortLine(ahead, record.capacity());
    if (line.taken == 0) line = record_bytes::findWholeLine(ahead, record.capacity());
    if (line.taken != 0) {
      offset_ += line.taken;
      ahead.remove_prefix(line.taken);
      *blanks = line.blanks;
      *text = line.text;
      return Result::Record;
    }
    ahead = {};  // the bytes at hand change as the record is read
    const Result result = read(record, hostCode);
    *blanks = 0;
    *text = record.activePart();
    return result;
  }

  // The offset of the next record: just after the last record taken.
  std::uint64_t offset() const { return offset_; }
  // The offset of the last record that next() took: where it began.
  std::uint64_t recordStart() const { return recordStart_; }

 private:
  // End or Failed, as read() gives them where the file has no more bytes at hand.
  Result nothingAtHand(TextField& record, int* hostCode);

  WorkFile* file_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t recordStart_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_DETAIL_LOG_READER_H_
