#include "accounting/billing_recovery.h"

namespace dialmate {

void BatchScan::feed(std::string_view bytes) {
  for (char byte : bytes) {
    if (done()) return;
    const std::string_view wanted = lines_[next_];
    if (!differs_) {
      if (matched_ < wanted.size() && wanted[matched_] == byte) {
        ++matched_;
      } else {
        differs_ = true;
      }
    }
    if (byte == '\n') {
      if (!differs_ && matched_ == wanted.size()) ++next_;
      matched_ = 0;
      differs_ = false;
    }
  }
}

BatchCheck BatchScan::result() const {
  BatchCheck check;
  check.linesPresent = next_;
  // The log ends inside a line: the first part of the line looked for, cut by a crash?
  if (!done() && matched_ > 0 && !differs_) {
    check.completion = lines_[next_].substr(matched_);
    ++check.linesPresent;
  }
  return check;
}

BatchCheck checkBatch(const std::vector<std::string_view>& lines, std::string_view tail) {
  BatchScan scan(lines);
  scan.feed(tail);
  return scan.result();
}

}  // namespace dialmate
