// The IPAD billing line of an accounting entry, as the bytes that one WRITE of it puts into the
// billing log (its CR LF included).
//
// A connect line for a status that MATCHes "Start" (compared over the shorter length, so 'Sta'
// is a start too), a disconnect line for any other status, a null one included:
//   '[B] Dec  3 14:22:11 [SL05-ANS] [joe] Connected (PPP) (Assigned IP adr 10.0.0.105)'
//   '[B] Dec  3 14:35:40 [SL05-ANS] [joe] Disconnected (hangup)'
// month, day, time and the terminal designation are written full width; port, user name and
// address as their active parts.
#ifndef DIALMATE_ACCOUNTING_BILLING_LINE_H_
#define DIALMATE_ACCOUNTING_BILLING_LINE_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "accounting/accounting_entry.h"
#include "text/record_file.h"
#include "text/text_field.h"

namespace dialmate {

// The bytes of one billing line, CR LF included, as a record file's WRITE of its list makes
// them.
class BillingLine {
 public:
  // Room for the longest record this system writes.
  static constexpr std::size_t kCapacity = 512;

  // Replaces the contents with the record of the WRITE list; text beyond the capacity is cut.
  void encode(std::initializer_list<WriteItem> items);
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  friend void formatBillingLine(const AccountingEntry&, const TextField&, BillingLine&);

  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

// Builds the connect or disconnect line of the entry into line: the bytes that encode() makes
// of the line's WRITE list (above), put together directly. Writes the condition flags as MATCH
// leaves them.
void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                       BillingLine& line);
// The same line put at `out`, which has room for BillingLine::kCapacity bytes (the bytes after
// the line's end may be written too); its length.
std::size_t formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                              char* out);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_BILLING_LINE_H_
