// The user list conversion as the built program runs it: one cycle in a small site directory,
// the RADIUS users file compared byte for byte.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

void writeSite(const SiteDir& site) {
  // A file that does not exist yet is created with the name as written: lower case here.
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  fs::create_directories(site / "radius");
}

// The idle limit precedes the session limit here, while the entry below has them reversed: 600
// becomes Idle-Timeout and 3600 becomes Session-Timeout.
const std::string kOneUser = "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
const std::string kOneEntry =
    "jsmith\tPassword = \"secret\"\r\n"
    "\tUser-Service = Framed-User\r\n"
    "\tFramed-Address = 192.168.10.21\r\n"
    "\tFramed-Netmask = 255.255.255.0\r\n"
    "\tSession-Timeout = 3600\r\n"
    "\tIdle-Timeout = 600\r\n";

TEST(UsersEndToEnd, OneCycleWritesTheUsersFile) {
  SiteDir site;
  writeSite(site);
  site.write("ipad/slip.usr",
             "; the site's users\r\n" + kOneUser +
                 "mjones pa55word dynamic 900 7200 PPP\r\n"
                 "\r\n"
                 "Ann Lee a\"b\\ DYN 60 360 PPP\r\n"
                 "default open DYNAMIC 1 1 PPP\r\n");
  RunResult run = runProgram(site.path(), "*");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(site.read("radius/users"),
            kOneEntry +
                "mjones\tPassword = \"pa55word\"\r\n"
                "\tUser-Service = Framed-User\r\n"
                "\tSession-Timeout = 7200\r\n"
                "\tIdle-Timeout = 900\r\n"
                "\"Ann Lee\"\tPassword = \"a\\\"b\\\\\"\r\n"
                "\tUser-Service = Framed-User\r\n"
                "\tSession-Timeout = 360\r\n"
                "\tIdle-Timeout = 60\r\n");
  EXPECT_THAT(run.output, HasSubstr("Working ... jsmith"));
  // The default record must neither be announced nor reach the file. Three of the six input lines
  // give entries, and the count of 2 below covers only two of the other three.
  EXPECT_THAT(run.output, Not(HasSubstr("Working ... default")));
  EXPECT_THAT(run.output,
              HasSubstr("2 records of the user file skipped -- check the user file."));
}

TEST(UsersEndToEnd, AnOldFileIsReplacedByTheNewListAndANewFileIsTheOwnersOnly) {
  SiteDir site;
  writeSite(site);
  site.write("ipad/slip.usr", kOneUser);
  // Longer than the new list, so any old bytes left past its end would break the comparison.
  site.write("radius/users", std::string(5000, 'x'));
  RunResult run = runProgram(site.path(), "*");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(site.read("radius/users"), kOneEntry);
  EXPECT_THAT(run.output, Not(HasSubstr("of the user file skipped")));
  EXPECT_THAT(run.output, HasSubstr("Cycle 1: 1 user written, 0 skipped, accounting off, "));

  // With the file gone, the second run has to create it, which is the case where the program
  // chooses the mode.
  fs::remove(site / "radius/users");
  run = runProgram(site.path(), "*");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(site.read("radius/users"), kOneEntry);
  struct stat status {};
  ASSERT_EQ(stat((site / "radius/users").c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(UsersEndToEnd, AUsersFileThatIsALinkKeepsTheLinkAndItsTargetGetsTheList) {
  SiteDir site;
  writeSite(site);
  site.write("ipad/slip.usr", kOneUser);
  site.write("server/users.conf", "old entries\r\n");
  fs::create_directories(site / "radius");
  // A relative target resolves from the link's own directory, radius, so it reaches
  // server/users.conf in the site.
  fs::create_symlink("../server/users.conf", site / "radius/users");
  RunResult run = runProgram(site.path(), "*");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  // is_symlink examines the link itself without following it, so renaming a new file over the link
  // would fail here.
  EXPECT_TRUE(fs::is_symlink(site / "radius/users"));
  EXPECT_EQ(site.read("server/users.conf"), kOneEntry);
}

TEST(UsersEndToEnd, CommentsOnlyLeaveAnEmptyUsersFile) {
  SiteDir site;
  writeSite(site);
  site.write("ipad/slip.usr", "; nobody yet\r\n");
  // Old content makes the empty result meaningful: a run that left the file untouched would fail.
  site.write("radius/users", "old\r\n");
  RunResult run = runProgram(site.path(), "*");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(site.read("radius/users"), "");
}

}  // namespace
}  // namespace dialmate::e2e
