#include "text/replacement_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_file_system.h"
#include "platform/posix_file_system.h"
#include "tests/support/temporary_site.h"

namespace dialmate {
namespace {

// New contents of several MiB, gathered and written in pieces with their writeback started on
// the way, put in place whole on the real disk; a failure before the rename leaves the target
// and the pending new file, which the discard then removes.
TEST(ReplacementFile, ManyMegabytesGoInPlaceWholeAndAFailureLeavesTheTarget) {
  testing_support::TemporarySite site;
  PosixFileSystem host;
  FaultFileSystem faults(host);
  site.write("users", "old\r\n");
  const std::string target = (site / "users").string();

  std::string bytes;
  for (int i = 0; bytes.size() < 3 * ReplacementFile::kWritebackStep + 12345; ++i) {
    bytes += "user" + std::to_string(i) + "\tPassword = \"secret\"\r\n";
  }
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "rename refused" : "put in place");
    ReplacementFile replacement(faults);
    std::unique_ptr<File> old;
    ASSERT_EQ(replacement.begin(target, &old), 0);
    ASSERT_NE(old, nullptr);
    std::uint64_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); piece = (piece + 1) % 3) {
      // Pieces that fit the gathering buffer, and one now and then that does not.
      std::size_t length = piece == 2 ? ReplacementFile::kBufferSize + 1 : 1000;
      std::string_view part = std::string_view(bytes).substr(at, length);
      int code = 0;
      if (char* room = replacement.room(at, part.size(), &code)) {
        part.copy(room, part.size());
      } else {
        ASSERT_EQ(code, 0);
        ASSERT_EQ(replacement.write(at, part), 0);
      }
      at += part.size();
    }
    EXPECT_EQ(site.read("users"), "old\r\n");  // untouched until the commit
    if (fail) faults.failCall(FaultCall::Rename, 1, EIO);
    std::unique_ptr<File> placed;
    std::optional<std::uint64_t> digest;
    int code = replacement.commit(at, &placed, &digest);
    faults.clearFault();
    if (fail) {
      EXPECT_EQ(code, EIO);
      EXPECT_TRUE(replacement.pending());
      EXPECT_EQ(site.read("users"), "old\r\n");
      replacement.discard();
      EXPECT_EQ(site.entries(), std::vector<std::string>{"users"});
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(replacement.pending());
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(site.read("users"), bytes);
    EXPECT_FALSE(digest) << "pieces written apart from the buffer leave the digest unknown";
    EXPECT_EQ(site.entries(), std::vector<std::string>{"users"});
  }
}

}  // namespace
}  // namespace dialmate
