#include "users/user_entry.h"

#include <string.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

// The record's positions that take part in the split: the 120th never does.
constexpr std::size_t kSplitPositions = kUserRecordCapacity - 1;

// The 1-based position of the last character other than a blank among the first n, 0 when
// there is none. Eight characters at a time: a trailing run of blanks is short or absent.
std::size_t lastNotBlank(const char* text, std::size_t n) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text + n - 8, 8);
    word ^= kBlanks;
    // The high bit of each byte that is not a blank, exactly (no carry between bytes).
    std::uint64_t notBlank = (((word & kLow7) + kLow7) | word) & ~kLow7;
    if (notBlank != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return n - 8 + static_cast<std::size_t>(63 - std::countl_zero(notBlank)) / 8 + 1;
      } else {
        return n - 8 + static_cast<std::size_t>(std::countr_zero(notBlank)) / 8 + 1;
      }
    }
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// The 1-based position of the last blank among the first n, 0 when there is none.
std::size_t lastBlank(const char* text, std::size_t n) {
  const void* found = ::memrchr(text, ' ', n);
  if (found == nullptr) return 0;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text) + 1;
}

// What CLEAR, APPEND and RESET to 1 leave in a member: the first characters of the text, cut at
// its capacity, from position 1; the rest of its buffer as it was.
void take(const char* text, std::size_t length, TextField& member) {
  std::size_t taken = length < member.capacity() ? length : member.capacity();
  std::memmove(member.buffer(), text, taken);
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
  std::size_t end = lastNotBlank(text, kSplitPositions);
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
    std::size_t blank = at > 1 ? lastBlank(text, at - 1) : (text[0] == ' ' ? 1 : 0);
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

UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, Console* console) {
  std::size_t steps = 0;
  UserRecordKind kind = splitUserRecord(userRecord, entry, steps);
  if (console != nullptr) console->tick(static_cast<int>(steps));
  return kind;
}

NextUser nextUserEntry(RecordFile& ipadUserFile, TextField& userRecord, UserEntry& entry,
                       Console& console, std::size_t& skippedRecords) {
  while (true) {
    ipadUserFile.READ(Sequential, userRecord);
    if (flags.over) return NextUser::EndOfFile;
    UserRecordKind kind = splitUserRecord(userRecord, entry, &console);
    if (kind == UserRecordKind::Comment) continue;
    // A name such as the catch-all "DEFAULT" would let anyone in with this user's password.
    if (kind == UserRecordKind::Unusable || userNameForm(entry.userName) == NameForm::Unwritable) {
      ++skippedRecords;
      continue;
    }
    console.DISPLAY({Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ", entry.userName});
    return NextUser::Entry;
  }
}

}  // namespace dialmate
