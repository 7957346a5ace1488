#include "control/database_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_radius_database.h"
#include "platform/testing/memory_terminal.h"
#include "text/stop.h"

namespace dialmate {
namespace {

using Table = MemoryRadiusDatabase::Table;
using Row = MemoryRadiusDatabase::Row;
using Lines = std::vector<std::string>;

const std::string kConnection = "service=dialmate";
const std::string kRefused = "Radius database error -- connection to server failed: refused";

struct User {
  std::string name;
  std::string password;
  std::string address;  // empty: dynamic
};

// Rows as "name attribute op value".
Lines textOf(const std::vector<Row>& rows) {
  Lines text;
  for (const Row& row : rows) {
    text.push_back(row.userName + " " + row.attribute + " " + row.op + " " + row.value);
  }
  return text;
}

// A site's sync beside an in-memory screen, on a database that the test may share.
class Site {
 public:
  Site(const std::string& name, MemoryRadiusDatabase& database)
      : terminal_(clock_), console_(terminal_, clock_), sync_(connection_, &database, console_) {
    console_.start();
    kConnection.copy(connection_.buffer(), kConnection.size());
    connection_.setPointers(1, kConnection.size());
    sync_.setSite(name);
  }

  // One pass with these users, then the sync.
  StepOutcome pass(const std::vector<User>& users) {
    DatabaseUserList* list = sync_.passList();
    EXPECT_NE(list, nullptr);
    for (const User& user : users) {
      FreeRadiusValues values;
      values.userName = user.name;
      values.password = user.password;
      values.dynamic = user.address.empty();
      values.address = user.address;
      values.netmask = user.address.empty() ? "" : "255.255.255.0";
      values.sessionTimeout = "3600";
      values.idleTimeout = "600";
      list->add(values);
    }
    return sync_.afterUsersPass();
  }

  // How often the screen showed the line, a message broken over lines taken whole again.
  std::size_t shown(const std::string& line) const {
    std::string all;
    for (const std::string& l : terminal_.history()) all += l + " ";
    std::size_t count = 0;
    for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
      ++count;
    }
    return count;
  }

  FakeClock clock_;
  MemoryTerminal terminal_;
  Console console_;
  TextField connection_{255};
  DatabaseSync sync_;
};

class DatabaseSyncTest : public ::testing::Test {
 protected:
  Lines rows(Table table) const { return textOf(database_.rows(table)); }
  // What a server answers a login of the user: its check rows, then its reply rows.
  Lines login(const std::string& name,
              const MemoryRadiusDatabase::Snapshot* checkedAt = nullptr) const {
    MemoryRadiusDatabase::Login login = database_.login(name, checkedAt);
    Lines text = textOf(login.check);
    for (const std::string& line : textOf(login.reply)) text.push_back(line);
    return text;
  }

