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

#include <cstddef>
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

  // Forgets an unfinished record: the next record taken is sought as a date line. Used at end
  // of file, where what was gathered for an unfinished record is dropped.
  void restart() { seeking_ = Seeking::DateLine; }

  // True between records: nothing gathered that a later record could complete.
  bool betweenRecords() const { return seeking_ == Seeking::DateLine; }

 private:
  enum class Seeking { DateLine, UserLine, StatusLine, AddressLine };

  Seeking seeking_ = Seeking::DateLine;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_ACCOUNTING_ENTRY_H_
