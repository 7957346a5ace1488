// The reading of accounting records into entries, and the billing line of an entry, as the
// program first made them: step by step with the field operations, and by the line's WRITE
// list. Kept for the tests and fuzz targets only, as the reference that the program's direct
// parser and line must equal in everything they leave: the outcome of every record, every
// member's buffer and pointers, the state between records, the line's bytes and the condition
// flags.
#ifndef DIALMATE_TESTS_REFERENCE_ACCOUNTING_ENTRY_REFERENCE_H_
#define DIALMATE_TESTS_REFERENCE_ACCOUNTING_ENTRY_REFERENCE_H_

#include <string>

#include "accounting/accounting_entry.h"
#include "accounting/accounting_pass.h"
#include "accounting/billing_line.h"
#include "text/text_field.h"

namespace dialmate::reference {

class AccountingEntryParser {
 public:
  using Outcome = dialmate::AccountingEntryParser::Outcome;

  Outcome take(const TextField& record, AccountingEntry& entry);
  void restart() { seeking_ = Seeking::DateLine; }
  bool betweenRecords() const { return seeking_ == Seeking::DateLine; }

 private:
  enum class Seeking { DateLine, UserLine, StatusLine, AddressLine };

  void takeDate(const TextField& record, AccountingEntry& entry);
  void takeUserName(const TextField& record, AccountingEntry& entry);
  void takeAddress(const TextField& record, TextField& prefix, AccountingEntry& entry);
  void finishAddress(AccountingEntry& entry);
  void derivePort(AccountingEntry& entry);

  Seeking seeking_ = Seeking::DateLine;

  TextField weekday_{3};
  TextField separator_{1};
  TextField year_{4};
  TextField userPrefix_{20};
  TextField statusPrefix_{27};
  TextField framedAddressPrefix_{25};
  TextField framedIpAddressPrefix_{28};
  TextField octet_{3};
  TextField digit1_{1};
  TextField digit2_{1};
  TextField digit3_{1};
};

namespace detail {

inline const TextField kUserLine = TextField::constant("        User-Name = ");
inline const TextField kStatusLine = TextField::constant("        Acct-Status-Type = ");
inline const TextField kFramedAddressLine = TextField::constant("        Framed-Address = ");
inline const TextField kFramedIpAddressLine = TextField::constant("        Framed-IP-Address = ");
inline const TextField kQuoteToBracket = TextField::constant("\"]");
inline const TextField kZero = TextField::constant("0");
inline const TextField kNoPort = TextField::constant("00");

// A digit field counts as blank when it holds a blank, and also when the address ran out
// before it (a last "." near the end of the 15-character value), so that the port is always
// two characters.
inline bool isBlank(const TextField& digit) {
  CMATCH(' ', digit);
  return flags.equal || flags.eos;
}

}  // namespace detail

inline AccountingEntryParser::Outcome AccountingEntryParser::take(const TextField& record,
                                                                  AccountingEntry& entry) {
  switch (seeking_) {
    case Seeking::DateLine:
      CMATCH(' ', record);
      if (flags.equal || flags.eos) return Outcome::Continue;  // an attribute or empty line
      takeDate(record, entry);
      seeking_ = Seeking::UserLine;
      return Outcome::RecordStarted;

    case Seeking::UserLine:
      MATCH(detail::kUserLine, record);
      if (flags.eos) {  // the empty line: a record without a user gives nothing
        seeking_ = Seeking::DateLine;
        return Outcome::NoUserName;
      }
      if (!flags.equal) return Outcome::Continue;
      takeUserName(record, entry);
      seeking_ = Seeking::StatusLine;
      return Outcome::UserNameKnown;

    case Seeking::StatusLine:
      MATCH(detail::kStatusLine, record);
      if (flags.eos) {  // a record without a status gives nothing
        seeking_ = Seeking::DateLine;
        return Outcome::NoStatus;
      }
      if (!flags.equal) return Outcome::Continue;
      UNPACK(record, {&statusPrefix_, &entry.status});
      seeking_ = Seeking::AddressLine;
      return Outcome::Continue;

    case Seeking::AddressLine:
      MATCH(detail::kFramedAddressLine, record);
      if (flags.eos) {
        // The record closed without an address: its line still goes out, with no address.
        CLEAR(entry.framedAddress);
        MOVE(detail::kNoPort, entry.port);
        seeking_ = Seeking::DateLine;
        return Outcome::EntryComplete;
      }
      if (flags.equal) {
        takeAddress(record, framedAddressPrefix_, entry);
      } else {
        MATCH(detail::kFramedIpAddressLine, record);
        if (!flags.equal) return Outcome::Continue;
        takeAddress(record, framedIpAddressPrefix_, entry);
      }
      seeking_ = Seeking::DateLine;
      return Outcome::EntryComplete;
  }
  return Outcome::Continue;
}

inline void AccountingEntryParser::takeDate(const TextField& record, AccountingEntry& entry) {
  UNPACK(record, {&weekday_, &separator_, &entry.month, &separator_, &entry.day, &separator_,
                  &entry.time, &separator_, &year_});
}

inline void AccountingEntryParser::takeUserName(const TextField& record, AccountingEntry& entry) {
  UNPACK(record, {&userPrefix_, &entry.userName});
  // The name's opening quote becomes "[" and every other quote "]": '"jsmith"' -> '[jsmith]'.
  CMOVE('[', entry.userName);
  REPLACE(detail::kQuoteToBracket, entry.userName);
}

inline void AccountingEntryParser::takeAddress(const TextField& record, TextField& prefix,
                                               AccountingEntry& entry) {
  UNPACK(record, {&prefix, &entry.framedAddress});
  derivePort(entry);
  finishAddress(entry);
}

inline void AccountingEntryParser::derivePort(AccountingEntry& entry) {
  TextField& address = entry.framedAddress;
  // Search back from position 14 for the last "." of the whole 15-character value; the blank
  // fill after a shorter value is part of the search, so that it finds the real last "."
  RESET(address, 15);
  LENSET(address);
  for (;;) {
    BUMP(address, -1);
    if (flags.eos) {  // back at position 1 without a ".": no dotted address, no port
      MOVE(detail::kNoPort, entry.port);
      return;
    }
    CMATCH('.', address);
    if (flags.equal) break;
  }
  BUMP(address, +1);
  CLEAR(octet_);
  APPEND(address, octet_);
  RESET(octet_, 1);
  UNPACK(octet_, {&digit1_, &digit2_, &digit3_});

  if (detail::isBlank(digit1_)) {
    MOVE(detail::kNoPort, entry.port);
    return;
  }
  CLEAR(entry.port);
  if (detail::isBlank(digit2_)) {
    APPEND(detail::kZero, entry.port);
    APPEND(digit1_, entry.port);
  } else if (detail::isBlank(digit3_)) {
    APPEND(digit1_, entry.port);
    APPEND(digit2_, entry.port);
  } else {
    APPEND(digit2_, entry.port);
    APPEND(digit3_, entry.port);
  }
  RESET(entry.port, 1);
}

inline void AccountingEntryParser::finishAddress(AccountingEntry& entry) {
  TextField& address = entry.framedAddress;
  RESET(address, 1);
  SCAN(' ', address);
  if (flags.equal) {
    // The value ends before its first blank; a value that begins with a blank keeps that one.
    BUMP(address, -1);
    LENSET(address);
  } else {
    RESET(address, 15);
    LENSET(address);
  }
  RESET(address, 1);
}

inline void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                              BillingLine& line) {
  static const TextField kStart = TextField::constant("Start");
  MATCH(kStart, entry.status);
  if (flags.equal) {
    line.encode({"[B] ", entry.month, " ", entry.day, " ", entry.time, " [", terminalDesignation,
                 LogicalOnly, entry.port, "-ANS] ", LogicalOnly, entry.userName,
                 " Connected (PPP) (Assigned IP adr ", LogicalOnly, entry.framedAddress, ")"});
  } else {
    line.encode({"[B] ", entry.month, " ", entry.day, " ", entry.time, " [", terminalDesignation,
                 LogicalOnly, entry.port, "-ANS] ", LogicalOnly, entry.userName,
                 " Disconnected (hangup)"});
  }
}

