// The check after a crash of which lines of a noted batch reached the billing log: a billing
// log tail of any bytes (lines of other programs, a line cut short at the end, parts of the
// batch's own lines), given whole and given piece by piece.
//
// The pieces change nothing; and the result is the one that reading the tail line by line
// gives: each log line that equals the batch line looked for takes it, any other is passed
// over, and a last line without its LF that is the first part of the line looked for counts
// once its rest is appended.
//
// Input: up to four batch lines (each given a CR LF), the piece length, then the tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/billing_recovery.h"
#include "fuzz/fuzz_support.h"

namespace dialmate {
namespace {

// The tail read line by line.
BatchCheck expectedCheck(const std::vector<std::string_view>& lines, std::string_view tail) {
  std::size_t next = 0;
  while (next < lines.size() && !tail.empty()) {
    std::size_t lineFeed = tail.find('\n');
    if (lineFeed == std::string_view::npos) {
      // The log ends inside a line.
      BatchCheck check;
      check.linesPresent = next;
      if (lines[next].substr(0, tail.size()) == tail) {
        check.completion = lines[next].substr(tail.size());
        ++check.linesPresent;
      }
      return check;
    }
    if (tail.substr(0, lineFeed + 1) == lines[next]) ++next;
    tail.remove_prefix(lineFeed + 1);
  }
  return BatchCheck{next, {}};
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  std::vector<std::string> owned;
  int count = input.byte() % 5;
  for (int i = 0; i < count; ++i) {
    // A billing line holds no LF of its own and ends with CR LF.
    std::string line(input.piece(24));
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    owned.push_back(line + "\r\n");
  }
  std::vector<std::string_view> lines(owned.begin(), owned.end());
  std::size_t pieceLength = input.byte() % 16 + 1;
  std::string_view tail = input.rest();

  BatchCheck whole = checkBatch(lines, tail);
  BatchScan scan(lines);
  for (std::size_t at = 0; at < tail.size(); at += pieceLength) {
    scan.feed(tail.substr(at, pieceLength));
  }
  BatchCheck pieces = scan.result();
  BatchCheck expected = expectedCheck(lines, tail);

  FUZZ_CHECK(whole.linesPresent <= lines.size());
  FUZZ_CHECK(pieces.linesPresent == whole.linesPresent);
  FUZZ_CHECK(pieces.completion == whole.completion);
  FUZZ_CHECK(whole.linesPresent == expected.linesPresent);
  FUZZ_CHECK(whole.completion == expected.completion);
  if (!whole.completion.empty()) {
    // What is appended finishes the line looked for, and with it its CR LF.
    const std::string_view cut = lines[whole.linesPresent - 1];
    FUZZ_CHECK(cut.size() > whole.completion.size());
    FUZZ_CHECK(cut.substr(cut.size() - whole.completion.size()) == whole.completion);
    FUZZ_CHECK(whole.completion.back() == '\n');
  }
  return 0;
}
