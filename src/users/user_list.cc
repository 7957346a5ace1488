#include "users/user_list.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "users/byte_words.h"
#include "users/database_user_list.h"
#include "users/short_copy.h"

namespace dialmate {
namespace {

// What REPLACE with the table "dDyYnNaAmMiIcC" makes of each byte.
constexpr std::array<char, 256> kDynamicLetters = [] {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
  for (char c : std::string_view("dynamic")) table[static_cast<unsigned char>(c)] = char(c - 'a' + 'A');
  return table;
}();

// The entry's bytes, put one piece after another; the room is sized for the longest entry.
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
  void putName(const TextField& userName) {
    out_ = putUserNameItem(userName, userNameForm(userName), out_);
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

// The values are checked as they are written: a refused entry leaves only bytes in the room.
std::size_t composeOriginal(UserEntry& entry, const TextField& defaultNetmask,
                            EntryBytes& room) {
  bool dynamic = upperCaseDynamicAndMatch(entry.address);
  EntryWriter out(room);
  out.putName(entry.userName);
  out.put("\tPassword = \"");
  out.putEscaped(entry.password, '"');
  out.put("\"\r\n\tUser-Service = Framed-User\r\n");
  bool bare = true;
  if (!dynamic) {
    out.put("\tFramed-Address = ");
    bare = out.putBare(entry.address);
    out.put("\r\n\tFramed-Netmask = ");
    out.put(defaultNetmask.activePart());
    out.put("\r\n");
  }
  out.put("\tSession-Timeout = ");
  bare = out.putBare(entry.sessionTimeout) && bare;
  out.put("\r\n\tIdle-Timeout = ");
  bare = out.putBare(entry.idleTimeout) && bare;
  out.put("\r\n");
  return bare ? out.length() : 0;
}

std::size_t composeFreeRadius(UserEntry& entry, const TextField& defaultNetmask,
                              EntryBytes& room, FreeRadiusValues& values) {
  if (!decideFreeRadiusValues(entry, defaultNetmask, values)) return 0;
  EntryWriter out(room);
  out.putName(entry.userName);
  out.put("\tCleartext-Password := '");
  out.putEscaped(entry.password, '\'');
  out.put("'\r\n\tService-Type = Framed-User,\r\n");
  if (!values.dynamic) {
    out.put("\tFramed-IP-Address = ");
    out.put(values.address);
    out.put(",\r\n\tFramed-IP-Netmask = ");
    out.put(values.netmask);
    out.put(",\r\n");
  }
  out.put("\tSession-Timeout = ");
  out.put(values.sessionTimeout);
  out.put(",\r\n\tIdle-Timeout = ");
  out.put(values.idleTimeout);
  out.put("\r\n");
  return out.length();
}

}  // namespace

bool upperCaseDynamicAndMatch(TextField& address) {
  constexpr std::string_view kDynamic = "DYNAMIC";
  // REPLACE: its table is no null and has pairs.
  flags.eos = false;
  flags.equal = false;
  if (address.isNull()) {
    // MATCH with a null operand.
    flags.eos = true;
    flags.less = false;
    return false;
  }
  // An address of digits and dots has no letter to replace.
  if (byte_words::anyWord(address.activePart(), byte_words::fromLowerCase)) {
    char* text = address.buffer();
    for (std::size_t i = address.formPointer() - 1; i < address.logicalLength(); ++i) {
      text[i] = kDynamicLetters[static_cast<unsigned char>(text[i])];
    }
  }
  // MATCH compares over the shorter length: 'dyn' and 'DYNAMIC1' are dynamic, 'DYNAMO' is not.
  std::string_view value = address.activePart();
  std::size_t n = value.size() < kDynamic.size() ? value.size() : kDynamic.size();
  flags.less = kDynamic.size() > value.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto shown = static_cast<unsigned char>(value[i]);
    auto wanted = static_cast<unsigned char>(kDynamic[i]);
    if (shown != wanted) {
      flags.less = shown < wanted;
      return false;
    }
  }
  flags.equal = true;
  return true;
}

bool decideFreeRadiusValues(UserEntry& entry, const TextField& defaultNetmask,
                            FreeRadiusValues& values) {
  values = FreeRadiusValues{};
  values.dynamic = upperCaseDynamicAndMatch(entry.address);
  if (!values.dynamic) {
    values.address = addressValue(entry.address);
    values.netmask = addressValue(defaultNetmask);
    if (values.address.empty() || values.netmask.empty()) return false;
  }
  values.sessionTimeout = numberValue(entry.sessionTimeout);
  values.idleTimeout = numberValue(entry.idleTimeout);
  if (values.sessionTimeout.empty() || values.idleTimeout.empty()) return false;
  // The server reads a name, bare or between its quotes, without the blanks that end it.
  values.userName = withoutTrailingBlanks(entry.userName.activePart());
  values.password = entry.password.activePart();
  return true;
}

std::size_t composeEntry(UserEntry& entry, const TextField& defaultNetmask, UsersFileForm form,
                         EntryBytes& room, FreeRadiusValues* decided) {
  if (form == UsersFileForm::Original) return composeOriginal(entry, defaultNetmask, room);
  FreeRadiusValues values;
  return composeFreeRadius(entry, defaultNetmask, room, decided != nullptr ? *decided : values);
}

void convertUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                     const TextField& defaultNetmask, Console& console, UsersFileForm form,
                     DatabaseUserList* database) {
  showSkippedRecords(console, writeUserList(ipadUserFile, radiusUsersFile, defaultNetmask,
                                            console, form, nullptr, database));
}

