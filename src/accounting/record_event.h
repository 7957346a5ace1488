// What tells apart the events that detail records bill (README, "Retransmissions"): a record's
// Acct-Status-Type with its Acct-Unique-Session-Id, which the stock `acct_unique` policy makes
// from what names the session on its NAS; for an Interim-Update its Acct-Session-Time too (each
// update of a session is an event of its own). A NAS that sends a request again, with a new
// Acct-Delay-Time, gives the same event; so does one that sends it to another server. A record
// without Acct-Unique-Session-Id or Acct-Status-Type has no event, and is billed as always.
// This is the deciding core; it does no I/O.
#ifndef DIALMATE_ACCOUNTING_RECORD_EVENT_H_
#define DIALMATE_ACCOUNTING_RECORD_EVENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dialmate {

struct RecordEvent {
  bool known = false;         // the record names its event
  std::uint64_t digest = 0;   // of the event
  std::int64_t seconds = 0;   // its date line, read as UTC (0 when it cannot be read, or the
                              // record names no event)
  bool whole = false;         // the bytes held the line that ends the record
  std::size_t length = 0;     // the record's bytes, up to that line (included)
};

// The event of the record whose bytes start `record` (its date line first); what follows the
// line that ends it (an empty one) is not looked at. Attribute lines are found with any blanks
// or TABs in front, as the detail log writes them.
RecordEvent recordEventOf(std::string_view record);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_RECORD_EVENT_H_
