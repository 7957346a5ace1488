#include "text/work_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/testing/fault_file_system.h"
#include "tests/support/text_services.h"

namespace dialmate {
namespace {

class WorkLockTest : public testing_support::TextServicesTest {
 protected:
  void SetUp() override { host.makeDirectory("/site"); }
  int opens() const { return files.calls(FaultCall::OpenOrCreate); }

  WorkLock lock{files};
};

// Held from the first hold on, at once while its lock file keeps its name; made anew when
// someone removed it; let go of, its file removed, for another file and at the end.
TEST_F(WorkLockTest, TheLockIsHeldOnForItsFileAndItsFileGoesWithIt) {
  EXPECT_EQ(lock.hold("/site/users"), 0);
  EXPECT_EQ(lock.lockPath(), "/site/users.lock");
  EXPECT_TRUE(host.exists("/site/users.lock"));
  EXPECT_EQ(lock.hold("/site/users"), 0);
  EXPECT_EQ(opens(), 1) << "held on";

  ASSERT_EQ(host.remove("/site/users.lock"), 0);
  EXPECT_EQ(lock.hold("/site/users"), 0);
  EXPECT_EQ(opens(), 2);
  EXPECT_TRUE(host.exists("/site/users.lock"));

  EXPECT_EQ(lock.hold("/site/detail"), 0);
  EXPECT_FALSE(host.exists("/site/users.lock"));
  {
    WorkLock other(files);
    EXPECT_EQ(other.hold("/site/users"), 0);
  }
  EXPECT_FALSE(host.exists("/site/users.lock"));
  lock.release();
  EXPECT_FALSE(host.exists("/site/detail.lock"));
}

// Another process holds the lock: the copy stops, naming it and the file, before it touches
// anything. A lock file in another case is that file's all the same.
TEST_F(WorkLockTest, AnotherHolderStopsTheCopyNamingItAndTheFile) {
  host.putFile("/site/USERS.LOCK", "");
  host.holdLock("/site/USERS.LOCK", true, 4242);
  try {
    lock.hold("/site/users");
    ADD_FAILURE() << "held";
  } catch (const AnotherCopyAtWork& other) {
    EXPECT_EQ(other.holder, 4242);
    EXPECT_EQ(other.file, "/site/users");
  }
  EXPECT_EQ(lock.lockPath(), "/site/USERS.LOCK");
  host.holdLock("/site/USERS.LOCK", false);
  EXPECT_EQ(lock.hold("/site/users"), 0);
}

// A lock file that cannot be made keeps the file from being worked on; a host that keeps no
// locks has it worked on without one.
TEST_F(WorkLockTest, ALockFileThatCannotBeMadeIsAnErrorAndAHostWithoutLocksNone) {
  EXPECT_EQ(lock.hold("/missing/users"), ENOENT);
  trap.TRAP(Handler::Output, trapInfo);
  try {
    lock.hold("/missing/users", trap, kOpenFailed);
    ADD_FAILURE() << "held";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number, kOpenFailed);
    EXPECT_EQ(error.hostCode, ENOENT);
    EXPECT_EQ(error.hostPath, "/missing/users.lock");
  }
  files.failAlways(FaultCall::LockExclusive, ENOLCK);
  EXPECT_EQ(lock.hold("/site/users"), 0);
  EXPECT_TRUE(host.exists("/site/users.lock"));
}

}  // namespace
}  // namespace dialmate
