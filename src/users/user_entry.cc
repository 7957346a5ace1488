#include "users/user_entry.h"

#include <bit>
#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "users/short_copy.h"

namespace dialmate {
namespace {

// The record's positions that take part in the split: the 120th never does.
constexpr std::size_t kSplitPositions = kUserRecordCapacity - 1;

// The blanks among the positions that take part in the split, one bit each: bit i of the
// 128 stands for position i + 1. One look at the record for every search of the split.
class BlankMap {
 public:
  explicit BlankMap(const char* text) {
#if defined(__SSE2__)
    // Seven blocks of sixteen cover positions 1 to 112; one more, ending at 120, the rest.
    const __m128i blank = _mm_set1_epi8(' ');
    auto blanksAt = [&](std::size_t at) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      return static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, blank))));
    };
    low_ = blanksAt(0) | blanksAt(16) << 16 | blanksAt(32) << 32 | blanksAt(48) << 48;
    high_ = blanksAt(64) | blanksAt(80) << 16 | blanksAt(96) << 32 |
            (blanksAt(kUserRecordCapacity - 16) >> 8) << 48;
#else
    for (std::size_t i = 0; i < kUserRecordCapacity; ++i) {
      std::uint64_t bit = text[i] == ' ' ? 1 : 0;
      if (i < 64) low_ |= bit << i; else high_ |= bit << (i - 64);
    }
#endif
    high_ &= lowBits(kSplitPositions - 64);
  }

  // The 1-based position of the last blank among the first n positions (n at most 119), 0
  // when there is none.
  std::size_t lastBlank(std::size_t n) const { return highestBelow(low_, high_, n); }
  // The 1-based position of the last character other than a blank among positions 1 to 119,
  // 0 when there is none.
  std::size_t lastNotBlank() const {
    return highestBelow(~low_, ~high_ & lowBits(kSplitPositions - 64), kSplitPositions);
  }

 private:
  static constexpr std::uint64_t lowBits(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  }
  // The 1-based position of the highest bit set among the first n, 0 when none is.
  static std::size_t highestBelow(std::uint64_t low, std::uint64_t high, std::size_t n) {
    if (n > 64) {
      if (std::uint64_t bits = high & lowBits(n - 64)) {
        return 128 - static_cast<std::size_t>(std::countl_zero(bits));
      }
      n = 64;
    }
    if (std::uint64_t bits = low & lowBits(n)) {
      return 64 - static_cast<std::size_t>(std::countl_zero(bits));
    }
    return 0;
  }

  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

// What CLEAR, APPEND and RESET to 1 leave in a member: the first characters of the text, cut at
// its capacity, from position 1; the rest of its buffer as it was.
void take(const char* text, std::size_t length, TextField& member) {
  std::size_t taken = length < member.capacity() ? length : member.capacity();
  copyShort(member.buffer(), text, taken);
  member.setPointers(1, taken);
}

void leaveFlags(bool equal, bool less) {
  flags.equal = equal;
  flags.less = less;
  flags.eos = false;
}

}  // namespace

// The steps of the split, each made in one scan. The comments name what the step-by-step walk
// does at the same place, so that every count and pointer can be followed: a search moves the
// form pointer left before it looks, so it never looks at the character it starts from, except
// at position 1, where the move is refused and position 1 is looked at again.
UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, std::size_t& steps) {
  assert(userRecord.capacity() == kUserRecordCapacity);
  const char* text = userRecord.bufferView().data();
  ++steps;
  // An empty record is null: no comment, and unusable below.
  if (!userRecord.isNull() && userRecord.at(userRecord.formPointer()) == ';') {
    leaveFlags(true, false);
    return UserRecordKind::Comment;
  }

  // The cut of the trailing blanks walks from 120 down to the last character that is not a
  // blank; with none it walks through position 1 and looks at it once more.
  BlankMap blanks(text);
  std::size_t end = blanks.lastNotBlank();
  if (end == 0) {
    steps += kUserRecordCapacity;
    userRecord.setPointers(1, kUserRecordCapacity);
    leaveFlags(true, false);
    return UserRecordKind::Unusable;
  }
  steps += kUserRecordCapacity - end;
  std::size_t at = end;  // the form pointer; end is the logical length

  for (TextField* destination : {&entry.sixthField, &entry.sessionTimeout, &entry.idleTimeout,
                                 &entry.address, &entry.password}) {
    std::size_t blank = at > 1 ? blanks.lastBlank(at - 1) : (text[0] == ' ' ? 1 : 0);
    if (blank == 0) {
      // Every position down to 1 looked at, and position 1 once more.
      steps += at;
      userRecord.setPointers(1, end);
      leaveFlags(false, static_cast<unsigned char>(text[0]) < ' ');
      return UserRecordKind::Unusable;
    }
    steps += at > blank ? at - blank : 1;
    // The move onto the field's first character is refused at the logical length.
    std::size_t first = blank + 1 <= end ? blank + 1 : blank;
    take(text + first - 1, end - first + 1, *destination);
    // The move back before the blank is refused at positions 1 and 2: the record keeps it.
    at = end = first > 2 ? first - 2 : first;
  }
  take(text, end, entry.userName);
  userRecord.setPointers(1, end);
  leaveFlags(true, false);
  return UserRecordKind::User;
}

}  // namespace dialmate
