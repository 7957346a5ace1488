// How the values of an entry stand in the FreeRADIUS form of the RADIUS users file, so that
// FreeRADIUS 3 loads the file and reads each value back as exactly itself.
//
// The password goes between single quotes: a double-quoted string there is expanded when a
// user logs in ("%{User-Name}" in a password would become the user's name), a single-quoted
// one never is. Inside single quotes the server still takes a backslash as an escape (\n, \t,
// \101 and the like become other characters, \' and \\ become the quote and the backslash), so
// each single quote and backslash of the password is preceded by a backslash; every other
// character stands as itself.
//
// The address, the netmask and the time-outs are read as the types of their attributes, and a
// value that is not of its type makes the server refuse the whole file, or read another value
// than the one written: an IPv4 address is taken by its own rules (a leading 0 makes an octal
// part, "1.2.3" is 1.2.0.3, a name is looked up), and a number is cut to 32 bits. So only an
// address in dotted decimal form (four parts of 0 to 255, no leading 0) and a decimal number
// of 0 to 4294967295 are written; trailing blanks are no part of either and are left out.
#ifndef DIALMATE_USERS_FREERADIUS_SYNTAX_H_
#define DIALMATE_USERS_FREERADIUS_SYNTAX_H_

#include <string_view>

#include "text/text_field.h"
#include "users/users_file_syntax.h"

namespace dialmate {

// The text that stands between the password's single quotes: the active part with each single
// quote and backslash preceded by a backslash.
inline std::string_view literalPasswordText(const TextField& password, QuotedText& room) {
  return escapedText(password, '\'', room);
}

// The address (or netmask) as written: its active part without trailing blanks. Empty when
// that is not an IPv4 address in dotted decimal form: no entry can carry it.
std::string_view addressValue(const TextField& address);

// The time-out as written: its active part without trailing blanks. Empty when that is not a
// decimal number of 0 to 4294967295 (leading zeros allowed, the server reads them as decimal).
std::string_view numberValue(const TextField& number);

}  // namespace dialmate

#endif  // DIALMATE_USERS_FREERADIUS_SYNTAX_H_
