// The user record split as the program first made it: step by step with the field operations,
// one character looked at per step, as the users subsystem's header describes the split. Kept
// for the tests and fuzz targets only, as the reference that the program's scanning split must
// equal in everything it leaves: the kind, every member's buffer and pointers, the record's
// pointers, the condition flags and the number of steps (the keyboard checks they are due).
#ifndef DIALMATE_TESTS_REFERENCE_USER_SPLIT_REFERENCE_H_
#define DIALMATE_TESTS_REFERENCE_USER_SPLIT_REFERENCE_H_

#include <cstddef>
#include <string>

#include "text/text_field.h"
#include "users/user_entry.h"

namespace dialmate::reference {

namespace detail {

// Cuts the trailing blanks: from position 120 (never looked at) leftwards to the last
// character among positions 1 to 119 that is not a blank. False when there is none.
inline bool cutTrailingBlanks(TextField& userRecord, std::size_t& steps) {
  RESET(userRecord, kUserRecordCapacity);
  LENSET(userRecord);
  do {
    ++steps;
    BUMP(userRecord, -1);
    bool refused = flags.eos;
    CMATCH(' ', userRecord);
    if (refused && flags.equal) return false;
  } while (flags.equal);
  LENSET(userRecord);
  return true;
}

// Takes the field that ends at the record's logical length and begins after the nearest blank
// on the left of the form pointer, then ends the record just before that blank. False when no
// blank is left to find.
inline bool takeFieldFromRight(TextField& userRecord, TextField& destination,
                               std::size_t& steps) {
  do {
    ++steps;
    BUMP(userRecord, -1);
    bool refused = flags.eos;
    CMATCH(' ', userRecord);
    if (refused && !flags.equal) return false;
  } while (!flags.equal);
  BUMP(userRecord, +1);
  CLEAR(destination);
  APPEND(userRecord, destination);
  RESET(destination, 1);
  BUMP(userRecord, -2);
  LENSET(userRecord);
  return true;
}

}  // namespace detail

// As splitUserRecord (users/user_entry.h); steps is increased by one for the start and one for
// every character looked at.
inline UserRecordKind splitUserRecord(TextField& userRecord, UserEntry& entry,
                                      std::size_t& steps) {
  ++steps;
  CMATCH(';', userRecord);
  if (flags.equal) return UserRecordKind::Comment;

  if (!detail::cutTrailingBlanks(userRecord, steps)) return UserRecordKind::Unusable;
  for (TextField* destination : {&entry.sixthField, &entry.sessionTimeout, &entry.idleTimeout,
                                 &entry.address, &entry.password}) {
    if (!detail::takeFieldFromRight(userRecord, *destination, steps)) {
      return UserRecordKind::Unusable;
    }
  }
  RESET(userRecord, 1);
  CLEAR(entry.userName);
  APPEND(userRecord, entry.userName);
  RESET(entry.userName, 1);
  return UserRecordKind::User;
}

// Everything a split leaves, as one text for comparisons and failure messages: the kind, the
// steps, the condition flags, and the record and every member with its whole buffer and its
// pointers.
inline std::string splitOutcome(UserRecordKind kind, const TextField& userRecord,
                                const UserEntry& entry, std::size_t steps) {
  std::string text;
  text += kind == UserRecordKind::User      ? "User"
          : kind == UserRecordKind::Comment ? "Comment"
                                            : "Unusable";
  text += " steps " + std::to_string(steps) + " flags ";
  text += flags.equal ? 'E' : '-';
  text += flags.eos ? 'S' : '-';
  text += flags.less ? 'L' : '-';
  text += flags.over ? 'O' : '-';
  auto field = [&text](const char* name, const TextField& value) {
    text += std::string("\n") + name + " " + std::to_string(value.formPointer()) + "," +
            std::to_string(value.logicalLength()) + " [";
    text += value.bufferView();
    text += "]";
  };
  field("record", userRecord);
  field("userName", entry.userName);
  field("password", entry.password);
  field("address", entry.address);
  field("idleTimeout", entry.idleTimeout);
  field("sessionTimeout", entry.sessionTimeout);
  field("sixthField", entry.sixthField);
  return text;
}

// Splits the record with the program's split into one entry and with the step-by-step split
// into the other, each from the given flags; returns what differs, empty when nothing does.
// The record is not changed; each entry keeps what its split left, as in a pass.
inline std::string splitDifference(const TextField& record, UserEntry& scanned,
                                   UserEntry& stepped, ConditionFlags before) {
  TextField scannedRecord = record;
  std::size_t scannedSteps = 0;
  flags = before;
  UserRecordKind scannedKind = dialmate::splitUserRecord(scannedRecord, scanned, scannedSteps);
  std::string scan = splitOutcome(scannedKind, scannedRecord, scanned, scannedSteps);

  TextField steppedRecord = record;
  std::size_t steppedSteps = 0;
  flags = before;
  UserRecordKind steppedKind = reference::splitUserRecord(steppedRecord, stepped, steppedSteps);
  std::string step = splitOutcome(steppedKind, steppedRecord, stepped, steppedSteps);
  if (scan == step) return {};
  return "scanning:\n" + scan + "\nstep by step:\n" + step;
}

}  // namespace dialmate::reference

#endif  // DIALMATE_TESTS_REFERENCE_USER_SPLIT_REFERENCE_H_
