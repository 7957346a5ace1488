#include "accounting/accounting_entry.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialmate {

// The rules, as the field operations that first made them say them: a date line is a record
// whose first character (at its form pointer) is no blank, taken apart by UNPACK into weekday
// (3), blank, month (3), blank, day (2), blank, time (8), blank, year (4); each attribute line
// is found by MATCH of its line start against the record (over the shorter of the two) and its
// value taken by UNPACK after the start; the user name gets "[" by CMOVE and "]" for every
// double quote by REPLACE; the port comes from the last "." among positions 1 to 14 of the
// 15-character address (found by BUMP and CMATCH backwards from 14) and the three characters
// after it, and the address is cut at its first blank by SCAN. The steps here and those of
// take() and its MATCH in the header (inlined into the reading loop) are the same steps done
// directly on the bytes, and leave what the operations leave: the members' buffers
// and pointers and the condition flags (tests/reference/ keeps the operations, and the tests
// and the accounting fuzz target compare the two).

namespace {

constexpr std::string_view kUserLine = AccountingEntryParser::kUserLine;
constexpr std::string_view kStatusLine = AccountingEntryParser::kStatusLine;
constexpr std::string_view kFramedAddressLine = AccountingEntryParser::kFramedAddressLine;
constexpr std::string_view kFramedIpAddressLine = AccountingEntryParser::kFramedIpAddressLine;
constexpr std::size_t kAddressCapacity = 15;

// Every line start begins with as many blanks as a TAB gives, or more.
constexpr std::size_t kTabBlanks = AccountingEntryParser::kTabBlanks;
static_assert(kUserLine.substr(0, kTabBlanks) == "        " &&
              kStatusLine.substr(0, kTabBlanks) == "        " &&
              kFramedAddressLine.substr(0, kTabBlanks) == "        " &&
              kFramedIpAddressLine.substr(0, kTabBlanks) == "        ");

// Copies a few bytes without a call: two blocks of a fixed size that overlap in the middle.
[[gnu::always_inline]] inline void copyFew(char* out, const char* from, std::size_t n) {
  auto twoBlocks = [out, from, n](auto block) {
    std::memcpy(out, from, sizeof block);
    std::memcpy(out + n - sizeof block, from + n - sizeof block, sizeof block);
  };
  if (n >= 16) {
    if (n > 32) {
      std::memcpy(out, from, n);
    } else {
      twoBlocks(std::array<char, 16>());
    }
  } else if (n >= 8) {
    twoBlocks(std::uint64_t());
  } else if (n >= 4) {
    twoBlocks(std::uint32_t());
  } else if (n > 0) {
    out[0] = from[0];
    out[n / 2] = from[n / 2];
    out[n - 1] = from[n - 1];
  }
}

constexpr std::size_t kFewBlanks = 32;
constexpr char kBlanks[kFewBlanks + 1] = "                                ";

[[gnu::always_inline]] inline void fillBlanks(char* out, std::size_t n) {
  if (n <= kFewBlanks) {
    copyFew(out, kBlanks, n);
  } else {
    std::memset(out, ' ', n);
  }
}

// What UNPACK puts into one destination of capacity kCapacity that starts at `from` in the
// record: up to its capacity of the characters from there, blanks after them; null and blank
// when the record ends before. (A destination before it that got less than its capacity ended
// the record, so fixed places give what the sequence of destinations gives.) The capacity is
// the member's, known here, so that the common whole copy is a few fixed moves.
template <std::size_t kCapacity>
[[gnu::always_inline]] inline void unpackAt(const RecordChars& record, std::size_t from,
                                            TextField& destination) {
  assert(destination.capacity() == kCapacity);
  char* out = destination.buffer();
  if (from >= record.size()) {
    fillBlanks(out, kCapacity);
    destination.setPointers(0, 0);
    return;
  }
  // Never within a TAB's blanks: a record that begins with them is no date line, and every
  // line start is longer than they are.
  assert(from >= record.blanks);
  const char* text = record.text.data() + (from - record.blanks);
  const std::size_t rest = record.size() - from;
  if (rest >= kCapacity) {
    std::memcpy(out, text, kCapacity);
    destination.setPointers(1, kCapacity);
    return;
  }
  copyFew(out, text, rest);
  fillBlanks(out + rest, kCapacity - rest);
  destination.setPointers(1, rest);
}

void setPort(TextField& port, char first, char second) {
  port.buffer()[0] = first;
  port.buffer()[1] = second;
  port.setPointers(1, 2);
}

// The places among the address's 15 characters that hold c, one bit each (bit i: text[i]),
// found at once: the field's buffer holds kMaxCapacity bytes whatever its capacity.
std::uint32_t placesOf(const char* text, char c) {
  static_assert(kAddressCapacity < 16 && TextField::kMaxCapacity >= 16);
  constexpr std::uint32_t kAddress = (std::uint32_t{1} << kAddressCapacity) - 1;
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c)))) &
         kAddress;
