// How a user's name and password stand in the RADIUS users file, so that each is read back by
// the server as that value and nothing more.
//
// The name is the entry's first item. Written bare it ends at the first white space, a comma
// ends it early, a double quote opens a quoted string, and so does a leading single quote or
// back quote; a leading "#" makes the line a comment; trailing blanks are read as the white
// space before the TAB. So a name is written bare, byte for byte as it was taken, unless it has
// a leading or inner blank, another white space or control character, a double quote, a comma,
// or a leading "#", "'" or "`"; such a name is written in double quotes without its trailing
// blanks, a double quote inside preceded by a backslash. Inside the
// name's quotes the server keeps a backslash as it stands (a doubled one stays doubled), so a
// name that needs quotes and holds a backslash cannot be written as itself.
//
// Some names cannot stand for one user at all: "DEFAULT" is the catch-all entry that matches
// every user, "$INCLUDE" (quoted or not) reads another file, and a name of blanks only is no
// name. The reader gives such records no entry.
//
// A reply value (the address, the time-outs) is written bare, as it was taken. The server would
// read some values as more than one: a comma starts another item, a double quote or a leading
// single or back quote opens a string, white space other than blanks (a lone CR, a vertical
// TAB, a form feed) ends the value and lets another item follow. A record holding such a value
// gets no entry; none of them is an address or a number.
//
// The password is always between double quotes; a double quote or a backslash in it is
// preceded by a backslash (the server takes both escapes out again).
#ifndef DIALMATE_USERS_USERS_FILE_SYNTAX_H_
#define DIALMATE_USERS_USERS_FILE_SYNTAX_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "text/text_field.h"

namespace dialmate {

enum class NameForm {
  Bare,        // written as it was taken
  Quoted,      // written in double quotes
  Unwritable,  // gives no entry
};

NameForm userNameForm(const TextField& userName);

// Room for a value of a 30-character member with every character escaped, and two quotes.
using QuotedText = std::array<char, 64>;

// The entry's first item for the user name, built in room (which must outlive its use).
// For a Bare name: its active part. For a Quoted one: the quoted form. Empty for Unwritable.
std::string_view userNameItem(const TextField& userName, QuotedText& room);
// The same item for a name of the given form (userNameForm's), put at out; returns the end.
// out needs room for twice the active part and two quotes.
char* putUserNameItem(const TextField& userName, NameForm form, char* out);

// True when the value's active part, written bare, is read back as that one value.
bool standsBare(const TextField& value);
// The value's active part put at out, as a value is written bare; *bare receives what
// standsBare says of it, found on the way. Returns the end.
char* putBareValue(const TextField& value, char* out, bool* bare);

// The text that stands between two quote characters: the value's active part with each quote
// character and backslash preceded by a backslash, built in room.
std::string_view escapedText(const TextField& value, char quote, QuotedText& room);
// The same for any text, put at out (room for twice its length); returns the end.
char* putEscapedText(std::string_view text, char quote, char* out);

// The text that stands between the password's double quotes.
inline std::string_view passwordText(const TextField& password, QuotedText& room) {
  return escapedText(password, '"', room);
}

// The text without its trailing blanks.
std::string_view withoutTrailingBlanks(std::string_view text);


}  // namespace dialmate

#endif  // DIALMATE_USERS_USERS_FILE_SYNTAX_H_
