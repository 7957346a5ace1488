/*
 * Matches log bytes against the batch's lines while keeping only a position in the line looked
 * for, so the pieces may be split anywhere. feed moves to the next batch line at the LF that
 * completes one, and result reads the state without changing it.
 */
#include "accounting/billing_recovery.h"

#include <utility>

namespace dialmate {

// nextLine_ is declared before current_, so it is already in place when it is called here for the
// first line.
BatchScan::BatchScan(std::function<std::string_view()> nextLine)
    : nextLine_(std::move(nextLine)), current_(nextLine_()) {}

BatchScan::BatchScan(const std::vector<std::string_view>& lines)
    : BatchScan([&lines, next = std::size_t{0}]() mutable {
        return next < lines.size() ? lines[next++] : std::string_view();
      }) {}

void BatchScan::feed(std::string_view bytes) {
  for (char byte : bytes) {
    if (done()) return;
    if (!differs_) {
      if (matched_ < current_.size() && current_[matched_] == byte) {
        ++matched_;
      } else {
        // Stays set until the next LF, so a batch line is found only where a log line begins.
        differs_ = true;
      }
    }
    if (byte == '\n') {
      if (!differs_ && matched_ == current_.size()) {
        ++found_;
        current_ = nextLine_();
      }
      matched_ = 0;
      differs_ = false;
    }
  }
}

BatchCheck BatchScan::result() const {
  BatchCheck check;
  check.linesPresent = found_;
  // The log ends inside a line: the first part of the line looked for, cut by a crash?
  if (!done() && matched_ > 0 && !differs_) {
    // With "[B] tw" matched, the 6 bytes are skipped and "o" with its CR LF is left to append.
    check.completion = current_.substr(matched_);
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
