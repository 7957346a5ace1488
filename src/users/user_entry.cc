#include "users/user_entry.h"

#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

void tick(Console* console) {
  if (console != nullptr) console->tick();
}

// Cuts the trailing blanks: from position 120 (never looked at) leftwards to the last
// character among positions 1 to 119 that is not a blank. False when there is none: at
// position 1 the move is refused and the same blank would be looked at for ever.
[[gnu::always_inline]] inline bool cutTrailingBlanks(TextField& userRecord, Console* console) {
  RESET(userRecord, kUserRecordCapacity);
  LENSET(userRecord);
  do {
    tick(console);
    BUMP(userRecord, -1);
    bool refused = flags.eos;
    CMATCH(' ', userRecord);
    if (refused && flags.equal) return false;
  } while (flags.equal);
  LENSET(userRecord);
  return true;
}

// Takes the field that ends at the record's logical length and begins after the nearest blank
// on the left of the form pointer, then ends the record just before that blank. False when no
// blank is left to find: the form pointer stands at 1 on a character other than a blank, where
// the search would look at the same character for ever.
[[gnu::always_inline]] inline bool takeFieldFromRight(TextField& userRecord,
                                                      TextField& destination,
                                                      Console* console) {
  do {
    tick(console);
    BUMP(userRecord, -1);
    bool refused = flags.eos;
    CMATCH(' ', userRecord);
    if (refused && !flags.equal) return false;
  } while (!flags.equal);
  BUMP(userRecord, +1);
  CLEAR(destination);
  APPEND(userRecord, destination);
  RESET(destination, 1);
  // With the blank at position 1 this move is refused and the record keeps length 2.
  BUMP(userRecord, -2);
  LENSET(userRecord);
  return true;
}

// Inlined with its helpers into splitUserRecord, so that the copy of the record never leaves
// that frame.
[[gnu::always_inline]] inline UserRecordKind splitRecord(TextField& userRecord,
                                                         UserEntry& entry,
                                                         Console* console) {
  tick(console);
  // An empty record is null: no comment, and unusable below.
  CMATCH(';', userRecord);
  if (flags.equal) return UserRecordKind::Comment;

  if (!cutTrailingBlanks(userRecord, console)) return UserRecordKind::Unusable;
  for (TextField* destination : {&entry.sixthField, &entry.sessionTimeout, &entry.idleTimeout,
                                 &entry.address, &entry.password}) {
    if (!takeFieldFromRight(userRecord, *destination, console)) return UserRecordKind::Unusable;
  }
  RESET(userRecord, 1);
  CLEAR(entry.userName);
  APPEND(userRecord, entry.userName);
  RESET(entry.userName, 1);
  return UserRecordKind::User;
}

}  // namespace

UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, Console* console) {
  // The walk goes over a copy that lives in this frame and nowhere else, so that its pointers
  // stay in registers across the keyboard checks; the record takes the copy's pointers at the
  // end, as if the walk had gone over it.
  TextField record = userRecord;
  UserRecordKind kind = splitRecord(record, entry, console);
  userRecord.setPointers(record.formPointer(), record.logicalLength());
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
