/*
 * Checks that a progress record survives encoding and decoding, that damaged lines decode to
 * nothing, and that a fingerprint depends only on a file's first bytes.
 */
#include "accounting/progress_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialmate {
namespace {

TEST(ProgressRecordTest, ALineReadsBackAsWrittenAndAnythingElseIsNoRecord) {
  ProgressRecord record;
  record.workFile = {2049, 1234567};
  record.fingerprint = fingerprintOf("Tue Dec 22 15:30:44 2026\n\tUser-Name = \"a\"\n");
  record.consumed = 4096;
  record.batchEnd = 9000;
  record.billingStart = 77;
  record.batchLength = 1500;
  const std::string line = encodeProgress(record);
  EXPECT_EQ(decodeProgress(line), record);
  // The second text lacks only its LF: a line torn just before its end must not pass as whole.
  for (const std::string& broken : std::vector<std::string>{std::string(), line.substr(0, line.size() - 1), line.substr(0, line.size() / 2) + "\n",
        "dialmate-progress-1 1 2 3\n", "something else entirely\n", line + "x\n"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(decodeProgress(broken).has_value());
  }
  // The fingerprint covers the first bytes only: later appends do not change it.
  std::string first(300, 'a');
  // With 300 bytes, "more" falls beyond the 256 covered.
  EXPECT_EQ(fingerprintOf(first), fingerprintOf(first + "more"));
  // Both cover 256 bytes, so only the hash differs.
  EXPECT_NE(fingerprintOf(first), fingerprintOf("b" + first));
}

}  // namespace
}  // namespace dialmate
