#include "text/replacement_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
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

// Replaces the target with the text; returns the commit's code.
int replace(ReplacementFile& replacement, const std::string& target, std::string_view text) {
  std::unique_ptr<File> old;
  if (int code = replacement.begin(target, &old); code != 0) return code;
  if (int code = replacement.write(0, text); code != 0) return code;
  std::unique_ptr<File> placed;
  std::optional<std::uint64_t> digest;
  return replacement.commit(text.size(), &placed, &digest);
}

// The old file's owner, group and mode go to the new one as far as the process may give them:
// all as root; as an account of its own, the group where it is one of the group's members, and
// the mode. What it may not keep is said once for the file, naming it, not at every pass.
TEST(ReplacementFile, TheOldOwnerGroupAndModeAreKeptAsFarAsTheProcessMayAndTheRestIsSaidOnce) {
  constexpr std::uint32_t kAccount = 999;
  constexpr std::uint32_t kFreerad = 112;
  struct Case {
    const char* name;
    std::uint32_t user;
    std::uint32_t oldOwner, oldGroup;
    std::uint32_t owner, group;  // the new file's
    const char* note;
  } cases[] = {
      {"root keeps all", 0, 110, kFreerad, 110, kFreerad, ""},
      {"the account's own file", kAccount, kAccount, kFreerad, kAccount, kFreerad, ""},
      {"another owner, a group of the account's", kAccount, 0, kFreerad, kAccount, kFreerad,
       "/radius/users keeps its group and mode but not its owner (user 0) -- this program's "
       "user may not give it; the new file is user 999's."},
      {"another owner, a group not the account's", kAccount, 0, 113, kAccount, kAccount,
       "/radius/users keeps its mode but not its owner (user 0) nor its group (group 113) -- "
       "this program's user may not give them; the new file is user 999's, group 999."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.makeDirectory("/radius", 0755, c.user, c.user);
    files.putFile("/radius/users", "old\r\n", 0640);
    std::unique_ptr<File> old;
    ASSERT_EQ(files.openExisting("/radius/users", &old), 0);
    ASSERT_EQ(old->setOwner(c.oldOwner, c.oldGroup), 0);
    files.runAs(c.user, {c.user, kFreerad});
    ReplacementFile replacement(files);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(replace(replacement, "/radius/users", "new\r\n"), 0);
      EXPECT_EQ(replacement.ownershipNote(), pass == 0 ? c.note : "") << "pass " << pass;
      FileStatus status;
      ASSERT_EQ(files.status("/radius/users", false, &status), 0);
      EXPECT_EQ(status.owner, c.owner);
      EXPECT_EQ(status.group, c.group);
      EXPECT_EQ(status.mode, 0640u);
      EXPECT_EQ(files.contents("/radius/users"), "new\r\n");
    }
  }
}

// Renames that fail where removals fail too (a file system that refuses every change of its
// directory entries) leave one new file, taken again by each pass and finally put in place, not
// one more at every pass.
TEST(ReplacementFile, RenamesThatFailLeaveOneNewFileWhichTheNextPassTakesAgain) {
  MemoryFileSystem memory;
  memory.makeDirectory("/radius");
  memory.putFile("/radius/users", "old\r\n");
  FaultFileSystem removals(memory);
  FaultFileSystem renames(static_cast<FileSystem&>(removals));
  ReplacementFile replacement(renames);
  std::vector<std::string> names;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    removals.failAlways(FaultCall::Remove, EIO);
    renames.failAlways(FaultCall::Rename, EIO);
    EXPECT_EQ(replace(replacement, "/radius/users", "new\r\n"), EIO);
    replacement.discard();
    ASSERT_EQ(memory.listDirectory("/radius", &names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"users", "users.new"}));
    EXPECT_EQ(memory.contents("/radius/users"), "old\r\n");
  }
  removals.clearFault();
  renames.clearFault();
  ASSERT_EQ(replace(replacement, "/radius/users", "new\r\n"), 0);
  ASSERT_EQ(memory.listDirectory("/radius", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"users"});
  EXPECT_EQ(memory.contents("/radius/users"), "new\r\n");
}

}  // namespace
}  // namespace dialmate
