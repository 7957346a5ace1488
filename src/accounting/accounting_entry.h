// One accounting record of the RADIUS detail log, and the reading of it record by record.
//
// A detail log record is a date line ('Tue Dec  3 14:03:21 1996'), attribute lines (a TAB, the
// name, ' = ', the value; after TAB expansion eight blanks in front) and an empty line that
// closes it. Three attributes are used, in this order: User-Name, Acct-Status-Type and the
// address (Framed-Address, or Framed-IP-Address as today's servers call it). Each search ends
// at the empty line that closes the record: a record without User-Name or Acct-Status-Type
// gives no entry (the parser says which it lacks, so that the record is kept aside), one
// without an address gives an entry with a null address and port "00".
//
// AccountingEntryParser is the deciding core: it does no I/O. The caller reads each record of
// the log into a field of capacity 80 and hands it to take(), which says what the record did.
#ifndef DIALMATE_ACCOUNTING_ACCOUNTING_ENTRY_H_
#define DIALMATE_ACCOUNTING_ACCOUNTING_ENTRY_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cassert>
#include <cstring>
#include <string_view>

#include "text/text_field.h"

namespace dialmate {

struct AccountingEntry {
  TextField month{3};           // 'Dec'
  TextField day{2};             // ' 3' or '10'
  TextField time{8};            // '14:03:21'
  TextField userName{30};       // '[jsmith]'
  TextField status{5};          // 'Start', 'Stop', ...
  TextField framedAddress{15};  // '192.168.1.105', cut at its first blank; null when absent
  TextField port{2};            // two digits from the address's last part, e.g. '05'
};

// A record's characters: `blanks` blanks (those of a leading TAB, or none), then `text`.
struct RecordChars {
  std::size_t blanks;
  std::string_view text;
  std::size_t size() const { return blanks + text.size(); }
  unsigned char at(std::size_t i) const {
    return i < blanks ? ' ' : static_cast<unsigned char>(text[i - blanks]);
  }
};

// The eight characters of text from `from` on, as one word read from memory holds them.
constexpr std::uint64_t wordAfter(std::string_view text, std::size_t from) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < sizeof word; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(text[from + i])} << 8 * i;
  }
  return word;
}

class AccountingEntryParser {
 public:
  // The capacity of the field that each record is read into.
  static constexpr int kRecordCapacity = 80;

  enum class Outcome {
    Continue,       // nothing to act on yet
    RecordStarted,  // the record was a date line: an accounting record begins with it
    UserNameKnown,  // entry.userName was just filled: the caller shows it
    EntryComplete,  // entry holds one complete accounting record
    NoUserName,     // the record closed without a User-Name line: no entry
    NoStatus,       // the record closed without an Acct-Status-Type line: no entry
  };

  // Takes the next record of the log (a null field for an empty record). Fills the members of
  // entry as the record's parts are found; the members of an unfinished record stay as they
  // were left and are overwritten by the next one. Writes the condition flags as the field
  // operations of its rules leave them (accounting_entry.cc).
  Outcome take(const TextField& record, AccountingEntry& entry);
  // The same for a record given as its characters, as a field of kRecordCapacity would hold
  // them: `blanks` blanks (those of a leading TAB, or none), then `text`; both empty for an
  // empty record. Lets a reader take records without reading them into a field. Inlined into
  // the reading loop, so that the outcome's test there is the state's own; the members are
  // filled out of line.
  [[gnu::always_inline]] Outcome take(std::size_t blanks, std::string_view text,
                                      AccountingEntry& entry);

