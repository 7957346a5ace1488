#include "users/user_list.h"

#include <cstdio>
#include <string_view>

namespace dialmate {

bool makeDynamicTest(TextField& address) {
  static const TextField kDynamicLetters = TextField::constant("dDyYnNaAmMiIcC");
  static const TextField kDynamic = TextField::constant("DYNAMIC");
  REPLACE(kDynamicLetters, address);
  // MATCH compares over the shorter length: 'dyn' and 'DYNAMIC1' are dynamic, 'DYNAMO' is not.
  MATCH(kDynamic, address);
  return flags.equal;
}

bool writeUserEntry(UserEntry& entry, RecordFile& radiusUsersFile,
                    const TextField& defaultNetmask) {
  return composeUserEntry(entry, defaultNetmask, [&](std::initializer_list<WriteItem> items) {
    radiusUsersFile.WRITE(Sequential, items);
  });
}

void convertUserList(RecordFile& ipadUserFile, RecordFile& radiusUsersFile,
                     const TextField& defaultNetmask, Console& console, UsersFileForm form) {
  TextField userRecord(kUserRecordCapacity);
  UserEntry entry;
  std::size_t skippedRecords = 0;
  std::size_t refusedValues = 0;
  while (nextUserEntry(ipadUserFile, userRecord, entry, console, skippedRecords) ==
         NextUser::Entry) {
    if (form == UsersFileForm::Original) {
      if (!writeUserEntry(entry, radiusUsersFile, defaultNetmask)) ++skippedRecords;
      continue;
    }
    bool written = composeFreeRadiusEntry(entry, defaultNetmask,
                                          [&](std::initializer_list<WriteItem> items) {
                                            radiusUsersFile.WRITE(Sequential, items);
                                          });
    if (!written) ++refusedValues;
  }
  skippedRecords += refusedValues;
  if (skippedRecords == 0) return;
  // The text's own line end, as the routes' messages have, keeps the message above the sleep
  // prompt that takes row 24 next. Yellow again after it: later lines that set no colour (the
  // accounting pass's status line) show as they would without the message.
  char message[160];
  int length = std::snprintf(message, sizeof message,
                             "%zu record%s of the user file skipped -- check the user file.\r\n",
                             skippedRecords, skippedRecords == 1 ? "" : "s");
  if (refusedValues != 0) {
    length += std::snprintf(message + length, sizeof message - static_cast<std::size_t>(length),
                            "%zu of them with an address, netmask or time-out that FreeRADIUS "
                            "refuses.\r\n",
                            refusedValues);
  }
  console.DISPLAY(
      {"\a", Red, std::string_view(message, static_cast<std::size_t>(length)), Yellow});
}

}  // namespace dialmate