  MemoryRadiusDatabase database_;
  Site site_{"east", database_};
};

TEST(DatabaseSyncWithout, ARecordTenNeverTouchesTheDatabase) {
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  MemoryRadiusDatabase database;
  TextField none(255);
  DatabaseSync sync(none, &database, console);
  EXPECT_EQ(sync.passList(), nullptr);
  EXPECT_EQ(sync.afterUsersPass(), StepOutcome::NotRun);
  EXPECT_TRUE(database.takeCalls().empty());
}

// Each user's check rows carry its generation; a changed user's new rows go beside the old,
// its old check rows at once and its old reply rows with the next change; an unchanged list
// costs few calls.
TEST_F(DatabaseSyncTest, TheTablesFollowTheListAndAnUnchangedListCostsFewCalls) {
  site_.pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", ""}});
  EXPECT_EQ(database_.connection(), kConnection);
  EXPECT_EQ(database_.site(), "east");
  EXPECT_EQ(rows(Table::Check),
            (Lines{"jsmith Cleartext-Password := secret", "jsmith Tmp-String-9 := 1",
                   "mary Cleartext-Password := pw", "mary Tmp-String-9 := 1"}));
  EXPECT_EQ(rows(Table::Reply),
            (Lines{"jsmith Service-Type = Framed-User", "jsmith Framed-IP-Address = 10.0.0.1",
                   "jsmith Framed-IP-Netmask = 255.255.255.0", "jsmith Session-Timeout = 3600",
                   "jsmith Idle-Timeout = 600", "mary Service-Type = Framed-User",
                   "mary Session-Timeout = 3600", "mary Idle-Timeout = 600"}));
  database_.takeCalls();

  // The same list: the site's state, and the end.
  site_.pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", ""}});
  EXPECT_EQ(database_.takeCalls(), (Lines{"begin", "siteState", "rollback"}));

  // Mary's address changes and bob comes: mary's rows are written again whole, in its order,
  // beside its old reply rows; jsmith keeps its rows.
  const std::vector<Row> jsmith(database_.rows(Table::Reply).begin(),
                                database_.rows(Table::Reply).begin() + 5);
  site_.pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", "10.0.0.2"}, {"bob", "b", ""}});
  EXPECT_EQ(std::vector<Row>(database_.rows(Table::Reply).begin(),
                             database_.rows(Table::Reply).begin() + 5),
            jsmith);
  EXPECT_EQ(rows(Table::Check),
            (Lines{"jsmith Cleartext-Password := secret", "jsmith Tmp-String-9 := 1",
                   "mary Cleartext-Password := pw", "mary Tmp-String-9 := 2",
                   "bob Cleartext-Password := b", "bob Tmp-String-9 := 2"}));
  EXPECT_EQ(rows(Table::Reply).size(), 5u + 3 + 5 + 3) << "mary's old reply rows wait";
  EXPECT_EQ(login("mary"), (Lines{"mary Cleartext-Password := pw", "mary Tmp-String-9 := 2",
                                  "mary Service-Type = Framed-User",
                                  "mary Framed-IP-Address = 10.0.0.2",
                                  "mary Framed-IP-Netmask = 255.255.255.0",
                                  "mary Session-Timeout = 3600", "mary Idle-Timeout = 600"}));
  database_.takeCalls();

  // The same list again: the change removes the reply rows set aside, and is committed.
  site_.pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", "10.0.0.2"}, {"bob", "b", ""}});
  EXPECT_EQ(database_.takeCalls(), (Lines{"begin", "siteState", "commit"}));
  EXPECT_EQ(rows(Table::Reply).size(), 5u + 5 + 3);

  site_.pass({});
  EXPECT_TRUE(database_.rows(Table::Check).empty());
  EXPECT_EQ(rows(Table::Reply).size(), 5u + 5 + 3) << "set aside until the next change";
  EXPECT_EQ(login("mary"), Lines{}) << "no check rows: no login";
  site_.pass({});
  EXPECT_TRUE(database_.rows(Table::Reply).empty());
  EXPECT_TRUE(database_.recorded("east").empty());
  EXPECT_EQ(site_.terminal_.bellCount(), 0);
}

// A login reads the check rows, then the reply rows: whatever change commits between the two
// reads, the reply is of the same list as the password.
TEST_F(DatabaseSyncTest, ALoginAcrossAChangeGetsOneListWhole) {
  const std::vector<User> lists[2] = {{{"jsmith", "old", "10.0.0.1"}},
                                      {{"jsmith", "new", "10.0.0.2"}}};
  site_.pass(lists[0]);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const std::string password = round % 2 == 0 ? "old" : "new";
    const std::string before = round % 2 == 0 ? "10.0.0.2" : "10.0.0.1";
    const std::string after = round % 2 == 0 ? "10.0.0.1" : "10.0.0.2";
    const MemoryRadiusDatabase::Snapshot checked = database_.snapshot();
    site_.pass(lists[round % 2]);
    const Lines across = login("jsmith", &checked);
    ASSERT_EQ(across.size(), 7u);
    EXPECT_EQ(across[3], "jsmith Framed-IP-Address = " + before) << "the list it checked";
    const Lines now = login("jsmith");
    EXPECT_EQ(now[0], "jsmith Cleartext-Password := " + password);
    EXPECT_EQ(now[3], "jsmith Framed-IP-Address = " + after);
  }
}

