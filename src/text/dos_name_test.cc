#include "text/dos_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "tests/support/temporary_site.h"

namespace dialmate {
namespace {

struct NameCase {
  std::string text;   // the active part of the name field
  std::string path;   // the system's name; "" when nothing is taken
  std::string host;   // the host path before the case-blind lookup
};

TEST(DosNameTest, NamesAreBuiltByTheRules) {
  const std::vector<NameCase> cases = {
      {"C:\\RADIUS\\DETAIL", "C:\\RADIUS\\DETAIL.TXT", "/RADIUS/DETAIL.TXT"},
      {"I:\\IPAD\\SLIP.USR", "I:\\IPAD\\SLIP.USR", "/IPAD/SLIP.USR"},
      {"DIALMATE.CFG", "DIALMATE.CFG", "DIALMATE.CFG"},
      {"K:\\RADIUS\\USERS", "K:\\RADIUS\\USERS.TXT", "/RADIUS/USERS.TXT"},
      {"K:\\RADIUS\\USERS.", "K:\\RADIUS\\USERS", "/RADIUS/USERS"},
      {"LOG/DAT", "LOG.DAT", "LOG.DAT"},
      {"BILL NEW", "BILL.TXT", "BILL.TXT"},
      {"BILL,NEW", "BILL.TXT", "BILL.TXT"},
      {"BILL;NEW", "BILL.TXT", "BILL.TXT"},
      {"BILL\tNEW", "BILL.TXT", "BILL.TXT"},
      {"\\ETC\\RADDB\\USERS.", "\\ETC\\RADDB\\USERS", "/ETC/RADDB/USERS"},
      {"..\\LOG\\BILL", "..\\LOG\\BILL.TXT", "../LOG/BILL.TXT"},
      {"..\\LOG.D\\BILL", "..\\LOG.D\\BILL", "../LOG.D/BILL"},  // the directory's dot counts
      {"A..", "A...TXT", "A...TXT"},                            // '..' is no extension dot
      {"A/.B", "A..B", "A..B"},                                 // '/' is always one
      {"LOG/", "LOG", "LOG"},
      {"CON:", "CON", "CON"},                                   // a device
      {"C:X", "C:X.TXT", "C:X.TXT"},                            // too short for a drive
      {"C:\\X", "C:\\X.TXT", "/X.TXT"},
      {"c:name", "c:name.TXT", "name.TXT"},                     // no case changes
      {"   ", "", ""},
      {"C:  X", "", ""},
      {std::string(60, 'A'), std::string(60, 'A') + ".TXT", std::string(60, 'A') + ".TXT"},
      {std::string(50, 'A') + ".B", std::string(50, 'A') + ".B", std::string(50, 'A') + ".B"},
  };
  for (const NameCase& c : cases) {
    DosName name = buildDosName(c.text);
    EXPECT_EQ(name.empty, c.path.empty()) << c.text;
    if (!c.path.empty()) {
      EXPECT_EQ(name.path(), c.path) << c.text;
    }
    EXPECT_EQ(hostPathOf(name), c.host) << c.text;
  }
}

class CaseBlindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.write("etc/raddb/users", "x");
    site_.write("etc/raddb/Users", "y");
    site_.write("etc/raddb/detail.TXT", "z");
  }

  std::string lookup(const std::string& tail) {
    return findCaseBlind(fileSystem_, site_.path().string() + tail);
  }

  testing_support::TemporarySite site_;
  PosixFileSystem fileSystem_;
};

TEST_F(CaseBlindTest, ComponentsMatchIgnoringCase) {
  const std::string root = site_.path().string();
  struct Case {
    std::string tail;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/ETC/RADDB/USERS", "/etc/raddb/Users"},  // several match: the first in byte order
      {"/etc/raddb/users", "/etc/raddb/users"},  // an exact entry wins
      {"/ETC/RADDB/DETAIL.TXT", "/etc/raddb/detail.TXT"},
      {"/ETC/RADDB/NEW.TXT", "/etc/raddb/NEW.TXT"},    // a new file keeps its name as written
      {"/ETC/MISSING/USERS", "/etc/MISSING/USERS"},    // nothing below a missing directory
      {"/ETC/./RADDB/../RADDB/USERS", "/etc/./raddb/../raddb/Users"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.tail), root + c.want) << c.tail;
}

// Asked for the clashes, a component that several entries match, in any part of the path and
// whether or not one of them bears it exactly, gives them all and none is taken; a component
// that one entry matches is taken as before.
TEST_F(CaseBlindTest, AComponentThatSeveralEntriesMatchGivesThemAll) {
  site_.write("etc/RADDB/users", "w");
  site_.write("srv/ipad/slip.usr", "v");
  const std::string root = site_.path().string();
  struct Case {
    std::string tail;
    std::string want;
    std::vector<std::string> clashes;
  };
  const std::vector<Case> cases = {
      {"/srv/IPAD/SLIP.USR", "/srv/ipad/slip.usr", {}},
      {"/SRV/ipad/New.Usr", "/srv/ipad/New.Usr", {}},
      {"/etc/raddb/users", "/etc/raddb/users", {"/etc/RADDB", "/etc/raddb"}},
      {"/etc/RADDB/users", "/etc/RADDB/users", {"/etc/RADDB", "/etc/raddb"}},
      {"/ETC/Raddb/X", "/etc/Raddb/X", {"/etc/RADDB", "/etc/raddb"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> clashes = {"not cleared"};
    EXPECT_EQ(findCaseBlind(fileSystem_, root + c.tail, &clashes), root + c.want) << c.tail;
    for (std::string& clash : clashes) {
      if (clash.starts_with(root)) clash.erase(0, root.size());
    }
    EXPECT_EQ(clashes, c.clashes) << c.tail;
  }
  // The last component: the files themselves.
  std::filesystem::remove_all(site_.path() / "etc/RADDB");
  std::vector<std::string> clashes;
  findCaseBlind(fileSystem_, root + "/etc/raddb/users", &clashes);
  EXPECT_EQ(clashes, (std::vector<std::string>{root + "/etc/raddb/Users", root + "/etc/raddb/users"}));
}

}  // namespace
}  // namespace dialmate
