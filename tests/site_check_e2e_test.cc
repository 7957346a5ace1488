// dialmate --check on whole sites: every problem of a broken site listed, exit status 78; a good
// site exit status 0 with nothing of it changed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kAccount = 61234;  // the program's own account: an unused uid
constexpr gid_t kGroup = 61235;    // a group it is a member of

// A site of every file: the IPAD user file, the users file, a pattern of two detail logs, the
// billing log, the FreeRADIUS form and a reload command.
void writeSite(const SiteDir& site) {
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                    "RADIUS\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL", "FREERADIUS",
                    "true --reload"});
  ::chmod((site / "DIALMATE.CFG").c_str(), 0600);
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("radius/users", "old\r\n");
  site.write("radius/10.0.0.1/detail-20261224", "");
  site.write("radius/10.0.0.2/detail-20261225", "");
  site.write("ipad/billing.txt", "");
}

// Everything under the directory as lstat and a reading see it: name, type, mode, owner, size,
// time of the last change, contents.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    struct stat s {};
    ::lstat(entry.path().c_str(), &s);
    std::string what = std::to_string(s.st_mode) + " " + std::to_string(s.st_uid) + ":" +
                       std::to_string(s.st_gid) + " " + std::to_string(s.st_size) + " " +
                       std::to_string(s.st_mtim.tv_sec) + "." + std::to_string(s.st_mtim.tv_nsec);
    if (S_ISREG(s.st_mode)) what += " " + readFile(entry.path());
    files[fs::relative(entry.path(), top).string()] = what;
  }
  return files;
}

std::string linesOf(const RunResult& run) { return run.output + run.errors; }

// The good site, as root and as an account of its own: each file found, the two detail logs of
// the pattern, the command, and not a byte nor a time of the site changed.
TEST(SiteCheckTest, AGoodSiteIsFoundSoAndLeftAsItWas) {
  for (bool ownAccount : {false, true}) {
    SCOPED_TRACE(ownAccount ? "as an account of its own" : "as root");
    SiteDir site;
    writeSite(site);
    Launch launch;
    launch.arguments = {"--check"};
    if (ownAccount) {
      // The account owns DIALMATE.CFG and reaches the rest through its group.
      ::chown(site.path().c_str(), 0, kGroup);
      ::chmod(site.path().c_str(), 0770);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(site.path())) {
        ::chown(entry.path().c_str(), 0, kGroup);
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0770 : 0660);
      }
      ::chown((site / "DIALMATE.CFG").c_str(), kAccount, kGroup);
      ::chmod((site / "DIALMATE.CFG").c_str(), 0600);
      launch.user = kAccount;
      launch.groups = {kGroup};
    }
    const auto before = tree(site.path());

    RunResult run = runProgram(site.path(), "", 20s, launch);

    EXPECT_EQ(run.exitStatus, 0) << linesOf(run);
    for (const char* wanted :
         {"DIALMATE.CFG: DIALMATE.CFG (owner ", "), read whole.",
          "Record 1 (the IPAD user file) IPAD\\SLIP.USR: ipad/slip.usr: a regular file (",
          "Record 2 (the RADIUS users file) RADIUS\\USERS.: radius/users: a regular file (",
          "Record 5 (the RADIUS detail logs) RADIUS\\*\\DETAIL-*.: 2 files match in radius.",
          "Record 6 (the IPAD billing log) IPAD\\BILLING.TXT: ipad/billing.txt: a regular file (",
          "Record 8: the users file in FreeRADIUS's form.",
          "Record 9 (the reload command) true: /"}) {
      EXPECT_THAT(run.output, HasSubstr(wanted)) << linesOf(run);
    }
    EXPECT_EQ(tree(site.path()), before);
  }
}

