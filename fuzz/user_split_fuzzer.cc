// The user record split: the program's scanning split against the step-by-step split that it
// replaced (tests/reference/), record after record, from any record field (any bytes in its
// buffer, any pointers), any flags and the members that the records before left. Both must
// leave the same kind, steps, flags, record pointers and every member's buffer and pointers.
//
// Input: records one after another, each a byte of pointers, a byte of flags and a piece of up
// to 120 bytes for the buffer (the rest of the buffer blank, as READ leaves it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/reference/user_split_reference.h"
#include "users/user_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  UserEntry fastEntry;
  UserEntry stepEntry;
  while (!input.empty()) {
    std::uint8_t pointers = input.byte();
    std::uint8_t flagBits = input.byte();
    std::string_view bytes = input.piece(kUserRecordCapacity);
    TextField record(kUserRecordCapacity);
    std::memcpy(record.buffer(), bytes.data(), bytes.size());
    // Mostly as READ leaves it; sometimes null over any buffer, or other pointers in order.
    std::size_t logical = bytes.size();
    std::size_t form = logical == 0 ? 0 : 1;
    if ((pointers & 0xC0) == 0xC0) {
      logical = std::min<std::size_t>((pointers & 0x3F) * 2u, kUserRecordCapacity);
      form = logical == 0 ? 0 : (pointers >> 3 & 7) * logical / 7;
    } else if ((pointers & 0xC0) == 0x80) {
      form = 0;
    }
    record.setPointers(form, logical);
    ConditionFlags before{(flagBits & 1) != 0, (flagBits & 2) != 0, (flagBits & 4) != 0,
                          (flagBits & 8) != 0};

    std::string difference = reference::splitDifference(record, fastEntry, stepEntry, before);
    if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
    FUZZ_CHECK(difference.empty());
  }
  return 0;
}