// Rows that no site wrote stay as they are; a user whose name has some is skipped, named
// every pass, and written once its name is free. Rows added by hand to a user the site holds
// stay beside its rows, through its changes.
TEST_F(DatabaseSyncTest, OtherRowsStayAndTheirNamesAreSkipped) {
  const std::string mary =
      "1 user not written to the RADIUS database -- other rows hold its name: mary.";
  database_.addRow(Table::Check, "admin", "Cleartext-Password", ":=", "root");
  database_.addRow(Table::Reply, "mary", "Reply-Message", "=", "hand-made");
  const std::vector<User> users = {{"jsmith", "secret", ""}, {"mary", "pw", ""}};
  site_.pass(users);
  EXPECT_EQ(site_.shown(mary), 1u);
  EXPECT_EQ(rows(Table::Check),
            (Lines{"admin Cleartext-Password := root", "jsmith Cleartext-Password := secret",
                   "jsmith Tmp-String-9 := 1"}));
  EXPECT_EQ(database_.recorded("east"), (std::map<std::string, bool>{{"jsmith", true},
                                                                      {"mary", false}}));
  site_.pass(users);
  EXPECT_EQ(site_.shown(mary), 2u);

  database_.addRow(Table::Reply, "jsmith", "Class", "=", "gold");
  site_.pass({{"jsmith", "changed", ""}, {"mary", "pw", ""}});
  EXPECT_EQ(login("jsmith"), (Lines{"jsmith Cleartext-Password := changed",
                                    "jsmith Tmp-String-9 := 2", "jsmith Class = gold",
                                    "jsmith Service-Type = Framed-User",
                                    "jsmith Session-Timeout = 3600", "jsmith Idle-Timeout = 600"}));
  site_.pass({{"mary", "pw", ""}});
  site_.pass({{"mary", "pw", ""}});
  EXPECT_EQ(rows(Table::Reply), (Lines{"mary Reply-Message = hand-made", "jsmith Class = gold"}));
  EXPECT_EQ(database_.recorded("east"), (std::map<std::string, bool>{{"mary", false}}));

  // The hand-made row of mary's name goes: the next pass writes mary, though the list is the
  // same.
  database_.removeRows(Table::Reply, "mary");
  site_.pass({{"mary", "pw", ""}});
  EXPECT_EQ(rows(Table::Check), (Lines{"admin Cleartext-Password := root",
                                       "mary Cleartext-Password := pw", "mary Tmp-String-9 := 3"}));
  EXPECT_EQ(database_.recorded("east"), (std::map<std::string, bool>{{"mary", true}}));
  EXPECT_EQ(site_.shown(mary), 5u);
}

// Two sites on one database: each keeps its own users through the other's changes; a name
// both have goes to the one that had it first, and the other names it and that site, until the
// first lets it go.
TEST_F(DatabaseSyncTest, TwoSitesKeepTheirOwnUsersAndANameGoesToTheFirst) {
  Site west("west", database_);
  const std::string westSkips =
      "1 user not written to the RADIUS database -- site east holds its name: jsmith.";
  site_.pass({{"jsmith", "east", ""}, {"mary", "pw", ""}});
  west.pass({{"bob", "b", ""}, {"jsmith", "west", ""}});
  site_.pass({{"jsmith", "east", ""}, {"mary", "pw2", ""}});
  west.pass({{"bob", "b", ""}, {"jsmith", "west", ""}});
  EXPECT_EQ(database_.recorded("east"), (std::map<std::string, bool>{{"jsmith", true},
                                                                      {"mary", true}}));
  EXPECT_EQ(database_.recorded("west"), (std::map<std::string, bool>{{"bob", true},
                                                                      {"jsmith", false}}));
  EXPECT_EQ(login("jsmith")[0], "jsmith Cleartext-Password := east");
  EXPECT_EQ(login("mary")[0], "mary Cleartext-Password := pw2");
  EXPECT_EQ(login("bob")[0], "bob Cleartext-Password := b");
  EXPECT_EQ(west.shown(westSkips), 2u);
  EXPECT_EQ(site_.shown("not written"), 0u);

  // East lets jsmith go: west writes it once east's change after that has taken its last rows.
  site_.pass({{"mary", "pw2", ""}});
  west.pass({{"bob", "b", ""}, {"jsmith", "west", ""}});
  EXPECT_EQ(west.shown(westSkips), 3u) << "east's rows of it wait one change";
  site_.pass({{"mary", "pw2", ""}});
  west.pass({{"bob", "b", ""}, {"jsmith", "west", ""}});
  EXPECT_EQ(west.shown(westSkips), 3u);
  EXPECT_EQ(database_.holder("jsmith"), "west");
  EXPECT_EQ(login("jsmith"), (Lines{"jsmith Cleartext-Password := west",
                                    "jsmith Tmp-String-9 := 4", "jsmith Service-Type = Framed-User",
                                    "jsmith Session-Timeout = 3600", "jsmith Idle-Timeout = 600"}));
}

// A row of the site's changed or removed by hand is found at the next pass, the list the same,
// and the user written again with a line that names it.
TEST_F(DatabaseSyncTest, RowsChangedByHandAreWrittenAgain) {
  const std::vector<User> users = {{"jsmith", "secret", ""}, {"mary", "pw", ""}, {"bob", "b", ""}};
  site_.pass(users);
  database_.changeRows(Table::Check, "jsmith", "Cleartext-Password", "guessed");
  database_.removeRows(Table::Reply, "mary");
  site_.pass(users);
  EXPECT_EQ(site_.shown("2 users written again to the RADIUS database -- their rows were "
                        "changed by hand: jsmith, mary."),
            1u);
  EXPECT_EQ(login("jsmith"), (Lines{"jsmith Cleartext-Password := secret",
                                    "jsmith Tmp-String-9 := 2", "jsmith Service-Type = Framed-User",
                                    "jsmith Session-Timeout = 3600", "jsmith Idle-Timeout = 600"}));
  EXPECT_EQ(login("mary").size(), 5u);
  EXPECT_EQ(login("bob")[1], "bob Tmp-String-9 := 1") << "the others stay as they are";
  site_.pass(users);
  EXPECT_EQ(site_.shown("written again"), 1u);
}

