// The user list conversion: the IPAD SLIP user file in, the RADIUS users file out, one entry per
// user, in the original form or the FreeRADIUS form (README, "The RADIUS users file"; the
// manual page shows an entry of each). The pass reads and splits the records, hands each user
// to its form, which composes the entry (users_file_syntax.h, freeradius_syntax.h), writes it
// and counts the records that got none.
#ifndef DIALMATE_USERS_USER_LIST_H_
#define DIALMATE_USERS_USER_LIST_H_

#include <cstddef>

#include "text/console.h"
#include "text/pass_counts.h"
#include "text/record_file.h"
#include "text/text_field.h"
#include "users/user_entry.h"
#include "users/users_file_form.h"
#include "users/users_file_syntax.h"

namespace dialmate {

class FreeRadiusEntryList;

// The pass, in two steps so that it may be read again (the driver reads the IPAD user file
// again when it changed while it was read): the reading and writing, which counts the records
// that got no entry, and the message about them.
struct SkippedRecords {
  std::size_t total = 0;       // records that got no entry, in the file or the database
  std::size_t refused = 0;     // of them, with a value that FreeRADIUS refuses
  std::size_t laterNames = 0;  // of them, refused by the database list as later ones of a name
};
// Reads ipadUserFile to its end and writes one entry per user, in the given form, into
// radiusUsersFile, showing each user on the status line. Both files are open; the driver ends
// the users file with WEOF and closes both afterwards. I/O errors go through the trap.
// counts (when not null) starts anew and receives the users written as they go, and at the
// end the records skipped and read, as the users file has them.
// In the FreeRADIUS form, a database list (freeradius_syntax.h; cleared by the caller) is given
// every entry written too; an entry that it refuses, as a later one of a name, counts with the
// skipped records.
SkippedRecords writeUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                             const TextField& defaultNetmask, Console& console,
                             UsersFileForm form = UsersFileForm::Original,
                             PassCounts* counts = nullptr,
                             FreeRadiusEntryList* database = nullptr);
// When records were skipped, one message line says how many; a second says how many of them
// had a value that FreeRADIUS refuses, a further one how many the database list refused (each
// only when there are such).
void showSkippedRecords(Console& console, const SkippedRecords& skipped);

enum class NextUser { Entry, EndOfFile };

// The pass's reading: reads on from the current position of the open user file until one user
// record has been split into the entry (user_entry.h) and shown on the status line (Entry), or
// until the end of the file (EndOfFile; the entry is then not touched). Comment records are
// passed over. Records that cannot be split, and records whose user name cannot stand for one
// user in the RADIUS users file (users_file_syntax.h: the catch-all "DEFAULT" and the like),
// give no entry: each adds one to skippedRecords and the reading goes on. userRecord is the
// field of capacity 120 that the records are read into. I/O errors on READ go through the trap
// (the pass is abandoned). With nameForm, an entry's name form (userNameForm) is left there.
// working is the status line of this entry's name, kept by a pass that reads many records.
NextUser nextUserEntry(RecordFile& ipadUserFile, TextField& userRecord, UserEntry& entry,
                       Console& console, std::size_t& skippedRecords,
                       NameForm* nameForm = nullptr, Console::StatusLine* working = nullptr);

}  // namespace dialmate

#endif  // DIALMATE_USERS_USER_LIST_H_
