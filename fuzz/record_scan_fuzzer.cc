// Record reading: the program's scanning reader against the byte-by-byte reader that it
// replaced (tests/reference/), over any bytes handed out in windows of any size, at any field
// capacity. Both must store the same characters, meet end of file at the same record, consume
// the same bytes and go for more bytes at the same places; a source that gives one byte at a
// time (as the detail log reader's does) is read with the same results.
//
// Input: the capacity, the window size, then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tests/reference/record_reading_reference.h"
#include "text/record_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  using reference::ChunkedSource;
  fuzz::Input input(data, size);
  std::size_t capacity = input.byte() % 255 + 1;
  std::size_t chunk = input.byte() % 80 + 1;
  std::string_view bytes = input.rest();

  std::string expected = reference::readThrough(
      bytes, chunk, capacity, [](ChunkedSource& source, char* out, std::size_t n) {
        return reference::readRecord(source, out, n);
      });
  std::string scanned = reference::readThrough(
      bytes, chunk, capacity,
      [](ChunkedSource& source, char* out, std::size_t n) { return readRecord(source, out, n); });
  std::string byBytes = reference::readThrough(
      bytes, chunk, capacity, [](ChunkedSource& source, char* out, std::size_t n) {
        reference::PeekOnly one(source);
        return readRecord(one, out, n);
      });
  if (scanned != expected || byBytes != expected) {
    std::fprintf(stderr, "byte by byte:\n%s\nscanning:\n%s\none byte a window:\n%s\n",
                 expected.c_str(), scanned.c_str(), byBytes.c_str());
  }
  FUZZ_CHECK(scanned == expected);
  FUZZ_CHECK(byBytes == expected);
  return 0;
}
