// After a crash or a failed append: which lines of a noted batch reached the billing log.
//
// The billing log is shared: other programs may have appended lines before, between and after
// the batch's lines, and a crash in the middle of an append may have left the first part of
// one of its lines at the very end. This is the deciding core; it does no I/O.
#ifndef DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_
#define DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_

#include <cstddef>
#include <functional>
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

// The same check over a tail given piece by piece, in order, so that a long billing log is never
// held whole (a batch noted against a shorter file than the one found later is looked for from
// near the start of the billing log); and over lines given one at a time, so that a long batch
// is never held whole either.
class BatchScan {
 public:
  // nextLine gives the batch's lines in order, each with its CR LF, and an empty view after the
  // last; each view stays valid until the next call. It is asked for the first line here, and
  // for each next one once the one before it is found.
  explicit BatchScan(std::function<std::string_view()> nextLine);
  // The lines of a batch held whole; they must outlive the scan.
  explicit BatchScan(const std::vector<std::string_view>& lines);

  void feed(std::string_view bytes);
  // All the lines were found: the rest of the tail changes nothing.
  bool done() const { return current_.empty(); }
  // The check for the tail fed so far, taken as the end of the billing log. The completion
  // points into the last line that nextLine gave.
  BatchCheck result() const;

 private:
  std::function<std::string_view()> nextLine_;
  std::string_view current_;  // the batch line looked for; empty once all were found
  std::size_t found_ = 0;     // the lines found before it
  std::size_t matched_ = 0;   // bytes of the current log line, all equal to its start so far
  bool differs_ = false;      // the current log line is not the one looked for
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_BILLING_RECOVERY_H_
