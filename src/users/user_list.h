// The user list conversion: the IPAD SLIP user file in, the RADIUS users file out, one entry per
// user.
//
// An entry is a first line with the user name, a TAB and the password, then TAB-indented reply
// lines: the service type, for a user with a fixed address the address and the netmask, then
// the session and the idle time-out. A user whose address is DYNAMIC (or a leading part of the
// word, or begins with it, in any case) gets the entry without the address and netmask lines.
// Every line ends with CR LF; entries follow one another directly.
#ifndef DIALMATE_USERS_USER_LIST_H_
#define DIALMATE_USERS_USER_LIST_H_

#include <initializer_list>

#include "text/console.h"
#include "text/record_file.h"
#include "text/text_field.h"
#include "users/user_entry.h"
#include "users/users_file_syntax.h"

namespace dialmate {

// The whole pass: reads ipadUserFile to its end and writes one entry per user into
// radiusUsersFile, showing each user on the status line; at the end of the pass, when records
// were skipped, one message line says how many. Both files are open; the driver ends the
// users file with WEOF and closes both afterwards. I/O errors go through the trap.
void convertUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                     const TextField& defaultNetmask, Console& console);

// Writes one entry with WRITE Sequential, one record per line. Upper-cases the letters of the
// word dynamic in entry.address (the member changes, and a fixed address is written so). The
// user name must not be Unwritable (nextUserEntry gives no such entry). Errors: those of WRITE.
void writeUserEntry(UserEntry& entry, RecordFile& radiusUsersFile,
                    const TextField& defaultNetmask);

// The deciding core of writeUserEntry: hands each line of the entry, as the item list of one
// WRITE, to writeLine(std::initializer_list<WriteItem>). Changes entry.address as above.
template <class WriteLine>
void composeUserEntry(UserEntry& entry, const TextField& defaultNetmask, WriteLine&& writeLine);

// --- Implementation ---

// Upper-cases the letters of "dynamic" in the address; true when it is then the dynamic form.
bool makeDynamicTest(TextField& address);

template <class WriteLine>
void composeUserEntry(UserEntry& entry, const TextField& defaultNetmask, WriteLine&& writeLine) {
  bool dynamic = makeDynamicTest(entry.address);
  QuotedText nameRoom;
  QuotedText passwordRoom;
  writeLine({LogicalOnly, userNameItem(entry.userName, nameRoom), "\tPassword = \"",
             passwordText(entry.password, passwordRoom), "\""});
  writeLine({"\tUser-Service = Framed-User"});
  if (!dynamic) {
    writeLine({"\tFramed-Address = ", LogicalOnly, entry.address});
    writeLine({"\tFramed-Netmask = ", LogicalOnly, defaultNetmask});
  }
  writeLine({"\tSession-Timeout = ", LogicalOnly, entry.sessionTimeout});
  writeLine({"\tIdle-Timeout = ", LogicalOnly, entry.idleTimeout});
}

}  // namespace dialmate

#endif  // DIALMATE_USERS_USER_LIST_H_
