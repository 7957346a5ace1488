// How a user's name, password and reply values stand in the RADIUS users file, so that the
// server reads each back as that value and nothing more (README, The RADIUS users file), and
// the entry of the original form composed of them. The FreeRADIUS form (freeradius_syntax.h)
// writes the name, the escapes and the dynamic rule as this one does.
#ifndef DIALMATE_USERS_USERS_FILE_SYNTAX_H_
#define DIALMATE_USERS_USERS_FILE_SYNTAX_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "text/text_field.h"
#include "users/short_copy.h"
#include "users/user_entry.h"

namespace dialmate {

enum class NameForm {
  Bare,        // written as it was taken
  Quoted,      // written in double quotes
  Unwritable,  // gives no entry
};

// The name is the entry's first item; the server ends a bare one at white space or a comma,
// opens a string at a double quote or a leading "'" or "`", takes a line with a leading "#" for
// a comment, and reads trailing blanks as the white space before the TAB. So: Bare unless the
// name, trailing blanks aside, holds any of these or a control character; then Quoted. The
// server keeps a backslash inside quotes as it stands (a doubled one stays doubled), so a name
// that needs quotes and holds one is Unwritable, as are "DEFAULT" (any case; the catch-all
// entry), "$INCLUDE" (reads another file, quoted or not) and a name of blanks only.
NameForm userNameForm(const TextField& userName);

// The entry's first item for a name of the given form (userNameForm's), put at out; returns the
// end. For a Bare name: its active part, byte for byte. For a Quoted one: in double quotes
// without its trailing blanks, a double quote inside preceded by a backslash. Nothing for an
// Unwritable one. out needs room for twice the active part and two quotes.
char* putUserNameItem(const TextField& userName, NameForm form, char* out);

// The value's active part put at out, as the address and the time-outs are written bare;
// returns the end. *bare receives whether the server reads it back as that one value: false
// when it holds a comma (another item follows), a double quote or a leading "'" or "`" (a
// string opens), or a control character (white space other than a blank ends the value). A
// record with such a value gets no entry.
char* putBareValue(const TextField& value, char* out, bool* bare);

// The text that stands between two quote characters, put at out (room for twice its length):
// each quote character and backslash preceded by a backslash, which the server takes out
// again; returns the end. The password stands between double quotes.
char* putEscapedText(std::string_view text, char quote, char* out);

// The text without its trailing blanks.
std::string_view withoutTrailingBlanks(std::string_view text);

// Upper-cases the letters of "dynamic" in the address's active part (as REPLACE with the
// table "dDyYnNaAmMiIcC"); true when it then matches "DYNAMIC" as MATCH compares, over the
// shorter length. A dynamic address has no address and netmask in the entry, in either form.
// Condition flags: as REPLACE and then MATCH leave them.
bool upperCaseDynamicAndMatch(TextField& address);

// Room for the bytes of one entry of either form: the longest holds a quoted name with every
// character escaped, a password so, and values of at most a field's greatest capacity.
inline constexpr std::size_t kEntryRoom = 1024;
using EntryBytes = std::array<char, kEntryRoom>;

// An entry's bytes, put one piece after another from the start of room, which must outlive it.
class EntryWriter {
 public:
  explicit EntryWriter(EntryBytes& room) : start_(room.data()), out_(room.data()) {}

  void put(std::string_view text) {
    copyShort(out_, text.data(), text.size());
    out_ += text.size();
  }
  // A literal: its length is known here, so the copy is made in place.
  template <std::size_t N>
  void put(const char (&text)[N]) {
    std::memcpy(out_, text, N - 1);
    out_ += N - 1;
  }
  void putName(const TextField& userName, NameForm form) {
    out_ = putUserNameItem(userName, form, out_);
  }
  void putEscaped(const TextField& value, char quote) {
    out_ = putEscapedText(value.activePart(), quote, out_);
  }
  // A value written bare; false when it does not stand bare (the entry is then not written).
  bool putBare(const TextField& value) {
    bool bare = false;
    out_ = putBareValue(value, out_, &bare);
    return bare;
  }
  std::size_t length() const { return static_cast<std::size_t>(out_ - start_); }

 private:
  char* start_;
  char* out_;
};

// The entry's lines in the original form, each ended by CR LF, made at the start of room in
// one pass: the user name, a TAB and the password in double quotes; then, each after a TAB,
// the service type, for a fixed address the address and the netmask (none for DYNAMIC:
// upperCaseDynamicAndMatch), the session and the idle time-out, each value bare. Returns their
// length; 0 when the record gets no entry (the bytes left in room are of no use): a fixed
// address or a time-out that does not stand bare. Upper-cases the letters of the word dynamic in
// entry.address (the member changes, and a fixed address is written so). The user name must
// not be Unwritable (the pass's reading, user_list.h, gives no such entry); nameForm is its
// form (userNameForm), which the pass's reading found already.
// Condition flags: as upperCaseDynamicAndMatch's MATCH leaves them.
std::size_t composeOriginalEntry(UserEntry& entry, NameForm nameForm,
                                 const TextField& defaultNetmask, EntryBytes& room);
inline std::size_t composeOriginalEntry(UserEntry& entry, const TextField& defaultNetmask,
                                        EntryBytes& room) {
  return composeOriginalEntry(entry, userNameForm(entry.userName), defaultNetmask, room);
}


}  // namespace dialmate

#endif  // DIALMATE_USERS_USERS_FILE_SYNTAX_H_