// A failure at any call leaves the tables as they were and says why; the next pass catches up.
TEST_F(DatabaseSyncTest, AFailureAnywhereChangesNothingAndTheNextPassCatchesUp) {
  const std::vector<User> before = {{"jsmith", "secret", ""}, {"mary", "pw", ""}};
  const std::vector<User> after = {{"jsmith", "new", ""}, {"bob", "b", "10.0.0.3"}};
  for (const char* call :
       {"begin", "siteState", "bucketDigests", "recordedUsers", "remove", "write", "setListDigest",
        "commit"}) {
    SCOPED_TRACE(call);
    database_ = MemoryRadiusDatabase();
    Site site("east", database_);
    site.pass(before);
    const Lines check = rows(Table::Check);
    const Lines reply = rows(Table::Reply);
    database_.failNext(call, "connection to server failed: refused");
    EXPECT_EQ(site.pass(after), StepOutcome::Failed);
    EXPECT_EQ(site.shown(kRefused), 1u);
    EXPECT_EQ(rows(Table::Check), check);
    EXPECT_EQ(rows(Table::Reply), reply);
    EXPECT_EQ(database_.takeCalls().back(), "rollback");
    EXPECT_EQ(site.pass(after), StepOutcome::Done);
    EXPECT_EQ(site.shown(kRefused), 1u);
    EXPECT_EQ(login("jsmith")[0], "jsmith Cleartext-Password := new");
    EXPECT_EQ(login("bob")[0], "bob Cleartext-Password := b");
    EXPECT_EQ(login("mary"), Lines{});
  }
}

// A server that does not answer costs the step its wait, then its message, and nothing of the
// change is made; a stop during the wait ends the program at once, without the message.
TEST_F(DatabaseSyncTest, AServerThatDoesNotAnswerCostsTheWaitOrAStopEndsIt) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop" : "no stop");
    database_ = MemoryRadiusDatabase();
    Site site("east", database_);
    site.pass({{"jsmith", "secret", ""}});
    const Lines check = rows(Table::Check);
    const Clock::TimePoint start = site.clock_.now();
    const std::string message = "Radius database error -- no answer from the server";
    database_.hangNext("write", std::chrono::seconds(65));
    if (stop) {
      site.terminal_.breakAt(start + std::chrono::seconds(3));
      EXPECT_THROW(site.pass({{"bob", "b", ""}}), StopRequest);
    } else {
      site.pass({{"bob", "b", ""}});
    }
    EXPECT_EQ(site.clock_.now() - start, std::chrono::seconds(stop ? 3 : 65));
    EXPECT_EQ(site.shown(message), stop ? 0u : 1u);
    EXPECT_EQ(rows(Table::Check), check);
    EXPECT_EQ(database_.takeCalls().back(), "rollback");
  }
}

// libpq quotes the token of record 10 that it cannot read, which may be the password.
TEST_F(DatabaseSyncTest, APasswordInTheReasonIsHidden) {
  database_.failNext("begin", "missing \"=\" after \"password:Sekr1tA\" in connection info string");
  site_.pass({});
  EXPECT_EQ(site_.shown("Radius database error -- missing \"=\" after \"password:***\" in"), 1u);
  EXPECT_EQ(site_.shown("Sekr1tA"), 0u);
}

// A long reason goes on as many lines as it needs, broken between words.
TEST_F(DatabaseSyncTest, ALongReasonTakesTheLinesItNeeds) {
  const std::string reason =
      "connection to server on socket \"/var/run/postgresql/a-long-directory-name/.s.PGSQL.5432\" "
      "failed: No such file or directory";
  database_.failNext("begin", reason);
  site_.pass({});
  Lines lines = site_.terminal_.history();
  auto first = std::find(lines.begin(), lines.end(),
                         "Radius database error -- connection to server on socket");
  ASSERT_NE(first, lines.end()) << site_.terminal_.screen();
  EXPECT_EQ(first[1],
            "\"/var/run/postgresql/a-long-directory-name/.s.PGSQL.5432\" failed: No such file");
  EXPECT_EQ(first[2], "or directory");
}

}  // namespace
}  // namespace dialmate