NextUser nextUserEntry(RecordFile& ipadUserFile, TextField& userRecord, UserEntry& entry,
                       Console& console, std::size_t& skippedRecords) {
  while (true) {
    ipadUserFile.READ(Sequential, userRecord);
    if (flags.over) return NextUser::EndOfFile;
    UserRecordKind kind = splitUserRecord(userRecord, entry, &console);
    if (kind == UserRecordKind::Comment) continue;
    // A name such as the catch-all "DEFAULT" would let anyone in with this user's password.
    if (kind == UserRecordKind::Unusable || userNameForm(entry.userName) == NameForm::Unwritable) {
      ++skippedRecords;
      continue;
    }
    console.DISPLAY({Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ", entry.userName});
    return NextUser::Entry;
  }
}

SkippedRecords writeUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                             const TextField& defaultNetmask, Console& console,
                             UsersFileForm form, PassCounts* counts, DatabaseUserList* database) {
  PassCounts ignored;
  PassCounts& counted = counts != nullptr ? *counts : ignored;
  counted = PassCounts{};  // a reading again counts anew
  TextField userRecord(kUserRecordCapacity);
  UserEntry entry;
  EntryBytes room;
  FreeRadiusValues values;
  std::size_t skippedRecords = 0;
  std::size_t refusedValues = 0;
  std::size_t laterNames = 0;
  while (nextUserEntry(ipadUserFile, userRecord, entry, console, skippedRecords) ==
         NextUser::Entry) {
    std::size_t length = composeEntry(entry, defaultNetmask, form, room, &values);
    if (length == 0) {
      ++(form == UsersFileForm::Original ? skippedRecords : refusedValues);
      continue;
    }
    // One write for the whole entry, its lines made once.
    radiusUsersFile.writeRecords(std::string_view(room.data(), length));
    ++counted.written;
    if (database != nullptr && form == UsersFileForm::FreeRadius && !database->add(values)) {
      ++laterNames;
    }
  }
  counted.skipped = skippedRecords + refusedValues;
  counted.recordsRead = counted.written + counted.skipped;
  return {skippedRecords + refusedValues + laterNames, refusedValues, laterNames};
}

void showSkippedRecords(Console& console, const SkippedRecords& skipped) {
  const std::size_t skippedRecords = skipped.total;
  const std::size_t refusedValues = skipped.refused;
  if (skippedRecords == 0) return;
  // The text's own line end, as the routes' messages have, keeps the message above the sleep
  // prompt that takes row 24 next. Yellow again after it: later lines that set no colour (the
  // accounting pass's status line) show as they would without the message.
  char message[256];
  int length = std::snprintf(message, sizeof message,
                             "%zu record%s of the user file skipped -- check the user file.\r\n",
                             skippedRecords, skippedRecords == 1 ? "" : "s");
  if (refusedValues != 0) {
    length += std::snprintf(message + length, sizeof message - static_cast<std::size_t>(length),
                            "%zu of them with an address, netmask or time-out that FreeRADIUS "
                            "refuses.\r\n",
                            refusedValues);
  }
  if (skipped.laterNames != 0) {
    length += std::snprintf(message + length, sizeof message - static_cast<std::size_t>(length),
                            "%zu of them with a name that an earlier record has: not in the "
                            "RADIUS database.\r\n",
                            skipped.laterNames);
  }
  console.DISPLAY({"\a", Red, LogAs(Severity::Warning),
                   std::string_view(message, static_cast<std::size_t>(length)), Yellow});
}

}  // namespace dialmate
