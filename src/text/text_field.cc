/*
 * Moves, compares, searches, splits and translates the active parts of text fields, the work that
 * needs a walk over several characters. Results leave by two ways: the destination's bytes and
 * pointers, and the shared condition flags, which the next operation may overwrite, so a caller
 * reads them at once. Form pointers count from 1 while buffer indexes count from 0, hence the
 * corrections by one.
 */
#include "text/text_field.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace dialmate {

ConditionFlags flags;

TextField::TextField(std::size_t capacity) : capacity_(static_cast<std::uint16_t>(capacity)) {
  assert(capacity >= 1 && capacity <= kMaxCapacity);
  buffer_.fill(' ');
}

TextField TextField::constant(std::string_view text) {
  TextField field(text.size());
  std::memcpy(field.buffer_.data(), text.data(), text.size());
  field.setPointers(1, text.size());
  return field;
}

void MOVE(const TextField& source, TextField& destination) {
  flags.eos = false;
  if (source.isNull()) {
    destination.setPointers(0, destination.logicalLength());
    return;
  }
  std::string_view text = source.activePart();
  std::size_t k = std::min(text.size(), destination.capacity());
  if (text.size() > destination.capacity()) flags.eos = true;
  // A field may be moved onto itself, which shifts its active part down over its own bytes, so the
  // copy must allow overlap. Bytes beyond k stay in the buffer, outside the new logical length.
  std::memmove(destination.buffer(), text.data(), k);
  destination.setPointers(1, k);
}

void MATCH(const TextField& pattern, const TextField& field) {
  flags.eos = true;
  flags.less = false;
  flags.equal = false;
  if (pattern.isNull() || field.isNull()) return;
  flags.eos = false;
  std::string_view p = pattern.activePart();
  std::string_view f = field.activePart();
  std::size_t n = std::min(p.size(), f.size());
  // Holds only if the common part turns out equal: pattern "ABC" against field "AB" ends with both
  // Equal and Less set. A differing character decides Less anew, by unsigned value.
  flags.less = p.size() > f.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto pc = static_cast<unsigned char>(p[i]);
    auto fc = static_cast<unsigned char>(f[i]);
    if (pc != fc) {
      flags.equal = false;
      flags.less = fc < pc;
      return;
    }
  }
  flags.equal = true;
}

void SCAN(char character, TextField& field) {
  if (field.isNull()) {
    flags.eos = true;
    flags.equal = false;
    return;
  }
  flags.eos = false;
  std::string_view text = field.activePart();
  std::size_t found = text.find(character);
  if (found == std::string_view::npos) {
    flags.equal = false;
    return;
  }
  // The index found counts from the form pointer, not from the buffer's start. When nothing is
  // found, the pointer stays where it was.
  field.setPointers(field.formPointer() + found, field.logicalLength());
  flags.equal = true;
}

void UNPACK(const TextField& source, std::initializer_list<TextField*> destinations) {
  auto makeNull = [](TextField& d) {
    std::memset(d.buffer(), ' ', d.capacity());
    d.setPointers(0, 0);
  };
  if (source.isNull()) {
    for (TextField* d : destinations) makeNull(*d);
    flags.eos = true;
    return;
  }
  std::size_t p = source.formPointer();
  std::size_t end = source.logicalLength();
  for (TextField* d : destinations) {
    if (p > end) {
      makeNull(*d);
      continue;
    }
    // With characters 3 to 10 active and capacities 4, 5 and 2, the first takes 3 to 6, the second
    // 7 to 10 and one blank, and the third becomes null.
    std::size_t k = std::min(d->capacity(), end - p + 1);
    char* out = d->buffer();
    std::memmove(out, source.bufferView().data() + p - 1, k);
    std::memset(out + k, ' ', d->capacity() - k);
    d->setPointers(1, k);
    p += k;
  }
  flags.eos = false;
}

void REPLACE(const TextField& table, TextField& field) {
  flags.eos = false;
  flags.equal = false;
  if (table.isNull()) return;
  std::string_view pairs = table.activePart();
  if (pairs.size() % 2 != 0) {
    flags.eos = true;
    return;
  }
  if (field.isNull()) return;
  // The characters that the table replaces, one bit each: most characters of a field are
  // none of them and need no look at the pairs. A table that is the field itself changes as
  // it goes and is looked at whole each time.
  std::uint64_t replaced[4] = {};
  if (&table == &field) std::memset(replaced, 0xFF, sizeof replaced);
  for (std::size_t j = 0; j < pairs.size(); j += 2) {
    auto c = static_cast<unsigned char>(pairs[j]);
    // The top two bits choose the word and the low six the bit: 'A' (65) is bit 1 of word 1.
    replaced[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  char* text = field.buffer();
  for (std::size_t i = field.formPointer() - 1; i < field.logicalLength(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((replaced[c >> 6] >> (c & 63) & 1) == 0) continue;
    for (std::size_t j = 0; j < pairs.size(); j += 2) {
      if (text[i] == pairs[j]) {
        text[i] = pairs[j + 1];
        flags.equal = true;
        // The first pair that fits wins and its result is not looked up again: the table "ABBC"
        // turns A into B, not C.
        break;
      }
    }
  }
}

}  // namespace dialmate
