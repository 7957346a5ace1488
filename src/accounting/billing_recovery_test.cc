/*
 * Runs a table of billing log tails against one batch of three lines, checking how many lines
 * count as present and what text would finish a cut one. Each tail is judged whole by checkBatch
 * and again byte by byte by a BatchScan, and both must agree with the table.
 */
#include "accounting/billing_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialmate {
namespace {

struct RecoveryCase {
  const char* name;
  std::string tail;
  std::size_t linesPresent;
  std::string completion;
};

TEST(BillingRecoveryTest, FindsWhichLinesOfABatchReachedTheBillingLog) {
  // The views refer to string literals, so they outlive every scan. With the tail cut after "[B]
  // tw", the second line already counts as present and "o\r\n" is its completion.
  const std::vector<std::string_view> batch = {"[B] one\r\n", "[B] two\r\n", "[B] three\r\n"};
  const std::vector<RecoveryCase> cases = {
      {"nothing arrived", "", 0, ""},
      {"only the closing 0x1A that the batch was to overwrite", "\x1A", 0, ""},
      {"all arrived", "[B] one\r\n[B] two\r\n[B] three\r\n", 3, ""},
      {"others' lines before, between and after", "ipad a\r\n[B] one\r\nipad b\r\n[B] two\r\n[B] three\r\nipad c\r\n", 3, ""},
      {"the first two, then a crash", "[B] one\r\n[B] two\r\n", 2, ""},
      {"a line cut at the end is finished", "[B] one\r\n[B] tw", 2, "o\r\n"},
      {"a line cut before its LF", "[B] one\r\n[B] two\r", 2, "\n"},
      {"a cut line that others wrote after is left", "[B] one\r\n[B] twipad b\r\n", 1, ""},
      {"another program's unfinished line at the end is not ours", "[B] one\r\nipad", 1, ""},
      {"an equal line of another program before ours counts in order", "[B] two\r\n[B] one\r\n", 1, ""},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    BatchCheck check = checkBatch(batch, c.tail);
    EXPECT_EQ(check.linesPresent, c.linesPresent);
    EXPECT_EQ(check.completion, c.completion);
    // The same tail read in the smallest pieces: a line split across pieces is still one line.
    BatchScan scan(batch);
    // Each view covers only the loop's copy of one byte, so a scan may not hold it after feed
    // returns.
    for (char byte : c.tail) scan.feed(std::string_view(&byte, 1));
    BatchCheck pieces = scan.result();
    EXPECT_EQ(pieces.linesPresent, c.linesPresent) << "a byte at a time";
    EXPECT_EQ(pieces.completion, c.completion) << "a byte at a time";
  }
}

}  // namespace
}  // namespace dialmate
