// What a start loads: libpq (and Kerberos, TLS and LDAP with it) is mapped only when a database
// record asks for a database, so that a site without one never pays for it nor depends on it.
// A libpq that cannot be loaded stands first on the library path: the program must not need it
// to start, and a database step that does need it fails in words, not by a crash.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

using ::testing::HasSubstr;

TEST(LibrariesTest, LibpqIsLoadedOnlyForADatabaseAndItsAbsenceIsTheDatabaseStepsFailure) {
  struct Case {
    const char* what;
    const char* record10;
    int status;
    const char* message;  // null: a quiet cycle
  } cases[] = {
      {"no database", "", 0, nullptr},
      {"a database", "host=/nonexistent dbname=radius", 1,
       "Radius database error -- libpq cannot be loaded (Debian's libpq5):"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteDir site;
    site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", "",
                      "FREERADIUS", "", c.record10});
    std::filesystem::create_directories(site / "radius");
    site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
    // Not a library at all: the dynamic loader refuses it with "file too short".
    site.write("lib/libpq.so.5", "");
    RunResult run = runProgram(site.path(), "", 20s,
                               Launch{{"--once"}, {"LD_LIBRARY_PATH=" + (site / "lib").string()}});
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, c.status) << run.output;
    EXPECT_THAT(site.read("radius/users"), HasSubstr("jsmith"));
    if (c.message != nullptr) {
      EXPECT_THAT(run.output, HasSubstr(c.message));
    }
  }
}

}  // namespace
}  // namespace dialmate::e2e