  // take() for a record that it passes over: between records an attribute line (a TAB's
  // blanks, then characters) or an empty one; within a record an attribute line whose first
  // eight characters after the blanks are not those of the line sought (for the address,
  // neither line's). Leaves the condition flags as take() leaves them and nothing else; false
  // where take() must decide. Inlined into the reading loop: most records of a detail log are
  // passed over.
  [[gnu::always_inline]] bool passesOver(std::size_t blanks, std::string_view text) const {
    if (seeking_ == Seeking::DateLine) {
      if (blanks == kTabBlanks) {
        flags = {true, false, false, flags.over};
        return true;
      }
      if (blanks == 0 && text.empty()) {  // a null record: MATCH finds no operand
        flags = {false, true, false, flags.over};
        return true;
      }
      return false;
    }
    if (blanks != kTabBlanks || text.size() < sizeof(std::uint64_t)) return false;
    std::uint64_t word;
    std::memcpy(&word, text.data(), sizeof word);
    const std::uint64_t sought = seeking_ == Seeking::UserLine     ? kUserWord
                                 : seeking_ == Seeking::StatusLine ? kStatusWord
                                                                   : kFramedIpAddressWord;
    if (word == sought || (seeking_ == Seeking::AddressLine && word == kFramedAddressWord)) {
      return false;
    }
    // MATCH's Less: the first character that differs is the lower.
    const int shift = std::countr_zero(word ^ sought) & ~7;
    flags = {false, false, (word >> shift & 0xFF) < (sought >> shift & 0xFF), flags.over};
    return true;
  }

  // The line starts of the three attributes, the blanks of a TAB in front.
  static constexpr std::string_view kUserLine = "        User-Name = ";
  static constexpr std::string_view kStatusLine = "        Acct-Status-Type = ";
  static constexpr std::string_view kFramedAddressLine = "        Framed-Address = ";
  static constexpr std::string_view kFramedIpAddressLine = "        Framed-IP-Address = ";
  static constexpr std::size_t kTabBlanks = 8;

  // Forgets an unfinished record: the next record taken is sought as a date line. Used at end
  // of file, where what was gathered for an unfinished record is dropped.
  void restart() { seeking_ = Seeking::DateLine; }

  // True between records: nothing gathered that a later record could complete.
  bool betweenRecords() const { return seeking_ == Seeking::DateLine; }

 private:
  enum class Seeking { DateLine, UserLine, StatusLine, AddressLine };

  // The eight characters after the blanks of each line start, as one word read from memory.
  static constexpr std::uint64_t kUserWord = wordAfter(kUserLine, kTabBlanks);
  static constexpr std::uint64_t kStatusWord = wordAfter(kStatusLine, kTabBlanks);
  static constexpr std::uint64_t kFramedAddressWord = wordAfter(kFramedAddressLine, kTabBlanks);
  static constexpr std::uint64_t kFramedIpAddressWord =
      wordAfter(kFramedIpAddressLine, kTabBlanks);

  static void setFlags(bool equal, bool eos, bool less) {
    flags.equal = equal;
    flags.eos = eos;
    flags.less = less;
  }
  static bool startsWith(const RecordChars& record, std::string_view lineStart);
  // The steps of the records that fill members, out of line (accounting_entry.cc): most records
  // are passed over, and their path then costs no saving of registers. The record comes as its
  // parts, in registers.
  [[gnu::noinline]] static void takeDate(std::size_t blanks, std::string_view text,
                                         AccountingEntry& entry);
  [[gnu::noinline]] static void takeUserName(std::size_t blanks, std::string_view text,
                                             AccountingEntry& entry);
  [[gnu::noinline]] static void takeStatus(std::size_t blanks, std::string_view text,
                                           AccountingEntry& entry);
  [[gnu::noinline]] static void takeAddress(std::size_t blanks, std::string_view text,
                                            std::size_t from, AccountingEntry& entry);
  static void finishAddress(AccountingEntry& entry);
  static void closeWithoutAddress(AccountingEntry& entry);

  Seeking seeking_ = Seeking::DateLine;
};

