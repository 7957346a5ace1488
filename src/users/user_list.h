// The user list conversion: the IPAD SLIP user file in, the RADIUS users file out, one entry per
// user.
//
// An entry is a first line with the user name, a TAB and the password, then TAB-indented reply
// lines: the service type, for a user with a fixed address the address and the netmask, then
// the session and the idle time-out. A user whose address is DYNAMIC (or a leading part of the
// word, or begins with it, in any case) gets the entry without the address and netmask lines.
// Every line ends with CR LF; entries follow one another directly.
//
// Two forms of the file: the original one, which the site's own RADIUS server reads, and the
// FreeRADIUS form for a site that runs FreeRADIUS 3, which needs a comma after every reply item
// but the last and knows the items by other names:
//
//   jsmith<TAB>Cleartext-Password := 'secret'
//   <TAB>Service-Type = Framed-User,
//   <TAB>Framed-IP-Address = 192.168.10.21,
//   <TAB>Framed-IP-Netmask = 255.255.255.0,
//   <TAB>Session-Timeout = 3600,
//   <TAB>Idle-Timeout = 600
//
// with its values written as freeradius_syntax.h says. FreeRADIUS refuses the whole file for
// one value that is not of its attribute's type, so a record with such a value gets no entry
// in that form.
#ifndef DIALMATE_USERS_USER_LIST_H_
#define DIALMATE_USERS_USER_LIST_H_

#include <initializer_list>
#include <string_view>

#include "text/console.h"
#include "text/record_file.h"
#include "text/text_field.h"
#include "users/freeradius_syntax.h"
#include "users/user_entry.h"
#include "users/users_file_syntax.h"

namespace dialmate {

enum class UsersFileForm {
  Original,    // the form of the site's own RADIUS server
  FreeRadius,  // the form that FreeRADIUS 3 loads
};

// The whole pass: reads ipadUserFile to its end and writes one entry per user, in the given
// form, into radiusUsersFile, showing each user on the status line; at the end of the pass,
// when records were skipped, one message line says how many (in the FreeRADIUS form a second
// line says how many of them had a value that FreeRADIUS refuses). Both files are open; the
// driver ends the users file with WEOF and closes both afterwards. I/O errors go through the
// trap.
void convertUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                     const TextField& defaultNetmask, Console& console,
                     UsersFileForm form = UsersFileForm::Original);

// Writes one entry with WRITE Sequential, one record per line. Upper-cases the letters of the
// word dynamic in entry.address (the member changes, and a fixed address is written so). The
// user name must not be Unwritable (nextUserEntry gives no such entry). Errors: those of WRITE.
bool writeUserEntry(UserEntry& entry, RecordFile& radiusUsersFile,
                    const TextField& defaultNetmask);

// The deciding core of writeUserEntry: hands each line of the entry, as the item list of one
// WRITE, to writeLine(std::initializer_list<WriteItem>). Changes entry.address as above.
// False, with nothing handed out, when the fixed address or a time-out would not stand bare
// (see users_file_syntax.h).
template <class WriteLine>
bool composeUserEntry(UserEntry& entry, const TextField& defaultNetmask, WriteLine&& writeLine);

// The same for the FreeRADIUS form. False, with nothing handed out, when the fixed address,
// the netmask (for a fixed address only) or a time-out is not a value of its attribute's type.
// Changes entry.address as above.
template <class WriteLine>
bool composeFreeRadiusEntry(UserEntry& entry, const TextField& defaultNetmask,
                            WriteLine&& writeLine);

// --- Implementation ---

// Upper-cases the letters of "dynamic" in the address; true when it is then the dynamic form.
bool makeDynamicTest(TextField& address);

template <class WriteLine>
bool composeUserEntry(UserEntry& entry, const TextField& defaultNetmask, WriteLine&& writeLine) {
  bool dynamic = makeDynamicTest(entry.address);
  if ((!dynamic && !standsBare(entry.address)) || !standsBare(entry.sessionTimeout) ||
      !standsBare(entry.idleTimeout)) {
    return false;
  }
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
  return true;
}

template <class WriteLine>
bool composeFreeRadiusEntry(UserEntry& entry, const TextField& defaultNetmask,
                            WriteLine&& writeLine) {
  bool dynamic = makeDynamicTest(entry.address);
  std::string_view address;
  std::string_view netmask;
  if (!dynamic) {
    address = addressValue(entry.address);
    netmask = addressValue(defaultNetmask);
    if (address.empty() || netmask.empty()) return false;
  }
  std::string_view sessionTimeout = numberValue(entry.sessionTimeout);
  std::string_view idleTimeout = numberValue(entry.idleTimeout);
  if (sessionTimeout.empty() || idleTimeout.empty()) return false;
  QuotedText nameRoom;
  QuotedText passwordRoom;
  writeLine({userNameItem(entry.userName, nameRoom), "\tCleartext-Password := '",
             literalPasswordText(entry.password, passwordRoom), "'"});
  writeLine({"\tService-Type = Framed-User,"});
  if (!dynamic) {
    writeLine({"\tFramed-IP-Address = ", address, ","});
    writeLine({"\tFramed-IP-Netmask = ", netmask, ","});
  }
  writeLine({"\tSession-Timeout = ", sessionTimeout, ","});
  writeLine({"\tIdle-Timeout = ", idleTimeout});
  return true;
}

}  // namespace dialmate

#endif  // DIALMATE_USERS_USER_LIST_H_
