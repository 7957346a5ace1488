// How the values of an entry stand in the FreeRADIUS form of the RADIUS users file, so that
// FreeRADIUS 3 loads the file and reads each value back as exactly itself; which records'
// values it can carry at all; and the entry of that form composed of them. The name and the
// dynamic rule are the original form's (users_file_syntax.h).
#ifndef DIALMATE_USERS_FREERADIUS_SYNTAX_H_
#define DIALMATE_USERS_FREERADIUS_SYNTAX_H_

#include <cstddef>
#include <string_view>

#include "text/text_field.h"
#include "users/user_entry.h"
#include "users/users_file_syntax.h"

namespace dialmate {

// The address (or netmask) as written: its active part without trailing blanks. Empty when
// that is not an IPv4 address in dotted decimal form (four parts of 0 to 255, no leading 0): the
// server takes an address by its own rules (a leading 0 makes an octal part, "1.2.3" is 1.2.0.3,
// a name is looked up), and refuses the whole file for a value that is not of its type, so no
// entry can carry it.
std::string_view addressValue(const TextField& address);

// The time-out as written: its active part without trailing blanks. Empty when that is not a
// decimal number of 0 to 4294967295 (leading zeros allowed, the server reads them as decimal;
// a greater one it would cut to 32 bits).
std::string_view numberValue(const TextField& number);

// The values of a user's entry in the FreeRADIUS form, as the server reads them back: views
// into the entry and the netmask, which must outlive them.
struct FreeRadiusValues {
  std::string_view userName;  // without trailing blanks
  std::string_view password;  // the active part
  bool dynamic = false;       // no address and netmask
  std::string_view address;
  std::string_view netmask;
  std::string_view sessionTimeout;
  std::string_view idleTimeout;
};

// Where the values of every entry written in the FreeRADIUS form go besides the users file: the
// database list (database_user_list.h).
class FreeRadiusEntryList {
 public:
  virtual ~FreeRadiusEntryList() = default;
  // Adds the entry's values; false, with the list unchanged, when the list refuses them.
  virtual bool add(const FreeRadiusValues& values) = 0;
};

// The entry's lines in the FreeRADIUS form, each ended by CR LF, made at the start of room in
// one pass: the original form's lines (composeOriginalEntry) with the names of the items that
// FreeRADIUS knows, the check item Cleartext-Password := with the password between single
// quotes, the address, the netmask and the time-outs as addressValue and numberValue write
// them, and a comma after every reply item but the last. Single quotes, since a double-quoted
// string is expanded at a login ("%{User-Name}" would become the user's name); inside them the
// server still takes a backslash as an escape (\n, \101, \' and \\), so each single quote and
// backslash is preceded by one (putEscapedText) and every other character stands as itself.
// Returns the lines' length, values receiving the values that the entry holds; 0, with
// nothing made, when the record gets no entry: a fixed address, the netmask (for a fixed
// address only) or a time-out that is not a value of its attribute's type. Upper-cases the
// letters of the word dynamic in entry.address, as the original form does. The user name must
// not be Unwritable; nameForm is its form (userNameForm). Condition flags: as
// upperCaseDynamicAndMatch's MATCH leaves them.
std::size_t composeFreeRadiusEntry(UserEntry& entry, NameForm nameForm,
                                   const TextField& defaultNetmask, EntryBytes& room,
                                   FreeRadiusValues& values);
inline std::size_t composeFreeRadiusEntry(UserEntry& entry, const TextField& defaultNetmask,
                                          EntryBytes& room, FreeRadiusValues& values) {
  return composeFreeRadiusEntry(entry, userNameForm(entry.userName), defaultNetmask, room,
                                values);
}

}  // namespace dialmate

#endif  // DIALMATE_USERS_FREERADIUS_SYNTAX_H_
