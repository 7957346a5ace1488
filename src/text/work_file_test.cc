#include "text/work_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/posix_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "tests/support/temporary_site.h"
#include "tests/support/text_services.h"

namespace dialmate {
namespace {

class WorkFileTest : public testing_support::TextServicesTest {
 protected:
  void SetUp() override {
    host.makeDirectory("/radius");
    host.putFile("/radius/detail", "one\ntwo\n");
    work.placeBeside("/radius/detail", ".work", ".progress");
    trap.TRAP(Handler::RadiusOutput, trapInfo);
  }
  // The I/O error that the call raises; its number 0 when it raises none.
  template <class Call>
  IoError raised(Call call) {
    try {
      call();
    } catch (const IoError& error) {
      return error;
    }
    return IoError{Handler::None, 0, {}, 0, {}};
  }

  WorkFile work{files, trap};
};

TEST_F(WorkFileTest, TheTakeGivesTheServedFileTheWorkFilesNameAndNeverReplacesOne) {
  EXPECT_EQ(work.path(), "/radius/detail.work");
  EXPECT_EQ(work.notePath(), "/radius/detail.progress");
  EXPECT_TRUE(work.servedIsThere());
  EXPECT_FALSE(work.exists());
  EXPECT_TRUE(work.take());
  EXPECT_FALSE(work.servedIsThere());
  EXPECT_EQ(host.contents("/radius/detail.work"), "one\ntwo\n");

  host.putFile("/radius/detail", "three\n");
  EXPECT_FALSE(work.take());
  EXPECT_EQ(host.contents("/radius/detail"), "three\n");
  EXPECT_EQ(host.contents("/radius/detail.work"), "one\ntwo\n");

  // Found in the case it was left in.
  ASSERT_EQ(host.rename("/radius/detail.work", "/radius/detail.WORK"), 0);
  work.placeBeside("/radius/detail", ".work", ".progress");
  EXPECT_EQ(work.path(), "/radius/detail.WORK");
  EXPECT_EQ(work.notePath(), "/radius/detail.progress");
}

TEST_F(WorkFileTest, TheWorkFileOpensLockedAndIsLeftWhileAnotherProcessHoldsIt) {
  EXPECT_EQ(work.open(), WorkFile::Opening::None);
  ASSERT_TRUE(work.take());
  host.holdLock("/radius/detail.work", true);
  EXPECT_EQ(work.open(), WorkFile::Opening::Busy);
  EXPECT_FALSE(work.isOpen());
  host.holdLock("/radius/detail.work", false);
  ASSERT_EQ(work.open(), WorkFile::Opening::Opened);
  EXPECT_EQ(work.size(), 8u);
  char bytes[16];
  EXPECT_EQ(work.firstBytes(bytes, 3), "one");
  EXPECT_EQ(work.bytesAt(4, bytes, sizeof bytes), "two\n");
  for (std::uint64_t offset : {0u, 4u, 8u}) EXPECT_TRUE(work.followsLineEnd(offset)) << offset;
  for (std::uint64_t offset : {3u, 5u, 9u}) EXPECT_FALSE(work.followsLineEnd(offset)) << offset;
  work.close();

  // A host that keeps no locks has it opened all the same; a link planted at its name is not
  // followed.
  files.failAlways(FaultCall::LockExclusive, ENOLCK);
  EXPECT_EQ(work.open(), WorkFile::Opening::Opened);
  files.clearFault();
  ASSERT_EQ(host.remove("/radius/detail.work"), 0);
  host.putLink("/radius/detail.work", "/radius/elsewhere");
  const IoError error = raised([&] { work.open(); });
  EXPECT_EQ(error.number, kOpenFailed);
  EXPECT_EQ(error.hostCode, ELOOP);
  EXPECT_EQ(error.hostPath, "/radius/detail.work");
}

// The note is replaced in one step, never left torn: a failed write keeps the note before it,
// and a write that a crash cut short is cleared by the next one.
TEST_F(WorkFileTest, TheNoteIsReplacedWholeAndGoesWithTheWorkFile) {
  std::string line;
  EXPECT_FALSE(work.readNote(&line));
  work.writeNote("first\n");
  ASSERT_TRUE(work.readNote(&line));
  EXPECT_EQ(line, "first\n");

  files.failCall(FaultCall::WriteAt, 1, ENOSPC);
  EXPECT_EQ(raised([&] { work.writeNote("second\n"); }).number, kShortWrite);
  ASSERT_TRUE(work.readNote(&line));
  EXPECT_EQ(line, "first\n");
  EXPECT_FALSE(host.exists("/radius/detail.progress.new"));

  host.putFile("/radius/detail.progress.new", "torn");
  work.writeNote(std::string(300, 'x'));
  ASSERT_TRUE(work.readNote(&line));
  EXPECT_EQ(line, std::string(WorkFile::kNoteCapacity, 'x'));

  work.dropNote();
  EXPECT_FALSE(work.readNote(&line));
  work.dropNote();  // none: nothing to do

  ASSERT_TRUE(work.take());
  work.writeNote("third\n");
  host.putFile("/radius/detail.progress.new", "torn");
  work.removeWithNote();
  for (const char* name : {"/radius/detail.work", "/radius/detail.progress",
                           "/radius/detail.progress.new"}) {
    EXPECT_FALSE(host.exists(name)) << name;
  }
}

// A take by link and removal that a crash cut short left one file under both names: the
// served name is removed, and only then.
TEST(WorkFileOnDiskTest, ATakeCutShortIsCompletedByRemovingTheServedName) {
  testing_support::TemporarySite site;
  site.write("detail", "one\n");
  PosixFileSystem host;
  IoTrap trap;
  WorkFile work(host, trap);
  work.placeBeside((site / "detail").string(), ".work", ".progress");
  EXPECT_FALSE(work.completeInterruptedTake()) << "no work file";
  site.write("detail.work", "one\n");
  EXPECT_FALSE(work.completeInterruptedTake()) << "two files";
  std::filesystem::remove(site / "detail.work");
  std::filesystem::create_hard_link(site / "detail", site / "detail.work");
  EXPECT_TRUE(work.completeInterruptedTake());
  EXPECT_EQ(site.entries(), std::vector<std::string>{"detail.work"});
}

}  // namespace
}  // namespace dialmate
