// Record reading: the program's scanning reader against the byte-by-byte reader that it
// replaced (tests/reference/), over any bytes handed out in windows of any size, at any field
// capacity. Both must store the same characters, meet end of file at the same record, consume
// the same bytes and go for more bytes at the same places; a source that gives one byte at a
// time is read with the same results. By the detail log's rule (a 0x1A passed over wherever it
// stands), the reference is the byte-by-byte reader over the bytes without their 0x1As.
//
// Input: the capacity, the window size (and in its top bit the rule), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tests/reference/record_reading_reference.h"
#include "text/record_bytes.h"

namespace {

using namespace dialmate;
using reference::ChunkedSource;

template <EndByte kEndByte>
void compare(std::string_view bytes, std::size_t chunk, std::size_t capacity) {
  std::string expected = reference::readThrough(
      bytes, chunk, capacity, [](ChunkedSource& source, char* out, std::size_t n) {
        return reference::readByRule<kEndByte>(source, out, n);
      });
  std::string scanned = reference::readThrough(
      bytes, chunk, capacity, [](ChunkedSource& source, char* out, std::size_t n) {
        return readRecord<kEndByte>(source, out, n);
      });
  std::string byBytes = reference::readThrough(
      bytes, chunk, capacity, [](ChunkedSource& source, char* out, std::size_t n) {
        reference::PeekOnly one(source);
        return readRecord<kEndByte>(one, out, n);
      });
  if (scanned != expected || byBytes != expected) {
    std::fprintf(stderr, "byte by byte:\n%s\nscanning:\n%s\none byte a window:\n%s\n",
                 expected.c_str(), scanned.c_str(), byBytes.c_str());
  }
  FUZZ_CHECK(scanned == expected);
  FUZZ_CHECK(byBytes == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  std::size_t capacity = input.byte() % 255 + 1;
  std::uint8_t second = input.byte();
  std::size_t chunk = (second & 0x7F) % 80 + 1;
  std::string_view bytes = input.rest();
  if (second & 0x80) {
    compare<EndByte::Dropped>(bytes, chunk, capacity);
  } else {
    compare<EndByte::EndsFile>(bytes, chunk, capacity);
  }
  return 0;
}
