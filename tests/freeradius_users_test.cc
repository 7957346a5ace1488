// The FreeRADIUS form of the users file against the real server: the built program writes it
// from an IPAD user file of regular, irregular and hostile records; `freeradius -XC` must
// accept it; a private server on loopback then takes it as its `files` module's users file,
// and radclient checks that every user gets in with its own password and exactly the reply
// items of its record, that a wrong password is refused, and that no value lets anyone else
// in. The server is Debian's packaged configuration with the README's edits, so its own policy
// refuses some names first (see packagedPolicyRefuses). The same server also writes the detail
// log that the accounting pass bills.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/data/site_data.h"
#include "tests/harness.h"
#include "tests/radius_server.h"
#include "tests/radius_users.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(FreeRadiusUsersFile, TheServerLoadsItAndLetsInEachUserWithExactlyTheirItems) {
  if (!freeRadiusInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
  if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
  SiteDir site;
  std::string ipad;
  for (const std::string& record : kHostileRecords) ipad += record + "\r\n";
  ipad += data::generate({data::Kind::Users, 150, 11, 0}) +
          data::generate({data::Kind::Users, 150, 12, 0.5});
  const std::string netmask = "255.255.255.0";
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", netmask, "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL", "FreeRadius"});
  site.write("ipad/slip.usr", ipad);
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");

  RunResult first = runProgram(site.path(), "*");
  ASSERT_EQ(first.exitStatus, 0) << first.output;
  Expected expected = expectedUsers(site / "ipad/slip.usr", netmask);
  const std::size_t refused = expected.refused.size();
  ASSERT_GT(refused, 0u);
  EXPECT_THAT(first.output,
              HasSubstr(std::to_string(expected.skipped + refused) +
                        " records of the user file skipped -- check the user file."));
  EXPECT_THAT(first.output,
              HasSubstr(std::to_string(refused) +
                        " of them with an address, netmask or time-out that FreeRADIUS refuses."));

  // The packaged configuration with the README's edits: the users file through a files
  // module instance after the packaged `files` in the default site's authorize section, the
  // detail log through a detail module instance that writes one fixed file.
  RadiusConfiguration configuration(site.path(), {site / "radius/users", site / "radius/detail"});
  const int authPort = configuration.authPort();
  const int acctPort = configuration.acctPort();
  std::string checked;
  ASSERT_TRUE(configuration.check(checked))
      << checked.substr(std::min(checked.find("/users["), checked.size()), 600);
  RunningRadius server(configuration, site / "server.log");

  // The first entry for a name is the one the server uses.
  std::vector<User> checkedUsers = firstOfEachName(expected.users);
  std::set<std::string> names;
  for (const User& user : checkedUsers) names.insert(user.name);
  // Nobody else gets in: not a record with a refused value, not with the password of a
  // catch-all record, not with one that tried to set the authentication type, not under a
  // name that gave no entry.
  Logins outsiders = {
      {"nobody", "open"}, {"DEFAULT", "open"}, {"default", "open2"}, {"nobody", "x"},
      {"nobody", "y"},    {"Mr \\ X", "pw8"},  {"x", "pw9"},         {"$INCLUDE", "/etc/passwd"},
  };
  for (const User& user : expected.refused) {
    if (names.count(user.name) == 0) outsiders.emplace_back(user.name, user.password);
  }
  std::vector<Answer> answers =
      authenticate(site.path(), authPort, loginsOf(checkedUsers, outsiders));
  EXPECT_GT(expectAnswers(answers, checkedUsers, outsiders), 20u);

  // The same server's detail log, billed by the next cycle.
  writeTextFile(site / "start",
                "User-Name = \"jsmith\"\nAcct-Status-Type = Start\nAcct-Session-Id = \"S1\"\n"
                "NAS-IP-Address = 127.0.0.1\nNAS-Port = 5\nFramed-IP-Address = 192.168.10.21\n");
  ASSERT_THAT(radclient(site / "start", acctPort, "acct"),
              HasSubstr("Received Accounting-Response"));
  RunResult second = runProgram(site.path(), "*");
  ASSERT_EQ(second.exitStatus, 0) << second.output;
  std::string billing = site.read("ipad/billing.txt");
  EXPECT_EQ(std::count(billing.begin(), billing.end(), '\n'), 1) << billing;
  EXPECT_THAT(billing, HasSubstr("[jsmith] Connected (PPP) (Assigned IP adr 192.168.10.21)"));
}

}  // namespace
}  // namespace dialmate::e2e
