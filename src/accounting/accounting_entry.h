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
  // empty record. Lets a reader take records without reading them into a field.
  Outcome take(std::size_t blanks, std::string_view text, AccountingEntry& entry);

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

  Seeking seeking_ = Seeking::DateLine;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_ACCOUNTING_ENTRY_H_