// MATCH of a line start against a record that is not null: Equal when they agree over the
// shorter length, Less when the record is the lower (or, agreeing, the shorter). Flags: as
// MATCH sets them.
[[gnu::always_inline]] inline bool AccountingEntryParser::startsWith(const RecordChars& record,
                                                                    std::string_view lineStart) {
  const std::size_t size = record.size();
  const std::size_t n = size < lineStart.size() ? size : lineStart.size();
  // The record's blanks meet those that every line start begins with; the rest is its text.
  assert(record.blanks <= kTabBlanks);
  std::size_t i = record.blanks < n ? record.blanks : n;
  const char* text = record.text.data();
  auto differ = [&](std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at - record.blanks]);
    const auto p = static_cast<unsigned char>(lineStart[at]);
    setFlags(false, false, c < p);
    return false;
  };
  // Eight characters at a time; in the first eight that differ, the lowest differing byte of
  // the words is the first differing character.
  static_assert(std::endian::native == std::endian::little);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t c;
    std::uint64_t p;
    std::memcpy(&c, text + (i - record.blanks), sizeof c);
    std::memcpy(&p, lineStart.data() + i, sizeof p);
    if (c != p) return differ(i + static_cast<std::size_t>(std::countr_zero(c ^ p)) / 8);
  }
  // The last characters as the eight that end them, when the text holds those eight: the
  // characters before the first of them agree already.
  if (i < n && n >= record.blanks + 8) {
    i = n - 8;
    std::uint64_t c;
    std::uint64_t p;
    std::memcpy(&c, text + (i - record.blanks), sizeof c);
    std::memcpy(&p, lineStart.data() + i, sizeof p);
    if (c != p) return differ(i + static_cast<std::size_t>(std::countr_zero(c ^ p)) / 8);
    i = n;
  }
  for (; i < n; ++i) {
    if (text[i - record.blanks] != lineStart[i]) return differ(i);
  }
  setFlags(true, false, lineStart.size() > size);
  return true;
}

inline AccountingEntryParser::Outcome AccountingEntryParser::take(std::size_t blanks,
                                                                  std::string_view text,
                                                                  AccountingEntry& entry) {
  const RecordChars record{blanks, text};
  if (record.size() == 0) {
    // A null record: CMATCH and MATCH find no operand. The empty line closes the record.
    setFlags(false, true, false);
    const Seeking was = seeking_;
    seeking_ = Seeking::DateLine;
    if (was == Seeking::DateLine) return Outcome::Continue;
    if (was == Seeking::UserLine) return Outcome::NoUserName;
    if (was == Seeking::StatusLine) return Outcome::NoStatus;
    // The record closed without an address: its line still goes out, with no address.
    closeWithoutAddress(entry);
    flags.eos = false;
    return Outcome::EntryComplete;
  }
  switch (seeking_) {
    case Seeking::DateLine: {
      const unsigned char first = record.at(0);
      setFlags(first == ' ', false, first < ' ');
      if (first == ' ') return Outcome::Continue;  // an attribute line
      takeDate(blanks, text, entry);
      seeking_ = Seeking::UserLine;
      return Outcome::RecordStarted;
    }
    case Seeking::UserLine:
      if (!startsWith(record, kUserLine)) return Outcome::Continue;
      takeUserName(blanks, text, entry);
      seeking_ = Seeking::StatusLine;
      return Outcome::UserNameKnown;

    case Seeking::StatusLine:
      if (!startsWith(record, kStatusLine)) return Outcome::Continue;
      takeStatus(blanks, text, entry);
      seeking_ = Seeking::AddressLine;
      return Outcome::Continue;

    case Seeking::AddressLine:
      if (startsWith(record, kFramedAddressLine)) {
        takeAddress(blanks, text, kFramedAddressLine.size(), entry);
      } else if (startsWith(record, kFramedIpAddressLine)) {
        takeAddress(blanks, text, kFramedIpAddressLine.size(), entry);
      } else {
        return Outcome::Continue;
      }
      seeking_ = Seeking::DateLine;
      return Outcome::EntryComplete;
  }
  return Outcome::Continue;
}

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_ACCOUNTING_ENTRY_H_
