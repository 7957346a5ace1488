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

namespace {

// The items of a WRITE list, each put where the last one ended.
class LineWriter {
 public:
  explicit LineWriter(char* out) : out_(out), at_(out) {}
  void text(std::string_view bytes) {
    if (bytes.empty()) return;  // a null field's part may have no bytes at all to copy from
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // Full width: positions 1 to the logical length, then blanks to the capacity.
  void fullWidth(const TextField& field) {
    std::string_view leading = field.leadingPart();
    text(leading);
    const std::size_t blanks = field.capacity() - leading.size();
    std::memset(at_, ' ', blanks);
    at_ += blanks;
  }
  // Logical form: the active part.
  void logical(const TextField& field) { text(field.activePart()); }
  std::size_t length() const { return static_cast<std::size_t>(at_ - out_); }

 private:
  char* out_;
  char* at_;
};

}  // namespace

void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                       BillingLine& line) {
  MATCH(kStart, entry.status);
  // The list of either line:
  //   "[B] ", month, " ", day, " ", time, " [", terminalDesignation, LogicalOnly, port,
  //   "-ANS] ", LogicalOnly, userName, then " Connected (PPP) (Assigned IP adr ", LogicalOnly,
  //   framedAddress, ")" or " Disconnected (hangup)".
  // Its longest form, with a designation of the greatest capacity, fits the line: nothing is
  // ever cut.
  static_assert(4 + 3 + 1 + 2 + 1 + 8 + 2 + TextField::kMaxCapacity + 2 + 6 + 30 + 34 + 15 + 3 <=
                BillingLine::kCapacity);
  LineWriter out(line.bytes_.data());
  out.text("[B] ");
  out.fullWidth(entry.month);
  out.text(" ");
  out.fullWidth(entry.day);
  out.text(" ");
  out.fullWidth(entry.time);
  out.text(" [");
  out.fullWidth(terminalDesignation);
  out.logical(entry.port);
  out.text("-ANS] ");
  out.logical(entry.userName);
  if (flags.equal) {
    out.text(" Connected (PPP) (Assigned IP adr ");
    out.logical(entry.framedAddress);
    out.text(")\r\n");
  } else {
    out.text(" Disconnected (hangup)\r\n");
  }
  line.size_ = out.length();
}

}  // namespace dialmate
