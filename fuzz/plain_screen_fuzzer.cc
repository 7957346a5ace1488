// The screen of the plain mode: the program's PlainScreen against the one it replaced
// (tests/reference/), over any sequence of writes, erases, scrolls, waits, status lines and
// time passing. Both must send the same lines, byte for byte, after every operation.
//
// Input: a byte for the number of operations and the glyph table, then the operations.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/reference/plain_screen_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dialmate::fuzz::Input input(data, size);
  std::size_t operations = 1 + input.byte() * 2u;
  std::string difference = dialmate::reference::plainScreenDifference(
      operations, [&input] { return static_cast<int>(input.byte()); });
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  FUZZ_CHECK(difference.empty());
  return 0;
}
