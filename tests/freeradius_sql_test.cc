// Several RADIUS servers, one user list: the program keeps FreeRADIUS's SQL tables (record 10)
// on a private PostgreSQL cluster with FreeRADIUS's own schema, set up as the README says, and
// two private FreeRADIUS servers read their users from it through the packaged `sql` module
// with the README's edits. radclient against both: every user gets in with its own password
// and exactly its reply items, hostile records included; a change of the IPAD user file reaches
// both at the next cycle with no reload; rows written by hand stay, and the program's rows that
// someone changes by hand are put back; two sites keep their own users on the one database; a
// database stopped for a cycle gives the message and the next cycle catches up; and a kill -9
// at any moment of a change leaves the old list or the new one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/data/site_data.h"
#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"
#include "tests/radius_users.h"
#include "tests/sql_sites.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::kSleeping;
constexpr int kServers = 2;

class FreeRadiusSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = sqlSitesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    sql_ = std::make_unique<SqlSites>();
    writeSite(site_);
  }

  // A site of the FreeRADIUS form whose users go to the database alone (accounting off, no
  // reload).
  void writeSite(const SiteDir& site) const {
    site.write("radius/users", "");
    site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                      "FREERADIUS", "", sql_->connection()});
  }

  // The servers, each configured as the README says for a site of several.
  void startServers() {
    for (int i = 0; i < kServers; ++i) sql_->startServer(site_ / ("server" + std::to_string(i)));
  }

  std::vector<Answer> ask(int server, const Logins& logins) { return sql_->ask(server, logins); }

  // The rows that the test wrote by hand, as they stand.
  std::string handRows() {
    return sql_->cluster().psql(
        "radius",
        "SELECT username, attribute, op, value FROM radcheck WHERE username IN"
        " ('handmade', 'mary') UNION ALL SELECT username, attribute, op, value"
        " FROM radreply WHERE username IN ('handmade', 'mary', 'jsmith') AND"
        " attribute = 'Reply-Message' ORDER BY 1, 2, 4");
  }

  std::string snapshot() { return sql_->snapshot(); }

  // A key, then the next sleep prompt.
  void nextCycle(RunningProgram& program) {
    std::size_t prompts = program.count(kSleeping);
    program.send("x");
    for (int i = 0; i < 3000 && program.count(kSleeping) <= prompts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(program.count(kSleeping), prompts) << program.output();
  }

  SiteDir site_;
  std::unique_ptr<SqlSites> sql_;
};

// The lines of the output as one: a message broken at the edge of the screen is whole again.
std::string unwrapped(std::string output) {
  std::replace(output.begin(), output.end(), '\n', ' ');
  return output;
}

const std::string kOneSkipped =
    "1 user not written to the RADIUS database -- other rows hold its name: mary.";

TEST_F(FreeRadiusSqlTest, BothServersLetInEveryUserWithExactlyItsItemsAndHandRowsStay) {
  sql_->cluster().psql("radius",
                 "INSERT INTO radcheck (username, attribute, op, value) VALUES"
                 " ('handmade', 'Cleartext-Password', ':=', 'handpw');"
                 "INSERT INTO radreply (username, attribute, op, value) VALUES"
                 " ('handmade', 'Reply-Message', '=', 'made by hand'),"
                 " ('mary', 'Reply-Message', '=', 'hand-made')");
  const std::string hand = handRows();
  std::string ipad;
  for (const std::string& record : kHostileRecords) ipad += record + "\r\n";
  ipad += data::generate({data::Kind::Users, 150, 11, 0}) +
          data::generate({data::Kind::Users, 150, 12, 0.5});
  site_.write("ipad/slip.usr", ipad);
  RunResult first = runProgram(site_.path(), "*", std::chrono::seconds(60));
  ASSERT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_THAT(first.output, HasSubstr(kOneSkipped));
  EXPECT_THAT(first.output, Not(HasSubstr("Radius database error")));
  EXPECT_EQ(handRows(), hand);
  startServers();

  Expected expected = expectedUsers(site_ / "ipad/slip.usr", "255.255.255.0");
  std::vector<User> users;
  for (const User& user : firstOfEachName(expected.users)) {
    if (user.name != "mary") users.push_back(user);
  }
  // Nobody else gets in: not a name whose rows are another's, not a record with a refused
  // value, not a later record of a name.
  Logins outsiders = {
      {"mary", "pw"}, {"jsmith", "other"}, {"DEFAULT", "open"}, {"nobody", "x"}, {"x", "pw9"}};
  for (const User& user : expected.refused) outsiders.emplace_back(user.name, user.password);
  Logins logins = loginsOf(users, outsiders);
  logins.emplace_back("handmade", "handpw");

  for (int server = 0; server < kServers; ++server) {
    SCOPED_TRACE("server " + std::to_string(server));
    std::vector<Answer> answers = ask(server, logins);
    EXPECT_GT(expectAnswers(answers, users, outsiders), 20u);
    EXPECT_EQ(answers.back().code, "Access-Accept") << "the user written by hand";
    EXPECT_THAT(answers.back().reply, ElementsAre("Reply-Message = \"made by hand\""));
  }
  // Another pass of the same list changes nothing, and says the same; a row added by hand
  // for a user that the program wrote stays.
  sql_->cluster().psql("radius",
                 "INSERT INTO radreply (username, attribute, op, value) VALUES"
                 " ('jsmith', 'Reply-Message', '=', 'hand-made too')");
  const std::string before = snapshot();
  RunResult again = runProgram(site_.path(), "*", std::chrono::seconds(60));
  EXPECT_THAT(again.output, HasSubstr(kOneSkipped));
  EXPECT_EQ(snapshot(), before);
}

