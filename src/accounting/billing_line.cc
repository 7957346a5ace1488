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

// The longest run of a field that is copied as a block of fixed size.
constexpr std::size_t kBlock = 32;

// The items of a WRITE list, each put where the last one ended. A field's characters are
// copied as one block of kBlock bytes from its buffer (which holds kMaxCapacity bytes whatever
// its capacity), the bytes past the item's end written over by the next one: the line's
// output has room for a block after its longest form.
class LineWriter {
 public:
  explicit LineWriter(char* out) : out_(out), at_(out) {}
  template <std::size_t N>
  void text(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  // Full width: positions 1 to the logical length, then blanks to the capacity.
  void fullWidth(const TextField& field) {
    const std::size_t capacity = field.capacity();
    const std::size_t shown = field.leadingPart().size();
    const char* from = field.bufferView().data();
    if (capacity <= kBlock) {
      std::memcpy(at_, from, kBlock);
      for (std::size_t i = shown; i < capacity; ++i) at_[i] = ' ';
    } else {
      std::memcpy(at_, from, shown);
      std::memset(at_ + shown, ' ', capacity - shown);
    }
    at_ += capacity;
  }
  // Logical form: the active part.
  void logical(const TextField& field) {
    if (field.isNull()) return;  // a null field's part may have no bytes at all to copy from
    const std::string_view part = field.activePart();
    if (field.formPointer() - 1 + kBlock <= TextField::kMaxCapacity) {
      std::memcpy(at_, part.data(), kBlock);
    } else {
      std::memcpy(at_, part.data(), part.size());
    }
    at_ += part.size();
  }
  std::size_t length() const { return static_cast<std::size_t>(at_ - out_); }

 private:
  char* out_;
  char* at_;
};

}  // namespace

void formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                       BillingLine& line) {
  line.size_ = formatBillingLine(entry, terminalDesignation, line.bytes_.data());
}

std::size_t formatBillingLine(const AccountingEntry& entry, const TextField& terminalDesignation,
                              char* out) {
  MATCH(kStart, entry.status);
  // The list of either line:
  //   "[B] ", month, " ", day, " ", time, " [", terminalDesignation, LogicalOnly, port,
  //   "-ANS] ", LogicalOnly, userName, then " Connected (PPP) (Assigned IP adr ", LogicalOnly,
  //   framedAddress, ")" or " Disconnected (hangup)".
  // Its longest form, with a designation of the greatest capacity, fits the line with a block
  // after it: nothing is ever cut.
  static_assert(4 + 3 + 1 + 2 + 1 + 8 + 2 + TextField::kMaxCapacity + 2 + 6 + 30 + 34 + 15 + 3 +
                    kBlock <=
                BillingLine::kCapacity);
  LineWriter line(out);
  line.text("[B] ");
  line.fullWidth(entry.month);
  line.text(" ");
  line.fullWidth(entry.day);
  line.text(" ");
  line.fullWidth(entry.time);
  line.text(" [");
  line.fullWidth(terminalDesignation);
  line.logical(entry.port);
  line.text("-ANS] ");
  line.logical(entry.userName);
  if (flags.equal) {
    line.text(" Connected (PPP) (Assigned IP adr ");
    line.logical(entry.framedAddress);
    line.text(")\r\n");
  } else {
    line.text(" Disconnected (hangup)\r\n");
  }
  return line.length();
}

}  // namespace dialmate
