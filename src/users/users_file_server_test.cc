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
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "users/user_list.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "/usr/sbin/freeradius";
constexpr const char* kConfiguration = "/etc/freeradius/3.0";

TextField member(std::size_t capacity, const std::string& text) {
  TextField field(capacity);
  text.copy(field.buffer(), text.size());
  field.setPointers(text.empty() ? 0 : 1, text.size());
  return field;
}

// The first two lines of the entry for this name and password, each ended by a line feed.
std::string firstLinesOf(const std::string& name, const std::string& password) {
  UserEntry entry;
  entry.userName = member(30, name);
  entry.password = member(30, password);
  entry.address = member(15, "DYNAMIC");
  entry.idleTimeout = member(15, "600");
  entry.sessionTimeout = member(15, "3600");
  EntryBytes room;
  std::string bytes(room.data(), composeEntry(entry, member(15, "255.255.255.0"),
                                              UsersFileForm::Original, room));
  // Each CR LF as a line feed: the first two lines.
  std::size_t first = bytes.find("\r\n");
  std::size_t second = bytes.find("\r\n", first + 2);
  return bytes.substr(0, first) + "\n" + bytes.substr(first + 2, second - first - 2) + "\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class UsersFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kServer, X_OK) != 0 || !fs::exists(kConfiguration)) {
      GTEST_SKIP() << "freeradius is not installed";
    }
    std::string pattern = (fs::temp_directory_path() / "dialmate-radius-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The server reads its configuration as its own user, not as root.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    std::string copy = "cp -r " + std::string(kConfiguration) + " " + (root_ / "raddb").string() +
                       " && chmod -R a+rX " + (root_ / "raddb").string();
    ASSERT_EQ(std::system(copy.c_str()), 0);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Loads the users file in a private copy of the server's configuration; returns what the
  // check printed, and whether the configuration loaded.
  std::string check(const std::string& usersFile, bool* loaded) {
    fs::path authorize = root_ / "raddb/mods-config/files/authorize";
    std::ofstream(authorize, std::ios::binary | std::ios::trunc) << usersFile;
    fs::permissions(authorize, fs::perms::others_read, fs::perm_options::add);
    std::string command = std::string(kServer) + " -XC -d " + (root_ / "raddb").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return {};
    }
    std::string output;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    *loaded = pclose(pipe) == 0;
    return output;
  }

  fs::path root_;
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
