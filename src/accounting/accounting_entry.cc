#include "accounting/accounting_entry.h"

namespace dialmate {

namespace {

const TextField kUserLine = TextField::constant("        User-Name = ");
const TextField kStatusLine = TextField::constant("        Acct-Status-Type = ");
const TextField kFramedAddressLine = TextField::constant("        Framed-Address = ");
const TextField kFramedIpAddressLine = TextField::constant("        Framed-IP-Address = ");
const TextField kQuoteToBracket = TextField::constant("\"]");
const TextField kZero = TextField::constant("0");
const TextField kNoPort = TextField::constant("00");

// A digit field counts as blank when it holds a blank, and also when the address ran out
// before it (a last "." near the end of the 15-character value), so that the port is always
// two characters.
bool isBlank(const TextField& digit) {
  CMATCH(' ', digit);
  return flags.equal || flags.eos;
}

}  // namespace

AccountingEntryParser::Outcome AccountingEntryParser::take(const TextField& record,
                                                     AccountingEntry& entry) {
  switch (seeking_) {
    case Seeking::DateLine:
      CMATCH(' ', record);
      if (flags.equal || flags.eos) return Outcome::Continue;  // an attribute or empty line
      takeDate(record, entry);
      seeking_ = Seeking::UserLine;
      return Outcome::Continue;

    case Seeking::UserLine:
      MATCH(kUserLine, record);
      if (flags.eos) {  // the empty line: a record without a user gives nothing
        seeking_ = Seeking::DateLine;
        return Outcome::Continue;
      }
      if (!flags.equal) return Outcome::Continue;
      takeUserName(record, entry);
      seeking_ = Seeking::StatusLine;
      return Outcome::UserNameKnown;

    case Seeking::StatusLine:
      MATCH(kStatusLine, record);
      if (flags.eos) {  // a record without a status gives nothing
        seeking_ = Seeking::DateLine;
        return Outcome::Continue;
      }
      if (!flags.equal) return Outcome::Continue;
      UNPACK(record, {&statusPrefix_, &entry.status});
      seeking_ = Seeking::AddressLine;
      return Outcome::Continue;

    case Seeking::AddressLine:
      MATCH(kFramedAddressLine, record);
      if (flags.eos) {
        // The record closed without an address: its line still goes out, with no address.
        CLEAR(entry.framedAddress);
        MOVE(kNoPort, entry.port);
        seeking_ = Seeking::DateLine;
        return Outcome::EntryComplete;
      }
      if (flags.equal) {
        takeAddress(record, framedAddressPrefix_, entry);
      } else {
        MATCH(kFramedIpAddressLine, record);
        if (!flags.equal) return Outcome::Continue;
        takeAddress(record, framedIpAddressPrefix_, entry);
      }
      seeking_ = Seeking::DateLine;
      return Outcome::EntryComplete;
  }
  return Outcome::Continue;
}

void AccountingEntryParser::takeDate(const TextField& record, AccountingEntry& entry) {
  UNPACK(record, {&weekday_, &separator_, &entry.month, &separator_, &entry.day, &separator_,
                  &entry.time, &separator_, &year_});
}

void AccountingEntryParser::takeUserName(const TextField& record, AccountingEntry& entry) {
  UNPACK(record, {&userPrefix_, &entry.userName});
  // The name's opening quote becomes "[" and every other quote "]": '"jsmith"' -> '[jsmith]'.
  CMOVE('[', entry.userName);
  REPLACE(kQuoteToBracket, entry.userName);
}

void AccountingEntryParser::takeAddress(const TextField& record, TextField& prefix,
                                     AccountingEntry& entry) {
  UNPACK(record, {&prefix, &entry.framedAddress});
  derivePort(entry);
  finishAddress(entry);
}

void AccountingEntryParser::derivePort(AccountingEntry& entry) {
  TextField& address = entry.framedAddress;
  // Search back from position 14 for the last "." of the whole 15-character value; the blank
  // fill after a shorter value is part of the search, so that it finds the real last "."
  RESET(address, 15);
  LENSET(address);
  for (;;) {
    BUMP(address, -1);
    if (flags.eos) {  // back at position 1 without a ".": no dotted address, no port
      MOVE(kNoPort, entry.port);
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

  if (isBlank(digit1_)) {
    MOVE(kNoPort, entry.port);
    return;
  }
  CLEAR(entry.port);
  if (isBlank(digit2_)) {
    APPEND(kZero, entry.port);
    APPEND(digit1_, entry.port);
  } else if (isBlank(digit3_)) {
    APPEND(digit1_, entry.port);
    APPEND(digit2_, entry.port);
  } else {
    APPEND(digit2_, entry.port);
    APPEND(digit3_, entry.port);
  }
  RESET(entry.port, 1);
}

void AccountingEntryParser::finishAddress(AccountingEntry& entry) {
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

}  // namespace dialmate
