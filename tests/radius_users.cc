#include "tests/radius_users.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "tests/harness.h"
#include "tests/radius_server.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/user_entry.h"
#include "users/user_list.h"
#include "users/users_file_syntax.h"

namespace dialmate::e2e {

namespace fs = std::filesystem;

namespace {

std::string dosName(const fs::path& path) {
  std::string name = path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}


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

}  // namespace

const std::vector<std::string> kHostileRecords = {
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

// The names that the packaged default site's filter_username policy refuses before any
// users file is looked at: a blank anywhere, two dots in a row, a last dot, and the realm forms
// it takes for mistyped (two @, no dot after the @, a dot right after it).
bool packagedPolicyRefuses(const std::string& name) {
  static const std::regex refused(R"(.* .*|.*@[^@]*@.*|.*\.\..*|.*\.|.*@\..*)");
  static const std::regex realm(R"(.*@(.+)\.(.+))");
  return std::regex_match(name, refused) ||
         (name.find('@') != std::string::npos && !std::regex_match(name, realm));
}


// The users that the file must give, read with the pass's own reader (which also skips the
// records that cannot be an entry at all).
Expected expectedUsers(const fs::path& ipadFile, const std::string& netmask) {
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  console.start();
  IoTrap trap;
  TextField info(22);
  PosixFileSystem host;
  RecordFile file(host, trap);
  TextField name = TextField::constant(dosName(ipadFile));
  file.OPEN(name);
  TextField record(kUserRecordCapacity);
  UserEntry entry;
  Expected expected;
  while (nextUserEntry(file, record, entry, console, expected.skipped) == NextUser::Entry) {
    bool dynamic = upperCaseDynamicAndMatch(entry.address);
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

namespace {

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


}  // namespace

// Sends one request per (name, password), numbered by NAS-Port, and returns the answers in
// request order.
std::vector<Answer> authenticate(const fs::path& dir, int port, const Logins& logins) {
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


Logins loginsOf(const std::vector<User>& users, const Logins& outsiders) {
  Logins logins;
  for (const User& user : users) {
    logins.emplace_back(user.name, user.password);
    logins.emplace_back(user.name, user.password + "x");
  }
  logins.insert(logins.end(), outsiders.begin(), outsiders.end());
  return logins;
}

std::size_t expectAnswers(const std::vector<Answer>& answers, const std::vector<User>& users,
                          const Logins& outsiders) {
  if (answers.size() < users.size() * 2 + outsiders.size()) {
    ADD_FAILURE() << "fewer answers than logins";
    return 0;
  }
  std::size_t at = 0;
  std::size_t accepted = 0;
  for (const User& user : users) {
    SCOPED_TRACE("[" + user.name + "] [" + user.password + "]");
    if (packagedPolicyRefuses(user.name)) {
      EXPECT_EQ(answers[at].code, "Access-Reject") << "the packaged filter_username";
      EXPECT_THAT(answers[at].reply, ::testing::IsEmpty());
    } else {
      EXPECT_EQ(answers[at].code, "Access-Accept");
      EXPECT_EQ(answers[at].reply, user.reply);
      ++accepted;
    }
    EXPECT_EQ(answers[at + 1].code, "Access-Reject") << "a wrong password";
    // A refusal tells a caller who guessed a name nothing of that user's entry.
    EXPECT_THAT(answers[at + 1].reply, ::testing::IsEmpty()) << "a wrong password";
    at += 2;
  }
  for (const auto& outsider : outsiders) {
    EXPECT_EQ(answers[at].code, "Access-Reject") << outsider.first << " " << outsider.second;
    EXPECT_THAT(answers[at++].reply, ::testing::IsEmpty());
  }
  return accepted;
}

std::vector<User> firstOfEachName(const std::vector<User>& users) {
  std::vector<User> first;
  std::set<std::string> names;
  for (const User& user : users) {
    if (names.insert(user.name).second) first.push_back(user);
  }
  return first;
}

}  // namespace dialmate::e2e
