// The billing line of a session's event in the accounting database (platform/
// accounting_database.h): a connect line for its start, a disconnect line for its stop, in the
// IPAD form that the detail log's records give (billing_line.h), with the same fields:
//   - the date and time of the event (AcctStartTime, AcctStopTime) as the program's host reads
//     it;
//   - the port: the last two digits of the number that ends NASPortId (the NAS-Port-Id, or the
//     NAS-Port that the sql module writes there), "7" giving "07";
//   - the user: UserName with the sql module's escapes undone ("=27" is "'"), then as the detail
//     log writes it and the detail path shows it: between "[" and "]", each double quote
//     after a backslash and shown as "]", cut at 30 characters;
//   - the address (the connect line only): FramedIPAddress.
// An event whose session lacks what its line needs is kept aside (text/kept_records.h): without
// a line when there is no user or no time, with its line when the port ("00") or the address
// (none) is missing. This is the deciding core; it does no I/O.
#ifndef DIALMATE_ACCOUNTING_SESSION_LINE_H_
#define DIALMATE_ACCOUNTING_SESSION_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "accounting/accounting_entry.h"
#include "platform/accounting_database.h"
#include "platform/calendar_time.h"
#include "text/text_field.h"

namespace dialmate {

enum class SessionEvent { Start, Stop };

struct SessionLine {
  std::size_t length = 0;   // the line's bytes at `out`, CR LF included; 0: no line
  std::string_view lacks;   // what is missing, for the record kept aside; empty: nothing
};

// The line of the event of the row, put at `out`, which has room for BillingLine::kCapacity
// bytes; entry is where its fields are gathered. The calendar reads the event's time.
SessionLine formatSessionLine(const SessionRow& row, SessionEvent event,
                              const TextField& terminalDesignation, const CalendarOf& calendar,
                              AccountingEntry& entry, char* out);

// The row as the file of records kept aside holds it: one line a column, in the form of a
// detail log's attribute lines, with the times as the calendar reads them and texts between
// double quotes, escaped as the detail log escapes them.
std::string sessionRecordText(const SessionRow& row, const CalendarOf& calendar);

// A text as the detail log writes a string's value, without its quotes: a backslash and a
// double quote after a backslash, CR, LF and TAB as \r, \n and \t, any other control byte and
// a byte that is no part of a UTF-8 character as a backslash and three octal digits.
std::string detailEscaped(std::string_view text);

// A column written by the sql module, its escapes undone: "=" and two hex digits (upper case,
// as it writes them) is that byte; anything else stays as it is.
std::string sqlUnescaped(std::string_view text);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_SESSION_LINE_H_
