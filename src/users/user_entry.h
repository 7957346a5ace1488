// One user of the IPAD SLIP user file, and the reading of the file user by user.
//
// A user record holds six fields separated by single blanks: the user name (which may itself
// contain blanks), the password, the address (or the word DYNAMIC), the idle time-out, the
// session time-out and a sixth field that is not used. The split works from the right-hand
// end: trailing blanks are cut, fields six to two are each taken from the nearest blank on
// their left to the current end, and what is left at the front is the user name. Records whose
// first character is ";" are comments.
//
// splitUserRecord is the deciding core: it does no I/O. nextUserEntry reads records of the open
// user file, splits them and shows each user on the status line.
#ifndef DIALMATE_USERS_USER_ENTRY_H_
#define DIALMATE_USERS_USER_ENTRY_H_

#include <cstddef>
#include <string_view>

#include "text/console.h"
#include "text/record_file.h"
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
UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry, Console* console);

enum class NextUser { Entry, EndOfFile };

// Reads on from the current position of the open user file until one user record has been
// split into the entry and shown on the status line (Entry), or until the end of the file
// (EndOfFile; the entry is then not touched). Comment records are passed over. Records that
// cannot be split, and records whose user name cannot stand for one user in the RADIUS users
// file (users_file_syntax.h: the catch-all "DEFAULT" and the like), give no entry: each adds one to
// skippedRecords and the reading goes on. userRecord is the field of capacity 120 that the
// records are read into. I/O errors on READ go through the trap (the pass is abandoned).
NextUser nextUserEntry(RecordFile& ipadUserFile, TextField& userRecord, UserEntry& entry,
                       Console& console, std::size_t& skippedRecords);

}  // namespace dialmate

#endif  // DIALMATE_USERS_USER_ENTRY_H_
