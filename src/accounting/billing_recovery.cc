#include "accounting/billing_recovery.h"

namespace dialmate {

BatchCheck checkBatch(const std::vector<std::string_view>& lines, std::string_view tail) {
  BatchCheck check;
  std::size_t next = 0;  // the batch line looked for
  while (!tail.empty() && next < lines.size()) {
    std::size_t end = tail.find('\n');
    if (end == std::string_view::npos) {
      // The log ends inside a line: the first part of the line looked for, cut by a crash?
      if (lines[next].substr(0, tail.size()) == tail) {
        check.completion = lines[next].substr(tail.size());
        ++next;
      }
      break;
    }
    std::string_view line = tail.substr(0, end + 1);
    tail.remove_prefix(end + 1);
    if (line == lines[next]) ++next;
  }
  check.linesPresent = next;
  return check;
}

}  // namespace dialmate
