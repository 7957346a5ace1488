// After a crash or a failed append: which lines of a noted batch reached the billing log.
//
// The billing log is shared: other programs may have appended lines before, between and after
// the batch's lines, and a crash in the middle of an append may have left the first part of
// one of its lines at the very end. This is the deciding core; it does no I/O.
#ifndef DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_
#define DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace dialmate {

struct BatchCheck {
  // How many of the batch's lines, from its first, are in the billing log (a line whose first
  // part ends the log counts once `completion` is appended).
  std::size_t linesPresent = 0;
  // What to append to finish a line that a crash cut short at the end of the log; empty when
  // no line was cut.
  std::string_view completion;
};

// lines: the batch's lines in order, each with its CR LF. tail: the billing log from where the
// batch was to begin to its end. Lines are looked for in order; lines of other programs in
// between are passed over.
BatchCheck checkBatch(const std::vector<std::string_view>& lines, std::string_view tail);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_
