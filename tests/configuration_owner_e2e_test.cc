// Who may change DIALMATE.CFG: whoever may write it chooses the command that the program runs
// and the files that it writes over. Real files in temporary sites, given their owners and
// modes as root, and the built program run on them.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;
// An account of the program's own, as the service's, and another one; neither need exist.
constexpr uid_t kAccount = 40001;
constexpr uid_t kOther = 40002;
constexpr std::string_view kFileError =
    "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.";
// The first cycle's message: the settings were taken.
constexpr std::string_view kCycleRan = "INPUT file name error";

// The output with its lines joined by blanks, as a line broken to fit the screen was.
std::string joined(std::string output) {
  for (char& c : output) c = c == '\n' ? ' ' : c;
  return output;
}

// DIALMATE.CFG of the records, with that owner, group and mode; the IPAD user file is missing,
// so that a run that takes the settings shows kCycleRan and ends at "*".
void writeConfig(const SiteDir& site, std::initializer_list<std::string_view> records,
                 uid_t owner, gid_t group, mode_t mode) {
  site.writeConfig(records);
  const std::string path = (site / "DIALMATE.CFG").string();
  if (chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
    throw HarnessError("cannot give DIALMATE.CFG its owner and mode");
  }
}

// Only root and the account the program runs as may own the file, and only its owner write to
// it: otherwise the configuration error, which names the owner, the mode and the remedy, before
// anything of the file is used.
TEST(ConfigurationOwnerTest, AFileOthersMayChangeIsAConfigurationError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to other accounts";
  struct Case {
    const char* what;
    uid_t runAs;  // 0: root
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* line;  // null: taken
  } cases[] = {
      {"root's, private", 0, 0, 0, 0600, nullptr},
      {"root's, read by all, with other bits", 0, 0, kNobody, 04755, nullptr},
      {"another account's", 0, kNobody, 0, 0600,
       "DIALMATE.CFG is owned by nobody with mode 0600, so others may change what the program "
       "does -- chown root DIALMATE.CFG."},
      {"writable by its group", 0, 0, kNobody, 0660,
       "DIALMATE.CFG is owned by root with mode 0660, so others may change what the program "
       "does -- chmod go-w DIALMATE.CFG."},
      {"writable by root's group", 0, 0, 0, 0620,
       "DIALMATE.CFG is owned by root with mode 0620, so others may change what the program "
       "does -- chmod go-w DIALMATE.CFG."},
      {"writable by all", 0, 0, 0, 0606,
       "DIALMATE.CFG is owned by root with mode 0606, so others may change what the program "
       "does -- chmod go-w DIALMATE.CFG."},
      {"another account's, writable by all", 0, kNobody, kNobody, 0666,
       "DIALMATE.CFG is owned by nobody with mode 0666, so others may change what the program "
       "does -- chown root DIALMATE.CFG; chmod go-w DIALMATE.CFG."},
      // Run as an account of its own, which must be able to open the file for writing.
      {"its own account's", kAccount, kAccount, kAccount, 0600, nullptr},
      {"its own account's, writable by its group", kAccount, kAccount, kAccount, 0660,
       "DIALMATE.CFG is owned by 40001 with mode 0660, so others may change what the program "
       "does -- chmod go-w DIALMATE.CFG."},
      {"another account's, writable by all", kAccount, kOther, kOther, 0606,
       "DIALMATE.CFG is owned by 40002 with mode 0606, so others may change what the program "
       "does -- chown 40001 DIALMATE.CFG; chmod go-w DIALMATE.CFG."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteDir site;
    writeConfig(site, {"SLIP.USR", "USERS.", "255.255.255.0", "N"}, c.owner, c.group, c.mode);
    Launch launch;
    if (c.runAs != 0) {
      launch.user = c.runAs;
      if (chown(site.path().c_str(), c.runAs, c.runAs) != 0) {
        throw HarnessError("cannot give the site to the account");
      }
    }
    RunResult run = runProgram(site.path(), "*", 20s, launch);
    if (c.line == nullptr) {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_THAT(run.output, HasSubstr(kCycleRan));
      EXPECT_THAT(run.output, Not(HasSubstr(kFileError)));
      continue;
    }
    EXPECT_EQ(run.exitStatus, 78) << run.output;
    EXPECT_THAT(joined(run.output), HasSubstr(std::string(kFileError) + " " + c.line));
    EXPECT_THAT(run.output, Not(HasSubstr(kCycleRan)));
  }
}

// A password in record 10 or 11 that others may read: a warning at each start, and the
// settings are used all the same.
TEST(ConfigurationOwnerTest, APasswordOthersMayReadIsWarnedOfAtEachStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to other groups";
  struct Case {
    const char* what;
    const char* connection;
    gid_t group;
    mode_t mode;
    bool warned;
    int record = 10;
  } cases[] = {
      {"read by all", "host=/nowhere password=Sekr1tA", 0, 0644, true},
      {"read by all, in a URI", "postgresql://radius:Sekr1tA@/radius?host=/nowhere", 0, 0604,
       true},
      {"read by another group", "host=/nowhere password=Sekr1tA", kNobody, 0640, true},
      {"read by root's group", "host=/nowhere password=Sekr1tA", 0, 0640, false},
      {"private", "host=/nowhere password=Sekr1tA", 0, 0600, false},
      {"no password", "host=/nowhere user=radius", 0, 0644, false},
      {"the accounting database's, read by all", "host=/nowhere password=Sekr1tA", 0, 0644, true,
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string warning = "DIALMATE.CFG record " + std::to_string(c.record) +
                                " holds a password that others may read (mode ";
    SiteDir site;
    if (c.record == 10) {
      writeConfig(site, {"SLIP.USR", "USERS.", "255.255.255.0", "N", "", "", "", "FREERADIUS",
                         "", c.connection},
                  0, c.group, c.mode);
    } else {
      site.write("billing.txt", "");
      writeConfig(site, {"SLIP.USR", "USERS.", "255.255.255.0", "Y", "", "BILLING.", "SL", "", "",
                         "", c.connection},
                  0, c.group, c.mode);
    }
    for (int start = 1; start <= 2; ++start) {
      RunResult run = runProgram(site.path(), "*");
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_THAT(run.output, HasSubstr(kCycleRan));
      EXPECT_EQ(joined(run.output).find(warning) != std::string::npos, c.warned) << run.output;
      EXPECT_THAT(run.output, Not(HasSubstr("Sekr1tA")));
    }
  }
}

}  // namespace
}  // namespace dialmate::e2e
