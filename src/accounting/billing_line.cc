#include "accounting/billing_line.h"

#include <cstring>
#include <string>

namespace dialmate {

namespace {
const TextField kStart = TextField::constant("Start");
}  // namespace

void BillingLine::encode(std::initializer_list<WriteItem> items) {
  std::size_t length = recordLength(items);
  if (length <= kCapacity) {
    composeRecord(items, bytes_.data());
    size_ = length;
    return;
  }
  // Longer than any line of this system: cut at the capacity.
  std::string whole(length, ' ');
  composeRecord(items, whole.data());
  std::memcpy(bytes_.data(), whole.data(), kCapacity);
  size_ = kCapacity;
}

void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                       BillingLine& line) {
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

}  // namespace dialmate
