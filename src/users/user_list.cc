#include "users/user_list.h"

#include <cstdio>
#include <string_view>

#include "users/freeradius_syntax.h"
#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

// The pass's status line: the name of each user as it is taken.
Console::StatusLine workingLine(Console& console, const UserEntry& entry) {
  return Console::StatusLine(
      console, {Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ", entry.userName});
}

}  // namespace

NextUser nextUserEntry(RecordFile& ipadUserFile, TextField& userRecord, UserEntry& entry,
                       Console& console, std::size_t& skippedRecords, NameForm* nameForm,
                       Console::StatusLine* working) {
  while (true) {
    ipadUserFile.READ(Sequential, userRecord);
    if (flags.over) return NextUser::EndOfFile;
    UserRecordKind kind = splitUserRecord(userRecord, entry, &console);
    if (kind == UserRecordKind::Comment) continue;
    if (kind == UserRecordKind::Unusable) {
      ++skippedRecords;
      continue;
    }
    // A name such as the catch-all "DEFAULT" would let anyone in with this user's password.
    const NameForm form = userNameForm(entry.userName);
    if (form == NameForm::Unwritable) {
      ++skippedRecords;
      continue;
    }
    if (nameForm != nullptr) *nameForm = form;
    if (working != nullptr) {
      working->show();
    } else {
      workingLine(console, entry).show();
    }
    return NextUser::Entry;
  }
}

SkippedRecords writeUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                             const TextField& defaultNetmask, Console& console,
                             UsersFileForm form, PassCounts* counts,
                             FreeRadiusEntryList* database) {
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
  NameForm nameForm = NameForm::Bare;
  Console::StatusLine working = workingLine(console, entry);
  while (nextUserEntry(ipadUserFile, userRecord, entry, console, skippedRecords, &nameForm,
                       &working) == NextUser::Entry) {
    std::size_t length =
        form == UsersFileForm::Original
            ? composeOriginalEntry(entry, nameForm, defaultNetmask, room)
            : composeFreeRadiusEntry(entry, nameForm, defaultNetmask, room, values);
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
