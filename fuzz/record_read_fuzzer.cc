// Record reading: READ of a RecordFile over a file in memory, against the record rules said
// another way over the same bytes, with more bytes appended by another program once the reader
// has met the end.
//
// Input: the field's capacity, where in the read buffer the bytes start (a long first record
// pushes them up to its end, so that records fall across a refill), the bytes of the file, and
// after a 0xFF 0xFE 0xFD mark the bytes that another program appends later.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_model.h"
#include "platform/testing/memory_file_system.h"
#include "text/io_trap.h"
#include "text/record_bytes.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

constexpr std::string_view kAppendMark = "\xFF\xFE\xFD";

using fuzz::Record;
using fuzz::readBytes;

Record readFile(RecordFile& file, TextField& field) {
  file.READ(Sequential, field);
  fuzz::checkField(field);
  // A record is delivered from position 1, the rest of the buffer blank.
  FUZZ_CHECK(field.isNull() == (field.logicalLength() == 0));
  for (std::size_t i = field.logicalLength() + 1; i <= field.capacity(); ++i) {
    FUZZ_CHECK(field.at(i) == ' ');
  }
  // The characters that the rules take away never reach a value: LF and CR LF end it, NUL is
  // dropped, TAB becomes blanks, 0x1A ends the file.
  for (char c : field.leadingPart()) {
    FUZZ_CHECK(c != '\n' && c != '\0' && c != '\t' && c != kEndOfFileByte);
  }
  return {std::string(field.leadingPart()), flags.over};
}

// Reads until Over, comparing every record with the rules read over the same bytes from the
// same offset. Each READ that does not meet the end takes at least one byte.
void readToEnd(RecordFile& file, TextField& field, std::string_view bytes) {
  std::size_t at = file.position();
  for (std::size_t reads = 0;; ++reads) {
    FUZZ_CHECK(reads <= bytes.size() + 1);
    std::uint64_t before = file.position();
    Record expected = readBytes(bytes, &at, field.capacity());
    Record got = readFile(file, field);
    FUZZ_CHECK(got.value == expected.value);
    FUZZ_CHECK(got.over == expected.over);
    FUZZ_CHECK(file.position() == at);
    if (got.over) return;
    FUZZ_CHECK(file.position() > before);
  }
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  std::size_t capacity = input.byte() % TextField::kMaxCapacity + 1;
  std::uint8_t placement = input.byte();
  std::string_view rest = input.rest();
  std::string_view later;
  if (std::size_t mark = rest.find(kAppendMark); mark != std::string_view::npos) {
    later = rest.substr(mark + kAppendMark.size());
    rest = rest.substr(0, mark);
  }

  std::string bytes;
  const bool padded = (placement & 0x0F) == 0x0F;
  if (padded) {
    // A first record that ends just before the read buffer's end, so that what follows
    // starts up to 120 bytes before it. Rare: reading the long record is most of a run.
    std::size_t start = ByteReader::kBufferSize - (placement >> 4) * 8;
    bytes.assign(start - 2, 'F');
    bytes += "\r\n";
  }
  bytes += rest;

  MemoryFileSystem files;
  files.putFile("/LOG.TXT", bytes);
  IoTrap trap;
  RecordFile file(files, trap);
  TextField field(capacity);
  file.OPEN(TextField::constant("LOG"));
  FUZZ_CHECK(file.hostPath() == "LOG.TXT");
  if (padded) {
    // The long first record, taken apart from the rules' reading: it would double the time.
    std::size_t length = bytes.find("\r\n");
    Record first = readFile(file, field);
    FUZZ_CHECK(first.value == std::string(std::min(length, capacity), 'F') && !first.over);
    FUZZ_CHECK(file.position() == length + 2);
  }
  readToEnd(file, field, bytes);

  // Another program appends: reading goes on from where it stopped, over the file as it now
  // is; at a 0x1A it stays there.
  bytes += later;
  files.putFile("/LOG.TXT", bytes);
  readToEnd(file, field, bytes);
  // And the end stays the end.
  std::uint64_t end = file.position();
  Record again = readFile(file, field);
  FUZZ_CHECK(again.over && again.value.empty() && file.position() == end);
  file.CLOSE();
  return 0;
}
