// The field operations: any sequence of them over a few fields of any capacities and
// contents, a field also standing as its own operand.
//
// After every operation every field keeps formPointer <= logicalLength <= capacity, and the
// operation did what its contract says where that is a plain rule: CLEAR makes the field
// null, LENSET ends it at its form pointer, BUMP moves only within 1 to the logical length,
// an APPEND ends both pointers after what it put in, a SCAN that finds stands on the character,
// an UNPACK hands out no more than the source's active part.
//
// Input: four capacities and contents, then operations of three bytes each (operation,
// operand fields, a number or character).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "text/text_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  std::array<TextField, 4> fields = {TextField(input.byte() % 255 + 1),
                                     TextField(input.byte() % 255 + 1),
                                     TextField(input.byte() % 255 + 1),
                                     TextField(input.byte() % 255 + 1)};
  for (TextField& field : fields) fuzz::fill(field, input.piece(40));
  flags = {};

  for (int steps = 0; !input.empty() && steps < 512; ++steps) {
    std::uint8_t operation = input.byte();
    std::uint8_t operands = input.byte();
    std::uint8_t value = input.byte();
    TextField& a = fields[operands & 3];
    TextField& b = fields[(operands >> 2) & 3];
    TextField& c = fields[(operands >> 4) & 3];
    const char character = static_cast<char>(value);
    const int signedValue = static_cast<std::int8_t>(value);
    switch (operation % 12) {
      case 0:
        CLEAR(a);
        FUZZ_CHECK(a.formPointer() == 0 && a.logicalLength() == 0);
        break;
      case 1:
        MOVE(a, b);
        break;
      case 2: {
        std::size_t length = a.activePart().size();
        std::size_t at = b.formPointer();
        bool null = a.isNull();
        APPEND(a, b);
        if (!null) {
          std::size_t end = at + length < b.capacity() ? at + length : b.capacity();
          FUZZ_CHECK(b.formPointer() == end && b.logicalLength() == end);
          FUZZ_CHECK(flags.eos == (at + length > b.capacity()));
        }
        break;
      }
      case 3:
        if (operands & 0x40) {
          CMOVE(character, a);
        } else {
          CMOVE(b, a);
        }
        break;
      case 4:
        RESET(a, value);
        break;
      case 5: {
        std::size_t before = a.formPointer();
        long target = static_cast<long>(before) + signedValue;
        bool allowed = target >= 1 && target <= static_cast<long>(a.logicalLength());
        BUMP(a, signedValue);
        FUZZ_CHECK(flags.eos == !allowed);
        FUZZ_CHECK(a.formPointer() == (allowed ? static_cast<std::size_t>(target) : before));
        break;
      }
      case 6:
        LENSET(a);
        FUZZ_CHECK(a.logicalLength() == a.formPointer());
        break;
      case 7:
        MATCH(a, b);
        FUZZ_CHECK(!(flags.equal && flags.eos));
        break;
      case 8:
        if (operands & 0x40) {
          CMATCH(character, a);
        } else {
          CMATCH(b, a);
        }
        break;
      case 9:
        SCAN(character, a);
        if (flags.equal) FUZZ_CHECK(a.at(a.formPointer()) == character);
        break;
      case 10: {
        if (&a == &b || &a == &c) break;  // a source is never one of its own destinations
        std::size_t length = a.activePart().size();
        if (&b == &c) {
          UNPACK(a, {&b});
          FUZZ_CHECK(b.activePart().size() <= length);
        } else {
          UNPACK(a, {&b, &c});
          FUZZ_CHECK(b.activePart().size() + c.activePart().size() <= length);
        }
        break;
      }
      case 11:
        REPLACE(a, b);
        break;
    }
    for (const TextField& field : fields) fuzz::checkField(field);
  }
  return 0;
}
