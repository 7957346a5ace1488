// The entries checked against the parser of a real RADIUS server: Debian's freeradius, which
// reads this users file syntax. Skipped where it is not installed.
//
// That server does not know the site's Password and User-Service items, and needs commas
// between reply lines. So each check loads the first line and one reply line of an entry:
// once as written, where the server refuses the unknown "Password" and its message shows the
// user name as it read it; once with Cleartext-Password and Service-Type in their place, where
// it must load the entry: a password that slipped out of its quotes, or items injected after
// it, would make it refuse the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/field_holding.h"
#include "tests/support/freeradius_check.h"
#include "tests/support/temporary_site.h"
#include "tests/support/users_entry.h"
#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;
using testing_support::fieldHolding;
using testing_support::freeRadiusAccepts;
using testing_support::kFreeRadiusServer;
using testing_support::kPackagedFreeRadiusConfiguration;
using testing_support::TemporarySite;

// The first two lines of the entry for this name and password, each ended by a line feed.
std::string firstLinesOf(const std::string& name, const std::string& password) {
  UserEntry entry = testing_support::userEntryHolding(name, password, "DYNAMIC");
  EntryBytes room;
  std::vector<std::string> lines = testing_support::entryLines(std::string_view(
      room.data(), composeOriginalEntry(entry, fieldHolding(15, "255.255.255.0"), room)));
  return lines.at(0) + "\n" + lines.at(1) + "\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class UsersFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kFreeRadiusServer, X_OK) != 0 || !fs::exists(kPackagedFreeRadiusConfiguration)) {
      GTEST_SKIP() << "freeradius is not installed";
    }
    // The server reads its configuration as its own user, not as root.
    fs::permissions(site_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    std::string copy = "cp -r " + std::string(kPackagedFreeRadiusConfiguration) + " " +
                       raddb().string() + " && chmod -R a+rX " + raddb().string();
    ASSERT_EQ(std::system(copy.c_str()), 0);
  }

  fs::path raddb() const { return site_ / "raddb"; }

  // Loads the users file in a private copy of the server's configuration; returns what the
  // check printed, and whether the configuration loaded.
  std::string check(const std::string& usersFile, bool* loaded) {
    site_.write("raddb/mods-config/files/authorize", usersFile);
    fs::permissions(raddb() / "mods-config/files/authorize", fs::perms::others_read,
                    fs::perm_options::add);
    std::string output;
    *loaded = freeRadiusAccepts(raddb(), &output);
    return output;
  }

  TemporarySite site_;
};

TEST_F(UsersFileServerTest, NamesAndPasswordsStayOneUsersValues) {
  struct Case {
    std::string name;
    std::string password;
    std::string nameRead;  // as the server reports it
  };
  const Case cases[] = {
      {"jsmith", "secret", "jsmith"},
      {"jsmith ", "secret", "jsmith"},
      {"John Smith", "secret", "John Smith"},
      {" jsmith", "secret", " jsmith"},
      {"a,b", "secret", "a,b"},
      {"a\"b", "secret", "a\"b"},
      {"#a", "secret", "#a"},
      {"'a", "x'Auth-Type:=Accept", "'a"},
      {"`a", "secret", "`a"},
      {"ab\\", "secret", "ab\\"},
      {"jsmith", "ab\"c", "jsmith"},
      {"jsmith", "ab\\", "jsmith"},
      {"jsmith", "x\",Bogus-Item:=\"y", "jsmith"},
      {"jsmith", "x\\\",Auth-Type:=Accept,X:=\"", "jsmith"},
  };
  for (const Case& c : cases) {
    std::string lines = firstLinesOf(c.name, c.password);
    std::string where = "[" + c.name + "] [" + c.password + "]:\n" + lines;
    bool loaded = true;
    std::string output = check(lines, &loaded);
    EXPECT_FALSE(loaded) << where;
    EXPECT_NE(output.find("for entry " + c.nameRead +
                          ": Invalid vendor name in attribute name \"Password\""),
              std::string::npos)
        << where << output.substr(output.find("authorize[") == std::string::npos
                                      ? 0
                                      : output.find("authorize["), 300);

    std::string known = replaced(replaced(lines, "Password = ", "Cleartext-Password := "),
                                 "User-Service = ", "Service-Type = ");
    output = check(known, &loaded);
    EXPECT_TRUE(loaded) << where << known
                        << output.substr(output.find("authorize[") == std::string::npos
                                             ? 0
                                             : output.find("authorize["), 300);
  }
}

}  // namespace
}  // namespace dialmate