// Reading on until one entry is complete as the program first did it: every record read into
// the record field and taken by the parser, one tick each.
template <class Parser>
EntryResult nextAccountingEntry(DetailLogReader& reader, Parser& parser, TextField& record,
                                AccountingEntry& entry, std::uint64_t* ticks, int* hostCode) {
  for (;;) {
    DetailLogReader::Result result = reader.read(record, hostCode);
    ++*ticks;
    if (result != DetailLogReader::Result::Record) {
      parser.restart();
      return result == DetailLogReader::Result::End ? EntryResult::EndOfFile
                                                    : EntryResult::ReadFailed;
    }
    switch (parser.take(record, entry)) {
      case dialmate::AccountingEntryParser::Outcome::EntryComplete:
        return EntryResult::Complete;
      case dialmate::AccountingEntryParser::Outcome::NoUserName:
      case dialmate::AccountingEntryParser::Outcome::NoStatus:
        return EntryResult::NoLine;
      default:
        break;
    }
  }
}

// A field as text: its pointers and its whole buffer.
inline std::string describe(const TextField& field) {
  return std::to_string(field.formPointer()) + "," + std::to_string(field.logicalLength()) + "[" +
         std::string(field.bufferView()) + "]";
}

// The condition flags as text.
inline std::string describeFlags() {
  return std::string(flags.equal ? "E" : "-") + (flags.eos ? "S" : "-") + (flags.less ? "L" : "-") +
         (flags.over ? "O" : "-");
}

// Everything that a take leaves, as text: its outcome, whether it is between records, every
// member of the entry and the condition flags.
inline std::string describeTake(dialmate::AccountingEntryParser::Outcome outcome,
                                bool betweenRecords, const AccountingEntry& entry) {
  return std::to_string(static_cast<int>(outcome)) + (betweenRecords ? " between " : " within ") +
         describe(entry.month) + " " + describe(entry.day) + " " + describe(entry.time) + " " +
         describe(entry.userName) + " " + describe(entry.status) + " " +
         describe(entry.framedAddress) + " " + describe(entry.port) + " " + describeFlags();
}

}  // namespace dialmate::reference

#endif  // DIALMATE_TESTS_REFERENCE_ACCOUNTING_ENTRY_REFERENCE_H_
