// One user of the IPAD SLIP user file, and the split of its record.
//
// A user record holds six fields separated by single blanks: the user name (which may itself
// contain blanks), the password, the address (or the word DYNAMIC), the idle time-out, the
// session time-out and a sixth field that is not used. The split works from the right-hand
// end: trailing blanks are cut, fields six to two are each taken from the nearest blank on
// their left to the current end, and what is left at the front is the user name. Records whose
// first character is ";" are comments.
//
// splitUserRecord is the deciding core: it does no I/O. The pass (user_list.h) reads the records
// of the open user file and splits them.
#ifndef DIALMATE_USERS_USER_ENTRY_H_
#define DIALMATE_USERS_USER_ENTRY_H_

#include <cstddef>
#include <string_view>

#include "text/console.h"
#include "text/text_field.h"

namespace dialmate {

struct UserEntry {
  TextField userName{30};
  TextField password{30};
  TextField address{15};         // a fixed address, or the word DYNAMIC in any case
  TextField idleTimeout{15};
  TextField sessionTimeout{15};
  TextField sixthField{15};      // taken, never written
};

// The capacity of the field that each record of the user file is read into. Only positions 1
// to 119 take part in the split.
inline constexpr std::size_t kUserRecordCapacity = 120;

enum class UserRecordKind {
  Comment,   // first character ";": nothing taken
  User,      // all six members hold the record's fields
  Unusable,  // empty, blanks only, or too few blanks to take five fields from the right
};

// Splits one record, as READ leaves it in a field of capacity 120 (the buffer beyond the record
// all blanks), into the entry. After User every member holds its text from buffer position 1
// with form pointer 1 and logical length the number of characters taken; a field longer than
// its member keeps its first characters. After Unusable some members may have been overwritten
// and the entry must not be written. The record field's pointers are changed. Condition flags
// are left as the field operations of the step-by-step split leave them (Equal, Eos, Less; Over
// untouched).
//
// The split scans the record rather than stepping through it, and leaves exactly what the
// step-by-step split leaves, members' buffers included. steps is increased by the number of
// characters that the step-by-step split looks at, plus one for the record: the keyboard checks
// that a record is due. With a console, its keyboard check is ticked by that number once the
// record is split.
UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, std::size_t& steps);
inline UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, Console* console) {
  std::size_t steps = 0;
  UserRecordKind kind = splitUserRecord(userRecord, entry, steps);
  if (console != nullptr) console->tick(static_cast<int>(steps));
  return kind;
}

}  // namespace dialmate

#endif  // DIALMATE_USERS_USER_ENTRY_H_
