// How the values of an entry stand in the FreeRADIUS form of the RADIUS users file, so that
// FreeRADIUS 3 loads the file and reads each value back as exactly itself.
#ifndef DIALMATE_USERS_FREERADIUS_SYNTAX_H_
#define DIALMATE_USERS_FREERADIUS_SYNTAX_H_

#include <string_view>

#include "text/text_field.h"
#include "users/users_file_syntax.h"

namespace dialmate {

// The text that stands between the password's single quotes: the active part with each single
// quote and backslash preceded by a backslash. Single quotes, since a double-quoted string is
// expanded at a login ("%{User-Name}" would become the user's name); inside them the server
// still takes a backslash as an escape (\n, \101, \' and \\), every other character as itself.
inline std::string_view literalPasswordText(const TextField& password, QuotedText& room) {
  return escapedText(password, '\'', room);
}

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

}  // namespace dialmate

#endif  // DIALMATE_USERS_FREERADIUS_SYNTAX_H_