// A broken site: each problem gets its line, listed with every other, and the status is 78.
TEST(SiteCheckTest, EveryProblemOfABrokenSiteIsListed) {
  struct Case {
    const char* name;
    std::function<void(const SiteDir&)> breakIt;
    std::vector<std::string> lines;  // each among the output
  } cases[] = {
      {"files missing, a FIFO, a name in two cases, no command, a CFG others may write",
       [](const SiteDir& site) {
         fs::remove(site / "ipad/slip.usr");
         fs::remove(site / "ipad/billing.txt");
         ::mkfifo((site / "ipad/billing.txt").c_str(), 0600);
         site.write("radius/USERS", "");
         site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                           "RADIUS\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL", "FREERADIUS",
                           "no-such-reload-command --now"});
         ::chmod((site / "DIALMATE.CFG").c_str(), 0666);
       },
       {"DIALMATE.CFG: DIALMATE.CFG is owned by root with mode 0666, so others may change what "
        "the program does -- chmod go-w DIALMATE.CFG.",
        "Record 1 (the IPAD user file) IPAD\\SLIP.USR: ipad/SLIP.USR is missing -- the program "
        "never creates it.",
        "Record 2 (the RADIUS users file) RADIUS\\USERS.: radius/USERS and radius/users differ in "
        "case only -- neither is used: remove or rename one.",
        "Record 6 (the IPAD billing log) IPAD\\BILLING.TXT: ipad/billing.txt is a FIFO, not a "
        "regular file -- left alone.",
        "Record 9 (the reload command) no-such-reload-command: not found on PATH /nowhere:/bin."}},
      {"a directory that others may write in, a link of another user's",
       [](const SiteDir& site) {
         ::chmod((site / "radius").c_str(), 0777);
         fs::remove(site / "ipad/slip.usr");
         site.write("elsewhere/slip.usr", "");
         fs::create_symlink(site / "elsewhere/slip.usr", site / "ipad/slip.usr");
         ::lchown((site / "ipad/slip.usr").c_str(), 4321, 4321);
       },
       {"Record 1 (the IPAD user file) IPAD\\SLIP.USR: ipad/slip.usr is a link owned by user "
        "4321, neither root nor this program's user -- not followed.",
        "Record 2 (the RADIUS users file) RADIUS\\USERS.: radius may be written by other users "
        "-- nothing is renamed or removed there.",
        "Record 5 (the RADIUS detail logs) RADIUS\\*\\DETAIL-*.: radius may be written by other "
        "users -- nothing is renamed or removed there."}},
      {"a settings file that names a wrong file: its message, as a run shows it",
       [](const SiteDir& site) {
         site.writeConfig({"IPAD\\SLIP.USR", "IPAD\\SLIP.USR", "255.255.255.0", "N"});
         ::chmod((site / "DIALMATE.CFG").c_str(), 0600);
       },
       {"DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.",
        "Record 2 names the file of record 1 -- the users file would be written over it."}},
      {"a database that cannot be reached",
       [](const SiteDir& site) {
         site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                           "FREERADIUS", "", "host=/nonexistent dbname=radius password=secret"});
         ::chmod((site / "DIALMATE.CFG").c_str(), 0600);
       },
       {"Record 10 (the users database): "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    writeSite(site);
    c.breakIt(site);
    const auto before = tree(site.path());

    Launch launch;
    launch.arguments = {"--check"};
    launch.environment = {"PATH=/nowhere:/bin"};
    RunResult run = runProgram(site.path(), "", 20s, launch);

    EXPECT_EQ(run.exitStatus, 78) << linesOf(run);
    for (const std::string& line : c.lines) {
      EXPECT_THAT(run.output, HasSubstr(line)) << linesOf(run);
    }
    EXPECT_THAT(run.output, Not(HasSubstr("secret")));
    EXPECT_EQ(tree(site.path()), before);
  }
}

// Records 10 and 11 against a real database: one that can take the changes, then a role that
// lacks rights, which each line names; nothing of the program's is made there.
TEST(SiteCheckTest, TheDatabasesAreExaminedWithoutAChange) {
  if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
    GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
  }
  PostgresCluster cluster(kTestClusterSettings);
  setUpRadiusDatabase(cluster, "radius");
  SiteDir site;
  writeSite(site);
  const std::string connection = cluster.connection("radius", "dialmate");
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                    "RADIUS\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL", "FREERADIUS", "",
                    connection, connection});
  ::chmod((site / "DIALMATE.CFG").c_str(), 0600);
  Launch check;
  check.arguments = {"--check"};

  RunResult good = runProgram(site.path(), "", 30s, check);
  EXPECT_EQ(good.exitStatus, 0) << linesOf(good);
  for (const char* wanted : {"Record 10 (the users database): reached; it can take the "
                             "program's changes.",
                             "Record 11 (the accounting database): reached; it can take the "
                             "program's changes."}) {
    EXPECT_THAT(good.output, HasSubstr(wanted)) << linesOf(good);
  }

  cluster.psql("radius", "REVOKE INSERT ON radreply FROM dialmate; "
                         "REVOKE SELECT ON radacct FROM dialmate");
  RunResult refused = runProgram(site.path(), "", 30s, check);
  EXPECT_EQ(refused.exitStatus, 78) << linesOf(refused);
  EXPECT_THAT(refused.output, HasSubstr("Record 10 (the users database): the role dialmate "
                                        "lacks rights that a change needs: INSERT on radreply"))
      << linesOf(refused);
  EXPECT_THAT(refused.output, HasSubstr("Record 11 (the accounting database): the program's "
                                        "role lacks SELECT on radacct"))
      << linesOf(refused);
  EXPECT_EQ(cluster.psql("radius", "SELECT count(*) FROM pg_class WHERE relname LIKE 'dialmate%'"),
            "0\n");
}

}  // namespace
}  // namespace dialmate::e2e
