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
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "platform/file_system.h"
#include "platform/memory_terminal.h"
#include "tests/data/site_data.h"
#include "tests/harness.h"
#include "tests/radius_server.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/user_entry.h"
#include "users/user_list.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records that try to get out of their values, and values the server would refuse or read
// as another value. Each line is one record.
const std::string kHostileRecords[] = {
    "jsmith secret 192.168.10.21 600 3600 PPP",
    "mary pw dynamic 300 1800 X",
    "John Smith s3cret 10.0.0.2 60 360 X",
    "eve x',Auth-Type:=Accept,Reply-Message:='y DYNAMIC 60 60 X",
    "eve2 x\\',Auth-Type:=Accept,Class:=\\' DYNAMIC 60 60 X",
    "eve3 %{User-Name} DYNAMIC 60 60 X",
    "eve4 \\101\\n\\t\\'\\\\ DYNAMIC 60 60 X",
    "eve5 a\"b,Auth-Type:=Accept\" 10.0.0.5 60 60 X",
    "eve6 pw 10.0.0.6,Class 60 60 X",
    "eve7 pw DYNAMIC 60,Auth-Type:=Accept 60 X",
    "eve8 pw DYNAMIC 60 4294967296 X",
    "eve9 pw 010.0.0.9 60 60 X",
    "eve10 pw 10.0.0.10 0600 00 X",
    "eve11 pw 10.0.0.11 60 4294967295 X",
    "eve12 pw localhost 60 60 X",
    "eve13 pw 1.2.3 60 60 X",
    "eve14 pw DYNAMIC -1 60 X",
    "a\"b pw1 DYNAMIC 60 60 X",
    "a#b pw2 DYNAMIC 60 60 X",
    "#c pw3 DYNAMIC 60 60 X",
    "'q pw4 DYNAMIC 60 60 X",
    "`r pw5 DYNAMIC 60 60 X",
    "a,b pw6 DYNAMIC 60 60 X",
    "back\\slash pw7 DYNAMIC 60 60 X",
    "Mr \\ X pw8 DYNAMIC 60 60 X",
    "x,Auth-Type:=Accept pw9 DYNAMIC 60 60 X",
    "DEFAULT open DYNAMIC 0 0 X",
    "default open2 DYNAMIC 0 0 X",
    "$INCLUDE /etc/passwd DYNAMIC 0 0 X",
    "ctl pw\x01\x7f\xe9\xff\r DYNAMIC 60 60 X",
    "ctl\x01name pw10 DYNAMIC 60 60 X",
    "jsmith other DYNAMIC 0 0 X",
    "trail pw 10.0.0.11  60 60 X",
    "pwtrail secret  10.0.0.12 60 60 X",
    "quotes " + std::string(30, '\'') + " DYNAMIC 1 1 X",
    "slashes " + std::string(30, '\\') + " DYNAMIC 1 1 X",
};

std::string dosName(const fs::path& path) {
  std::string name = path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What the server must answer a user with: the name it matches, the password, and its reply
// items as radclient prints them, in order.
struct User {
  std::string name;
  std::string password;
  std::vector<std::string> reply;
};

// An address that the server reads as itself: dotted decimal, no leading zeros.
bool isAddress(const std::string& value) {
  static const std::regex address(
      R"(((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))");
  return std::regex_match(value, address);
}

std::optional<std::string> number(const std::string& value) {
  if (value.empty() || value.size() > 15 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long long n = std::stoull(value);
  if (n > 4294967295ull) return std::nullopt;
  return std::to_string(n);
}

// The names that the packaged default site's filter_username policy refuses before any
// users file is looked at: a blank anywhere, two dots in a row, a last dot, and the realm forms
// it takes for mistyped (two @, no dot after the @, a dot right after it).
bool packagedPolicyRefuses(const std::string& name) {
  static const std::regex refused(R"(.* .*|.*@[^@]*@.*|.*\.\..*|.*\.|.*@\..*)");
  static const std::regex realm(R"(.*@(.+)\.(.+))");
  return std::regex_match(name, refused) ||
         (name.find('@') != std::string::npos && !std::regex_match(name, realm));
}

struct Expected {
  std::vector<User> users;    // in file order
  std::vector<User> refused;  // the records whose values the server would refuse: no entry
  std::size_t skipped = 0;    // the records that cannot be an entry at all
};

// The users that the file must give, read with the pass's own reader (which also skips the
// records that cannot be an entry at all).
Expected expectedUsers(const fs::path& ipadFile, const std::string& netmask) {
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  console.start();
  IoTrap trap;
  TextField info(22);
  RecordFile file(hostFileSystem(), trap);
  TextField name = TextField::constant(dosName(ipadFile));
  file.OPEN(name);
  TextField record(kUserRecordCapacity);
  UserEntry entry;
  Expected expected;
  while (nextUserEntry(file, record, entry, console, expected.skipped) == NextUser::Entry) {
    bool dynamic = makeDynamicTest(entry.address);
    std::string address = withoutTrailingBlanks(std::string(entry.address.activePart()));
    std::optional<std::string> session =
        number(withoutTrailingBlanks(std::string(entry.sessionTimeout.activePart())));
    std::optional<std::string> idle =
        number(withoutTrailingBlanks(std::string(entry.idleTimeout.activePart())));
    User user{withoutTrailingBlanks(std::string(entry.userName.activePart())),
              std::string(entry.password.activePart()),
              {"Service-Type = Framed-User"}};
    if ((!dynamic && (!isAddress(address) || !isAddress(netmask))) || !session || !idle) {
      expected.refused.push_back(user);
      continue;
    }
    if (!dynamic) {
      user.reply.push_back("Framed-IP-Address = " + address);
      user.reply.push_back("Framed-IP-Netmask = " + netmask);
    }
    user.reply.push_back("Session-Timeout = " + *session);
    user.reply.push_back("Idle-Timeout = " + *idle);
    expected.users.push_back(user);
  }
  file.CLOSE();
  return expected;
}

// A value between double quotes in radclient's requests. radclient takes the escapes out of a
// name once and out of a password twice (it reads it again as the Cleartext-Password it
// shows), so a backslash goes into a name as two and into a password as four.
std::string requestText(const std::string& value, bool password) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '\\') {
      text += password ? "\\\\\\\\" : "\\\\";
    } else if (c == '"') {
      text += "\\\"";
    } else {
      text += c;
    }
  }
  return text + "\"";
}

