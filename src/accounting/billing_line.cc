#include "accounting/billing_line.h"

#include <algorithm>
#include <cstring>

namespace dialmate {

namespace {
const TextField kStart = TextField::constant("Start");
}  // namespace

void RecordBytes::put(std::string_view text) {
  std::size_t count = std::min(text.size(), kCapacity - size_);
  if (count == 0) return;  // an empty view may have no data at all
  std::memcpy(bytes_.data() + size_, text.data(), count);
  size_ += count;
}

void RecordBytes::putBlanks(std::size_t count) {
  count = std::min(count, kCapacity - size_);
  std::memset(bytes_.data() + size_, ' ', count);
  size_ += count;
}

void RecordBytes::encode(std::initializer_list<WriteItem> items) {
  size_ = 0;
  bool logical = false;
  for (const WriteItem& item : items) {
    if (item.isLogicalOnly()) {
      logical = true;
    } else if (const TextField* field = item.field()) {
      if (logical) {
        put(field->activePart());
      } else {
        std::string_view leading = field->leadingPart();
        put(leading);
        putBlanks(field->capacity() - leading.size());
      }
    } else {
      put(item.text());
    }
  }
  put("\r\n");
}

void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                       RecordBytes& line) {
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