std::string answerLine(const Answer& answer) {
  std::string line = answer.code.empty() ? "no answer" : answer.code;
  for (const std::string& item : answer.reply) line += ", " + item;
  return line;
}

TEST_F(FreeRadiusSqlTest, AChangeReachesBothServersAtTheNextCycleAndADownDatabaseCatchesUp) {
  startServers();
  site_.write("ipad/slip.usr",
              "jsmith secret DYNAMIC 600 3600 PPP\r\nmary marypw 10.0.0.2 60 120 X\r\n");
  RunningProgram program(site_.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping, std::chrono::seconds(60))) << program.output();
  const Logins logins = {
      {"jsmith", "secret"}, {"jsmith", "newsecret"}, {"mary", "marypw"},
      {"bob", "bobpw"},     {"carol", "carolpw"}};
  // Each server's answer to each login, one line each, for the log of the change.
  const auto answers = [&](const std::string& when) {
    std::vector<std::string> lines[kServers];
    for (int server = 0; server < kServers; ++server) {
      std::vector<Answer> got = ask(server, logins);
      for (std::size_t i = 0; i < logins.size(); ++i) {
        std::string& line = lines[server].emplace_back(logins[i].first + "/" + logins[i].second +
                                                       ": " + answerLine(got[i]));
        std::printf("%s, server %d: %s\n", when.c_str(), server, line.c_str());
      }
    }
    EXPECT_EQ(lines[0], lines[1]) << "both servers answer alike";
    return lines[0];
  };
  const std::string jsmithIn = "Access-Accept, Service-Type = Framed-User, "
                               "Session-Timeout = 3600, Idle-Timeout = 600";
  const std::string bobIn = "bob/bobpw: Access-Accept, Service-Type = Framed-User, "
                            "Framed-IP-Address = 10.0.0.3, Framed-IP-Netmask = 255.255.255.0, "
                            "Session-Timeout = 90, Idle-Timeout = 30";
  EXPECT_THAT(answers("first cycle"),
              ElementsAre("jsmith/secret: " + jsmithIn, "jsmith/newsecret: Access-Reject",
                          "mary/marypw: Access-Accept, Service-Type = Framed-User, "
                          "Framed-IP-Address = 10.0.0.2, Framed-IP-Netmask = 255.255.255.0, "
                          "Session-Timeout = 120, Idle-Timeout = 60",
                          "bob/bobpw: Access-Reject", "carol/carolpw: Access-Reject"));

  // A password changed, a user removed, one added: both servers at the next cycle, no reload.
  site_.write("ipad/slip.usr",
              "jsmith newsecret DYNAMIC 600 3600 PPP\r\nbob bobpw 10.0.0.3 30 90 X\r\n");
  nextCycle(program);
  EXPECT_THAT(answers("next cycle"),
              ElementsAre("jsmith/secret: Access-Reject", "jsmith/newsecret: " + jsmithIn,
                          "mary/marypw: Access-Reject", bobIn, "carol/carolpw: Access-Reject"));
  for (int server = 0; server < kServers; ++server) {
    EXPECT_THAT(readFile(site_ / ("server" + std::to_string(server)) / "server.log"),
                Not(HasSubstr("Received HUP"))) << "no reload";
  }

  // The database stopped for a cycle: the message, and the servers keep the list they had.
  sql_->cluster().stop();
  site_.write("ipad/slip.usr",
              "jsmith newsecret DYNAMIC 600 3600 PPP\r\nbob bobpw 10.0.0.3 30 90 X\r\n"
              "carol carolpw DYNAMIC 10 20 X\r\n");
  std::size_t shown = program.output().size();
  nextCycle(program);
  // The reason, over as many lines of the screen as it needs.
  EXPECT_THAT(program.output().substr(shown),
              HasSubstr("Radius database error -- connection to server on socket"));
  sql_->cluster().start();
  nextCycle(program);
  EXPECT_THAT(answers("database back"),
              ElementsAre("jsmith/secret: Access-Reject", "jsmith/newsecret: " + jsmithIn,
                          "mary/marypw: Access-Reject", bobIn,
                          "carol/carolpw: Access-Accept, Service-Type = Framed-User, "
                          "Session-Timeout = 20, Idle-Timeout = 10"));
  program.send("*");
  RunResult result = program.wait();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output.find("Radius database error"),
            result.output.rfind("Radius database error"))
      << "one message, for the one cycle\n" << result.output;
}