#else
  std::uint32_t places = 0;
  for (std::size_t i = 0; i < kAddressCapacity; ++i) {
    if (text[i] == c) places |= std::uint32_t{1} << i;
  }
  return places;
#endif
}

}  // namespace

void AccountingEntryParser::takeUserName(std::size_t blanks, std::string_view text,
                                         AccountingEntry& entry) {
  const RecordChars record{blanks, text};
  TextField& name = entry.userName;
  unpackAt<30>(record, kUserLine.size(), name);
  // The name's opening quote becomes "[" and every other quote "]": '"jsmith"' -> '[jsmith]'.
  // Less stays as the line's MATCH left it; Equal says whether a quote was replaced.
  flags.eos = false;
  flags.equal = false;
  if (name.isNull()) return;
  char* shown = name.buffer();
  shown[0] = '[';
  for (std::size_t i = 1; i < name.logicalLength(); ++i) {
    if (shown[i] == '"') {
      shown[i] = ']';
      flags.equal = true;
    }
  }
}

void AccountingEntryParser::finishAddress(AccountingEntry& entry) {
  TextField& address = entry.framedAddress;
  const char* text = address.buffer();
  // The port: the last "." among positions 1 to 14 of the whole 15-character value, its blank
  // fill included, and up to three characters after it, each a digit or, when it is a blank
  // or past the value's end, none. Less as the last CMATCH of a character leaves it. `dot` is
  // the index after that ".", 0 for none.
  constexpr std::uint32_t kBeforeLast = (std::uint32_t{1} << (kAddressCapacity - 1)) - 1;
  const std::uint32_t dots = placesOf(text, '.') & kBeforeLast;
  const std::size_t dot = dots == 0 ? 0 : static_cast<std::size_t>(32 - std::countl_zero(dots));
  bool less = false;
  if (dot == 0) {  // no dotted address, no port
    less = static_cast<unsigned char>(text[0]) < '.';
    setPort(entry.port, '0', '0');
  } else {
    // The characters after the ".", at most three, that the 15 characters hold.
    const std::size_t after = kAddressCapacity - dot < 3 ? kAddressCapacity - dot : 3;
    auto isBlank = [&less, text, dot, after](std::size_t i) {
      if (i >= after) {  // past the value's end: CMATCH meets no operand
        less = false;
        return true;
      }
      const auto c = static_cast<unsigned char>(text[dot + i]);
      less = c < ' ';
      return c == ' ';
    };
    const char d1 = text[dot];
    if (isBlank(0)) {
      setPort(entry.port, '0', '0');
    } else if (isBlank(1)) {
      setPort(entry.port, '0', d1);
    } else if (isBlank(2)) {
      setPort(entry.port, d1, text[dot + 1]);
    } else {
      setPort(entry.port, text[dot + 1], text[dot + 2]);
    }
  }
  // The address ends before its first blank (one that begins with a blank keeps that one);
  // one without a blank fills all 15 characters.
  const std::uint32_t blanks = placesOf(text, ' ');
  std::size_t length = kAddressCapacity;
  if (blanks != 0) {
    const auto at = static_cast<std::size_t>(std::countr_zero(blanks));
    length = at == 0 ? 1 : at;
  }
  address.setPointers(1, length);
  setFlags(blanks != 0, false, less);
}

void AccountingEntryParser::takeDate(std::size_t blanks, std::string_view text,
                                     AccountingEntry& entry) {
  const RecordChars record{blanks, text};
  unpackAt<3>(record, 4, entry.month);
  unpackAt<2>(record, 8, entry.day);
  unpackAt<8>(record, 11, entry.time);
}

void AccountingEntryParser::takeStatus(std::size_t blanks, std::string_view text,
                                       AccountingEntry& entry) {
  const RecordChars record{blanks, text};
  unpackAt<5>(record, kStatusLine.size(), entry.status);
}

void AccountingEntryParser::takeAddress(std::size_t blanks, std::string_view text,
                                        std::size_t from, AccountingEntry& entry) {
  const RecordChars record{blanks, text};
  unpackAt<kAddressCapacity>(record, from, entry.framedAddress);
  finishAddress(entry);
}

void AccountingEntryParser::closeWithoutAddress(AccountingEntry& entry) {
  entry.framedAddress.setPointers(0, 0);
  setPort(entry.port, '0', '0');
}

AccountingEntryParser::Outcome AccountingEntryParser::take(const TextField& record,
                                                           AccountingEntry& entry) {
  return take(0, record.activePart(), entry);
}

}  // namespace dialmate
