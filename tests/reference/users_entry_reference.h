// The entries of the RADIUS users file as the program first made them: each line handed out as
// the item list of one WRITE, the dynamic test made with REPLACE and MATCH, the name and the
// values checked a character at a time. Kept for the tests
// and fuzz targets only, as the reference that the program's one-pass composition of an entry
// (composeOriginalEntry, users/users_file_syntax.h; composeFreeRadiusEntry,
// users/freeradius_syntax.h) must equal in everything it leaves: the bytes that the WRITEs
// would write, whether an entry is written at all, the address member and the condition flags.
#ifndef DIALMATE_TESTS_REFERENCE_USERS_ENTRY_REFERENCE_H_
#define DIALMATE_TESTS_REFERENCE_USERS_ENTRY_REFERENCE_H_

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/ascii_case.h"
#include "text/record_file.h"
#include "text/text_field.h"
#include "users/freeradius_syntax.h"
#include "users/user_entry.h"
#include "users/users_file_form.h"
#include "users/users_file_syntax.h"

namespace dialmate::reference {

// Room for a value of a 30-character member with every character escaped, and two quotes.
using QuotedText = std::array<char, 64>;

// The syntax checks as first written, a character at a time (users/users_file_syntax.h).
inline bool isBlankOrControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

inline NameForm userNameForm(const TextField& userName) {
  std::string_view name = withoutTrailingBlanks(userName.activePart());
  if (name.empty()) return NameForm::Unwritable;
  if (equalIgnoringCase(name, "DEFAULT") || equalIgnoringCase(name, "$INCLUDE")) {
    return NameForm::Unwritable;
  }
  bool quoted = name.front() == '#' || name.front() == '\'' || name.front() == '`';
  bool backslash = false;
  for (char c : name) {
    if (isBlankOrControl(c) || c == '"' || c == ',') quoted = true;
    if (c == '\\') backslash = true;
  }
  if (!quoted) return NameForm::Bare;
  return backslash ? NameForm::Unwritable : NameForm::Quoted;
}

inline bool standsBare(const TextField& value) {
  std::string_view text = value.activePart();
  if (!text.empty() && (text.front() == '\'' || text.front() == '`')) return false;
  for (char c : text) {
    if ((isBlankOrControl(c) && c != ' ') || c == '"' || c == ',') return false;
  }
  return true;
}

inline std::string_view userNameItem(const TextField& userName, QuotedText& room) {
  switch (reference::userNameForm(userName)) {
    case NameForm::Bare:
      return userName.activePart();
    case NameForm::Unwritable:
      return {};
    case NameForm::Quoted:
      break;
  }
  std::size_t length = 0;
  room[length++] = '"';
  for (char c : withoutTrailingBlanks(userName.activePart())) {
    if (c == '"') room[length++] = '\\';
    room[length++] = c;
  }
  room[length++] = '"';
  return {room.data(), length};
}

inline std::string_view escapedText(const TextField& value, char quote, QuotedText& room) {
  std::size_t length = 0;
  for (char c : value.activePart()) {
    if (c == quote || c == '\\') room[length++] = '\\';
    room[length++] = c;
  }
  return {room.data(), length};
}

inline bool upperCaseDynamicAndMatch(TextField& address) {
  static const TextField kDynamicLetters = TextField::constant("dDyYnNaAmMiIcC");
  static const TextField kDynamic = TextField::constant("DYNAMIC");
  REPLACE(kDynamicLetters, address);
  MATCH(kDynamic, address);
  return flags.equal;
}

// Hands each line of the original form's entry, as the item list of one WRITE, to
// writeLine(std::initializer_list<WriteItem>). False, with nothing handed out, when the fixed
// address or a time-out would not stand bare.
template <class WriteLine>
bool composeUserEntry(UserEntry& entry, const TextField& defaultNetmask, WriteLine&& writeLine) {
  bool dynamic = reference::upperCaseDynamicAndMatch(entry.address);
  if ((!dynamic && !reference::standsBare(entry.address)) ||
      !reference::standsBare(entry.sessionTimeout) || !reference::standsBare(entry.idleTimeout)) {
    return false;
  }
  QuotedText nameRoom;
  QuotedText passwordRoom;
  writeLine({LogicalOnly, reference::userNameItem(entry.userName, nameRoom), "\tPassword = \"",
             reference::escapedText(entry.password, '"', passwordRoom), "\""});
  writeLine({"\tUser-Service = Framed-User"});
  if (!dynamic) {
    writeLine({"\tFramed-Address = ", LogicalOnly, entry.address});
    writeLine({"\tFramed-Netmask = ", LogicalOnly, defaultNetmask});
  }
  writeLine({"\tSession-Timeout = ", LogicalOnly, entry.sessionTimeout});
  writeLine({"\tIdle-Timeout = ", LogicalOnly, entry.idleTimeout});
  return true;
}

// The same for the FreeRADIUS form. False, with nothing handed out, when the fixed address,
// the netmask (for a fixed address only) or a time-out is not a value of its attribute's type.
template <class WriteLine>
bool composeFreeRadiusEntry(UserEntry& entry, const TextField& defaultNetmask,
                            WriteLine&& writeLine) {
  bool dynamic = reference::upperCaseDynamicAndMatch(entry.address);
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
  writeLine({reference::userNameItem(entry.userName, nameRoom), "\tCleartext-Password := '",
             reference::escapedText(entry.password, '\'', passwordRoom), "'"});
  writeLine({"\tService-Type = Framed-User,"});
  if (!dynamic) {
    writeLine({"\tFramed-IP-Address = ", address, ","});
    writeLine({"\tFramed-IP-Netmask = ", netmask, ","});
  }
  writeLine({"\tSession-Timeout = ", sessionTimeout, ","});
  writeLine({"\tIdle-Timeout = ", idleTimeout});
  return true;
}

// The bytes that the WRITEs of the entry's lines write, one after another; empty when the
// entry is not written.
inline std::string entryRecords(UserEntry& entry, const TextField& defaultNetmask,
                                UsersFileForm form) {
  std::string bytes;
  auto writeLine = [&bytes](std::initializer_list<WriteItem> items) {
    std::size_t at = bytes.size();
    bytes.resize(at + recordLength(items));
    composeRecord(items, bytes.data() + at);
  };
  if (form == UsersFileForm::Original) {
    composeUserEntry(entry, defaultNetmask, writeLine);
  } else {
    composeFreeRadiusEntry(entry, defaultNetmask, writeLine);
  }
  return bytes;
}

// Everything an entry's composition leaves, as one text for comparisons and failure messages.
inline std::string entryOutcome(std::string_view bytes, const UserEntry& entry) {
  std::string text = "[" + std::string(bytes) + "] flags ";
  text += flags.equal ? 'E' : '-';
  text += flags.eos ? 'S' : '-';
  text += flags.less ? 'L' : '-';
  text += flags.over ? 'O' : '-';
  for (const TextField* member : {&entry.userName, &entry.password, &entry.address,
                                  &entry.idleTimeout, &entry.sessionTimeout, &entry.sixthField}) {
    text += "\n" + std::to_string(member->formPointer()) + "," +
            std::to_string(member->logicalLength()) + " [" + std::string(member->bufferView()) +
            "]";
  }
  return text;
}

// Composes the entry with the program's composition and with the reference, each on its own
// copy and from the given flags; returns what differs, empty when nothing does.
inline std::string entryDifference(const UserEntry& entry, const TextField& defaultNetmask,
                                   UsersFileForm form, ConditionFlags before) {
  UserEntry composed = entry;
  flags = before;
  EntryBytes room;
  FreeRadiusValues values;
  std::size_t length = form == UsersFileForm::Original
                           ? composeOriginalEntry(composed, defaultNetmask, room)
                           : composeFreeRadiusEntry(composed, defaultNetmask, room, values);
  std::string made = entryOutcome(std::string_view(room.data(), length), composed);

  UserEntry referenced = entry;
  flags = before;
  std::string bytes = entryRecords(referenced, defaultNetmask, form);
  std::string wanted = entryOutcome(bytes, referenced);
  if (made == wanted) return {};
  return "in one pass:\n" + made + "\nline by line:\n" + wanted;
}

}  // namespace dialmate::reference

#endif  // DIALMATE_TESTS_REFERENCE_USERS_ENTRY_REFERENCE_H_