// The users of a list: those numbered from first to last, with passwords of the list's own.
std::string listOf(int first, int last, const std::string& password) {
  std::string records;
  for (int i = first; i <= last; ++i) {
    records += "u" + std::to_string(i) + " " + password + std::to_string(i) + " 10.1." +
               std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + " 60 3600 X\r\n";
  }
  return records;
}

TEST_F(FreeRadiusSqlTest, AKillAtAnyMomentOfAChangeLeavesTheOldListOrTheNew) {
  sql_->cluster().psql("radius",
                 "INSERT INTO radreply (username, attribute, op, value) VALUES"
                 " ('handmade', 'Reply-Message', '=', 'by hand')");
  // Two lists that share a third of their users, half of those with other passwords.
  const std::string lists[2] = {listOf(0, 14999, "a"),
                                listOf(10000, 12499, "a") + listOf(12500, 24999, "b")};
  std::string snapshots[2];
  double seconds = 0;
  for (int i = 0; i < 2; ++i) {
    site_.write("ipad/slip.usr", lists[i]);
    auto start = std::chrono::steady_clock::now();
    RunResult run = runProgram(site_.path(), "*", std::chrono::seconds(120));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_THAT(run.output, Not(HasSubstr("Radius database error"))) << run.output;
    snapshots[i] = snapshot();
  }
  ASSERT_NE(snapshots[0], snapshots[1]);

  std::mt19937 random(20161205);
  // From the start, through the change, to some time after the run would have ended.
  std::uniform_int_distribution<int> moment(0, static_cast<int>(seconds * 2000));
  int state = 1;
  int seen[2] = {0, 0};
  for (int round = 0; round < 16; ++round) {
    site_.write("ipad/slip.usr", lists[1 - state]);
    {
      RunningProgram program(site_.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
      program.signal(SIGKILL);
      program.wait();
    }
    std::string now = snapshot();
    bool old = now == snapshots[state];
    bool changed = now == snapshots[1 - state];
    ASSERT_TRUE(old || changed) << "round " << round << ": neither list";
    if (changed) state = 1 - state;
    ++seen[changed ? 1 : 0];
  }
  std::printf("kill -9 in a change of %.2f s: %d times the old list, %d times the new one\n",
              seconds, seen[0], seen[1]);
  site_.write("ipad/slip.usr", lists[0]);
  RunResult last = runProgram(site_.path(), "*", std::chrono::seconds(120));
  EXPECT_THAT(last.output, Not(HasSubstr("Radius database error"))) << last.output;
  EXPECT_EQ(snapshot(), snapshots[0]);
}

// Two sites on one database, each a directory of its own with its own IPAD user file: each
// keeps its users through the other's cycles, and a name both have goes to the one that had it
// first; the other says so, names the holder, and takes the name once the first lets it go.
TEST_F(FreeRadiusSqlTest, TwoSitesKeepTheirOwnUsersAndANameGoesToTheFirst) {
  SiteDir west;
  writeSite(west);
  startServers();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string held = "1 user not written to the RADIUS database -- site " +
                           std::string(host) + ":" + site_.path().string() +
                           " holds its name: jsmith.";
  const auto cycle = [](const SiteDir& site, const std::string& users) {
    site.write("ipad/slip.usr", users);
    RunResult run = runProgram(site.path(), "*", std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("Radius database error"))) << run.output;
    return run.output;
  };
  const std::string eastUsers = "jsmith east DYNAMIC 600 3600 PPP\r\nmary marypw DYNAMIC 60 120 X\r\n";
  const std::string westUsers = "bob bobpw DYNAMIC 30 90 X\r\njsmith west DYNAMIC 600 3600 PPP\r\n";
  EXPECT_THAT(cycle(site_, eastUsers), Not(HasSubstr("not written")));
  EXPECT_THAT(unwrapped(cycle(west, westUsers)), HasSubstr(held));
  // Each site's change leaves the other's users as they are.
  EXPECT_THAT(cycle(site_, "jsmith east DYNAMIC 600 3600 PPP\r\nmary newpw DYNAMIC 60 120 X\r\n"),
              Not(HasSubstr("not written")));
  EXPECT_THAT(unwrapped(cycle(west, westUsers)), HasSubstr(held));
  const Logins logins = {{"jsmith", "east"}, {"jsmith", "west"}, {"mary", "newpw"}, {"bob", "bobpw"}};
  for (int server = 0; server < kServers; ++server) {
    SCOPED_TRACE("server " + std::to_string(server));
    std::vector<Answer> answers = ask(server, logins);
    EXPECT_EQ(answers[0].code, "Access-Accept");
    EXPECT_EQ(answers[1].code, "Access-Reject");
    EXPECT_EQ(answers[2].code, "Access-Accept");
    EXPECT_EQ(answers[3].code, "Access-Accept");
  }

  // East lets jsmith go; its next change takes its last rows, and west's next cycle has it.
  cycle(site_, "mary newpw DYNAMIC 60 120 X\r\n");
  cycle(site_, "mary newpw DYNAMIC 60 120 X\r\n");
  EXPECT_THAT(cycle(west, westUsers), Not(HasSubstr("not written")));
  for (int server = 0; server < kServers; ++server) {
    std::vector<Answer> answers = ask(server, logins);
    EXPECT_EQ(answers[0].code, "Access-Reject");
    EXPECT_EQ(answers[1].code, "Access-Accept");
    EXPECT_EQ(answers[2].code, "Access-Accept");
  }
}