struct Answer {
  std::string code;                // "Access-Accept", "Access-Reject"; empty: none came
  std::vector<std::string> reply;  // the items, as printed
};

// Sends one request per (name, password), numbered by NAS-Port, and returns the answers in
// request order.
std::vector<Answer> authenticate(const fs::path& dir, int port,
                                 const std::vector<std::pair<std::string, std::string>>& logins) {
  std::string requests;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    requests += "User-Name = " + requestText(logins[i].first, false) + "\nUser-Password = " +
                requestText(logins[i].second, true) + "\nNAS-Port = " + std::to_string(i) + "\n\n";
  }
  writeTextFile(dir / "requests", requests);
  std::string output = radclient(dir / "requests", port, "auth");
  // radclient sends one request at a time and prints each request before its answer.
  std::vector<Answer> answers(logins.size());
  static const std::regex sentPort(R"(\tNAS-Port = ([0-9]+))");
  static const std::regex received(R"(Received (Access-[A-Za-z]+) Id [0-9]+ .*)");
  std::size_t current = answers.size();  // the request just sent; none yet
  Answer* answer = nullptr;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    std::smatch match;
    if (line.rfind("Sent ", 0) == 0) {
      answer = nullptr;
      current = answers.size();
    } else if (answer == nullptr && std::regex_match(line, match, sentPort)) {
      current = std::stoul(match[1]);
    } else if (std::regex_match(line, match, received)) {
      if (current >= answers.size()) throw HarnessError("an answer to no request:\n" + output);
      answer = &answers[current];
      answer->code = match[1];
    } else if (answer != nullptr && line.rfind("\t", 0) == 0) {
      answer->reply.push_back(line.substr(1));
    }
  }
  return answers;
}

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
  std::vector<User> checkedUsers;
  std::set<std::string> names;
  for (const User& user : expected.users) {
    if (names.insert(user.name).second) checkedUsers.push_back(user);
  }
  std::vector<std::pair<std::string, std::string>> logins;
  for (const User& user : checkedUsers) {
    logins.emplace_back(user.name, user.password);
    logins.emplace_back(user.name, user.password + "x");
  }
  // Nobody else gets in: not a record with a refused value, not with the password of a
  // catch-all record, not with one that tried to set the authentication type, not under a
  // name that gave no entry.
  std::vector<std::pair<std::string, std::string>> outsiders = {
      {"nobody", "open"}, {"DEFAULT", "open"}, {"default", "open2"}, {"nobody", "x"},
      {"nobody", "y"},    {"Mr \\ X", "pw8"},  {"x", "pw9"},         {"$INCLUDE", "/etc/passwd"},
  };
  for (const User& user : expected.refused) {
    if (names.count(user.name) == 0) outsiders.emplace_back(user.name, user.password);
  }
  for (const auto& outsider : outsiders) logins.push_back(outsider);
  std::vector<Answer> answers = authenticate(site.path(), authPort, logins);

  std::size_t at = 0;
  std::size_t accepted = 0;
  for (const User& user : checkedUsers) {
    SCOPED_TRACE("[" + user.name + "] [" + user.password + "]");
    if (packagedPolicyRefuses(user.name)) {
      EXPECT_EQ(answers[at].code, "Access-Reject") << "the packaged filter_username";
      EXPECT_THAT(answers[at].reply, IsEmpty());
    } else {
      EXPECT_EQ(answers[at].code, "Access-Accept");
      EXPECT_EQ(answers[at].reply, user.reply);
      ++accepted;
    }
    EXPECT_EQ(answers[at + 1].code, "Access-Reject") << "a wrong password";
    // A refusal tells a caller who guessed a name nothing of that user's entry.
    EXPECT_THAT(answers[at + 1].reply, IsEmpty()) << "a wrong password";
    at += 2;
  }
  for (const auto& outsider : outsiders) {
    EXPECT_EQ(answers[at++].code, "Access-Reject") << outsider.first << " " << outsider.second;
  }
  EXPECT_GT(accepted, 20u);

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
