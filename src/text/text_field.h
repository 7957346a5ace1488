// Fixed-capacity text values and the program-wide condition flags.
//
// Every value of the program is a TextField: a buffer of fixed capacity (1 to 255) with a
// form pointer (1-based, 0 = null) and a logical length. The active part runs from the form
// pointer through the logical length. Every operation keeps
//   formPointer <= logicalLength <= capacity   (a form pointer of 0 goes with any length)
// and writes only the condition flags that its comment names; the others keep their values.
// No operation fails, allocates or throws: a request outside a field is refused or cut and
// reported through Eos.
#ifndef DIALMATE_TEXT_TEXT_FIELD_H_
#define DIALMATE_TEXT_TEXT_FIELD_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace dialmate {

struct ConditionFlags {
  bool equal = false;
  bool eos = false;   // end of string: a null operand, a refused move, a cut
  bool less = false;
  bool over = false;  // end of file; written only by record reading
};

// The single program-wide instance; callers test it right after the operation.
extern ConditionFlags flags;

class TextField {
 public:
  static constexpr std::size_t kMaxCapacity = 255;

  // A variable field: null (form pointer 0, logical length 0), buffer all blanks.
  // capacity must be 1 to 255.
  explicit TextField(std::size_t capacity);

  // A constant: capacity equals the text's length, form pointer 1, logical length = capacity.
  // The text must be 1 to 255 characters.
  static TextField constant(std::string_view text);

  std::size_t capacity() const { return capacity_; }
  std::size_t formPointer() const { return formPointer_; }
  std::size_t logicalLength() const { return logicalLength_; }
  bool isNull() const { return formPointer_ == 0; }

  // The character at 1-based buffer position (1 to capacity).
  char at(std::size_t position) const { return buffer_[position - 1]; }

  // Form pointer through logical length; empty when null.
  std::string_view activePart() const {
    if (isNull()) return {};
    return {buffer_.data() + formPointer_ - 1, std::size_t(logicalLength_ - formPointer_ + 1)};
  }
  // Positions 1 through the logical length; empty when null. This is what a field shows on
  // the screen and what its full-width form writes before the padding blanks.
  std::string_view leadingPart() const {
    if (isNull()) return {};
    return {buffer_.data(), logicalLength_};
  }
  // All capacity characters of the buffer, whatever the pointers say.
  std::string_view bufferView() const { return {buffer_.data(), capacity_}; }

  // Raw access for record reading and keying in, which fill the buffer themselves.
  char* buffer() { return buffer_.data(); }
  // Sets both pointers; the caller keeps formPointer <= logicalLength <= capacity, or
  // formPointer 0 with any logicalLength <= capacity.
  void setPointers(std::size_t formPointer, std::size_t logicalLength) {
    assert(logicalLength <= capacity_);
    assert(formPointer == 0 || formPointer <= logicalLength);
    formPointer_ = static_cast<std::uint16_t>(formPointer);
    logicalLength_ = static_cast<std::uint16_t>(logicalLength);
  }

 private:
  // Not character types: a store through one of those may touch any object, so every store
  // of a condition flag would make the compiler read the pointers again in the character
  // walks of the converters.
  std::uint16_t capacity_;
  std::uint16_t formPointer_ = 0;
  std::uint16_t logicalLength_ = 0;
  std::array<char, kMaxCapacity> buffer_;
};

// A single-character operand: a literal character (never null) or the character at a
// field's form pointer (null when the field is null).
class CharOperand {
 public:
  CharOperand(char literal) : character_(literal), null_(false) {}  // NOLINT: literal operand
  CharOperand(const TextField& field)                               // NOLINT: field operand
      : character_(field.isNull() ? ' ' : field.at(field.formPointer())), null_(field.isNull()) {}
  char character() const { return character_; }
  bool isNull() const { return null_; }

 private:
  char character_;
  bool null_;
};

// The operations that work on one character or one pointer are defined here, inline: the
// converters walk their records character by character with them.

// FP := 0, LL := 0; the buffer keeps its bytes. Flags: none.
inline void CLEAR(TextField& field) { field.setPointers(0, 0); }
// Copies the source's active part to the destination from position 1, cut at its capacity.
// A null source makes the destination null and leaves its length and buffer. Flags: Eos (cut).
void MOVE(const TextField& source, TextField& destination);
// Puts the source's active part in after the destination's form pointer, cut at the room
// left; FP and LL both end after the last character put in. Flags: Eos (null source or cut).
inline void APPEND(const TextField& source, TextField& destination) {
  if (source.isNull()) {
    flags.eos = true;
    return;
  }
  std::string_view text = source.activePart();
  std::size_t at = destination.formPointer();
  std::size_t room = destination.capacity() - at;
  std::size_t k = text.size() < room ? text.size() : room;
  flags.eos = text.size() > room;
  std::memmove(destination.buffer() + at, text.data(), k);
  destination.setPointers(at + k, at + k);
}
// Stores the character at the destination's form pointer. Flags: Eos (null operand).
inline void CMOVE(CharOperand character, TextField& destination) {
  if (character.isNull() || destination.isNull()) {
    flags.eos = true;
    return;
  }
  destination.buffer()[destination.formPointer() - 1] = character.character();
  flags.eos = false;
}
// n <= LL: FP := n; otherwise FP and LL := min(n, capacity). Flags: Eos (lengthened).
inline void RESET(TextField& field, std::size_t n) {
  if (n <= field.logicalLength()) {
    field.setPointers(n, field.logicalLength());
    flags.eos = false;
    return;
  }
  std::size_t m = n < field.capacity() ? n : field.capacity();
  field.setPointers(m, m);
  flags.eos = true;
}
// Moves FP by n when the new position is 1 to LL; else refused. Flags: Eos (refused).
inline void BUMP(TextField& field, int n) {
  long target = static_cast<long>(field.formPointer()) + n;
  if (target >= 1 && target <= static_cast<long>(field.logicalLength())) {
    field.setPointers(static_cast<std::size_t>(target), field.logicalLength());
    flags.eos = false;
  } else {
    flags.eos = true;
  }
}
// LL := FP. Flags: none.
inline void LENSET(TextField& field) {
  field.setPointers(field.formPointer(), field.formPointer());
}
// Compares the active parts over the shorter count. Flags: Equal, Less, Eos.
void MATCH(const TextField& pattern, const TextField& field);
// Compares two single characters. Flags: Equal, Less, Eos.
inline void CMATCH(CharOperand first, CharOperand second) {
  flags.less = false;
  flags.equal = false;
  if (first.isNull() || second.isNull()) {
    flags.eos = true;
    return;
  }
  flags.eos = false;
  auto a = static_cast<unsigned char>(first.character());
  auto b = static_cast<unsigned char>(second.character());
  if (a == b) {
    flags.equal = true;
  } else {
    flags.less = b < a;
  }
}
// Moves FP to the first occurrence of the character in the active part. Flags: Equal, Eos.
void SCAN(char character, TextField& field);
// Splits the source's active part by the destinations' capacities. Flags: Eos.
void UNPACK(const TextField& source, std::initializer_list<TextField*> destinations);
// Replaces characters of the active part by the table's pairs. Flags: Equal, Eos.
void REPLACE(const TextField& table, TextField& field);

}  // namespace dialmate

#endif  // DIALMATE_TEXT_TEXT_FIELD_H_