// The program's rows changed or removed by hand (with psql, as an operator would) are found by
// the next cycle, though the IPAD user file is the same and it is a new process, and put back,
// each user named; the cycle after that says nothing.
TEST_F(FreeRadiusSqlTest, RowsChangedByHandArePutBackAtTheNextCycle) {
  site_.write("ipad/slip.usr", "jsmith secret DYNAMIC 600 3600 PPP\r\nmary marypw 10.0.0.2 60 120 X\r\n");
  ASSERT_EQ(runProgram(site_.path(), "*", std::chrono::seconds(60)).exitStatus, 0);
  startServers();
  const Logins logins = {{"jsmith", "secret"}, {"mary", "marypw"}};
  const std::vector<Answer> before = ask(0, logins);
  sql_->cluster().psql("radius",
                       "UPDATE radcheck SET value = 'guessed' WHERE username = 'jsmith'"
                       " AND attribute = 'Cleartext-Password';"
                       "DELETE FROM radreply WHERE username = 'mary' AND attribute = 'Framed-IP-Address'");
  std::vector<Answer> edited = ask(0, logins);
  EXPECT_EQ(edited[0].code, "Access-Reject");
  EXPECT_EQ(edited[1].reply.size(), before[1].reply.size() - 1);

  RunResult again = runProgram(site_.path(), "*", std::chrono::seconds(60));
  EXPECT_THAT(unwrapped(again.output),
              HasSubstr("2 users written again to the RADIUS database -- their rows were changed "
                        "by hand: jsmith, mary."));
  for (int server = 0; server < kServers; ++server) {
    std::vector<Answer> answers = ask(server, logins);
    EXPECT_EQ(answers[0].code, "Access-Accept");
    EXPECT_EQ(answers[0].reply, before[0].reply);
    EXPECT_EQ(answers[1].reply, before[1].reply);
  }
  EXPECT_THAT(runProgram(site_.path(), "*", std::chrono::seconds(60)).output,
              Not(HasSubstr("written again")));
}

// The database and the servers of these tests are set up as the README shows an operator.
TEST(FreeRadiusSqlReadme, ShowsTheSetUpThatTheTestsMake) {
  const std::string readme = readFile(fs::path(DIALMATE_SOURCE_DIR) / "README.md");
  EXPECT_THAT(readme, HasSubstr("psql radius -f schema.sql\npsql radius -f setup.sql\n"
                                "psql radius <<'SQL'\n" + programRoleText() + "SQL\n"));
  EXPECT_THAT(readme, HasSubstr("```\n" +
                                sqlModuleLines({"db.example.net", 5432, "radius", "radpass",
                                                "radius"}) +
                                "```\n"));
  EXPECT_THAT(readme,
              HasSubstr("\nln -s ../mods-available/sql /etc/freeradius/3.0/mods-enabled/sql\n"));
  EXPECT_THAT(readme, HasSubstr("```sh\n" +
                                sqlQueriesCommands("/etc/freeradius/3.0",
                                                   "/usr/share/doc/dialmate/examples/"
                                                   "freeradius-sql-queries.conf") +
                                "```\n"));
}

}  // namespace
}  // namespace dialmate::e2e
