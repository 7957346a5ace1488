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

const std::string kConnection = "service=dialmate";
const std::string kRefused = "Radius database error -- connection to server failed: refused";

struct User {
  std::string name;
  std::string password;
  std::string address;  // empty: dynamic
};

// The sync beside an in-memory screen and an in-memory database, pass after pass.
class DatabaseSyncTest : public ::testing::Test {
 protected:
  DatabaseSyncTest() : terminal_(clock_), console_(terminal_, clock_) {
    console_.start();
    kConnection.copy(connection_.buffer(), kConnection.size());
    connection_.setPointers(1, kConnection.size());
  }

  // One pass with these users, then the sync.
  void pass(const std::vector<User>& users) {
    DatabaseUserList* list = sync_.passList();
    ASSERT_NE(list, nullptr);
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
    sync_.afterUsersPass();
  }

  // The rows of a table as "name attribute value", in id order.
  std::vector<std::string> rows(Table table) const {
    std::vector<std::string> text;
    for (const Row& row : database_.rows(table)) {
      text.push_back(row.userName + " " + row.attribute + " " + row.op + " " + row.value);
    }
    return text;
  }

  std::size_t shown(const std::string& line) const {
    std::size_t count = 0;
    for (const std::string& l : terminal_.history()) count += l == line;
    return count;
  }

  FakeClock clock_;
  MemoryTerminal terminal_;
  Console console_;
  MemoryRadiusDatabase database_;
  TextField connection_{255};
  DatabaseSync sync_{connection_, &database_, console_};
};

TEST(DatabaseSyncWithout, ARecordTenNeverTouchesTheDatabase) {
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  MemoryRadiusDatabase database;
  TextField none(255);
  DatabaseSync sync(none, &database, console);
  EXPECT_EQ(sync.passList(), nullptr);
  sync.afterUsersPass();
  EXPECT_TRUE(database.takeCalls().empty());
}

TEST_F(DatabaseSyncTest, TheTablesFollowTheListAndAnUnchangedListCostsFewCalls) {
  pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", ""}});
  EXPECT_EQ(database_.connection(), kConnection);
  EXPECT_EQ(rows(Table::Check), (std::vector<std::string>{
                                    "jsmith Cleartext-Password := secret",
                                    "mary Cleartext-Password := pw"}));
  EXPECT_EQ(rows(Table::Reply),
            (std::vector<std::string>{
                "jsmith Service-Type = Framed-User", "jsmith Framed-IP-Address = 10.0.0.1",
                "jsmith Framed-IP-Netmask = 255.255.255.0", "jsmith Session-Timeout = 3600",
                "jsmith Idle-Timeout = 600", "mary Service-Type = Framed-User",
                "mary Session-Timeout = 3600", "mary Idle-Timeout = 600"}));
  database_.takeCalls();

  // The same list: the digest, the skipped users (none), and the end.
  pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", ""}});
  EXPECT_EQ(database_.takeCalls(),
            (std::vector<std::string>{"begin", "listDigest", "recordedUsers", "rollback"}));

  // Mary's address changes and bob comes: mary is written again whole, in its order; jsmith
  // keeps its rows.
  std::vector<Row> jsmith(database_.rows(Table::Reply).begin(),
                          database_.rows(Table::Reply).begin() + 5);
  pass({{"jsmith", "secret", "10.0.0.1"}, {"mary", "pw", "10.0.0.2"}, {"bob", "b", ""}});
  EXPECT_EQ(std::vector<Row>(database_.rows(Table::Reply).begin(),
                             database_.rows(Table::Reply).begin() + 5),
            jsmith);
  EXPECT_EQ(rows(Table::Check), (std::vector<std::string>{
                                    "jsmith Cleartext-Password := secret",
                                    "mary Cleartext-Password := pw",
                                    "bob Cleartext-Password := b"}));
  const std::vector<std::string> reply = rows(Table::Reply);
  EXPECT_EQ(std::vector<std::string>(reply.begin() + 5, reply.end()),
            (std::vector<std::string>{
                "mary Service-Type = Framed-User", "mary Framed-IP-Address = 10.0.0.2",
                "mary Framed-IP-Netmask = 255.255.255.0", "mary Session-Timeout = 3600",
                "mary Idle-Timeout = 600", "bob Service-Type = Framed-User",
                "bob Session-Timeout = 3600", "bob Idle-Timeout = 600"}));

  pass({});
  EXPECT_TRUE(database_.rows(Table::Check).empty());
  EXPECT_TRUE(database_.rows(Table::Reply).empty());
  EXPECT_TRUE(database_.recorded().empty());
  EXPECT_EQ(terminal_.bellCount(), 0);
}

// Rows that the program did not write stay as they are; a user whose name has some is skipped,
// said so every pass, and written once its name is free.
TEST_F(DatabaseSyncTest, OtherRowsStayAndTheirNamesAreSkipped) {
  const std::string one = "1 user not written to the RADIUS database -- other rows hold its name.";
  database_.addRow(Table::Check, "admin", "Cleartext-Password", ":=", "root");
  database_.addRow(Table::Reply, "mary", "Reply-Message", "=", "hand-made");
  const std::vector<User> users = {{"jsmith", "secret", ""}, {"mary", "pw", ""}};
  pass(users);
  EXPECT_EQ(shown(one), 1u);
  EXPECT_EQ(rows(Table::Check), (std::vector<std::string>{"admin Cleartext-Password := root",
                                                          "jsmith Cleartext-Password := secret"}));
  EXPECT_EQ(database_.recorded(), (std::map<std::string, bool>{{"jsmith", true}, {"mary", false}}));
  pass(users);
  EXPECT_EQ(shown(one), 2u);

  // A hand-made row for a user the program wrote stays through that user's change and removal.
  database_.addRow(Table::Reply, "jsmith", "Class", "=", "gold");
  pass({{"jsmith", "changed", ""}, {"mary", "pw", ""}});
  pass({{"mary", "pw", ""}});
  EXPECT_EQ(rows(Table::Reply), (std::vector<std::string>{"mary Reply-Message = hand-made",
                                                          "jsmith Class = gold"}));
  EXPECT_EQ(database_.recorded(), (std::map<std::string, bool>{{"mary", false}}));

  // The hand-made row of mary's name goes: the next pass writes mary, though the list is the
  // same.
  database_.removeRows(Table::Reply, "mary");
  pass({{"mary", "pw", ""}});
  EXPECT_EQ(rows(Table::Check), (std::vector<std::string>{"admin Cleartext-Password := root",
                                                          "mary Cleartext-Password := pw"}));
  EXPECT_EQ(database_.recorded(), (std::map<std::string, bool>{{"mary", true}}));
  EXPECT_EQ(shown(one), 3u);
}

// A failure at any call leaves the tables as they were and says why; the next pass catches up.
TEST_F(DatabaseSyncTest, AFailureAnywhereChangesNothingAndTheNextPassCatchesUp) {
  const std::vector<User> before = {{"jsmith", "secret", ""}, {"mary", "pw", ""}};
  const std::vector<User> after = {{"jsmith", "new", ""}, {"bob", "b", "10.0.0.3"}};
  for (const char* call :
       {"begin", "listDigest", "recordedUsers", "remove", "write", "setListDigest", "commit"}) {
    SCOPED_TRACE(call);
    database_ = MemoryRadiusDatabase();
    pass(before);
    const std::vector<std::string> check = rows(Table::Check);
    const std::vector<std::string> reply = rows(Table::Reply);
    const std::size_t messages = shown(kRefused);
    database_.failNext(call, "connection to server failed: refused");
    pass(after);
    EXPECT_EQ(shown(kRefused), messages + 1);
    EXPECT_EQ(rows(Table::Check), check);
    EXPECT_EQ(rows(Table::Reply), reply);
    EXPECT_EQ(database_.takeCalls().back(), "rollback");
    pass(after);
    EXPECT_EQ(shown(kRefused), messages + 1);
    EXPECT_EQ(rows(Table::Check), (std::vector<std::string>{"jsmith Cleartext-Password := new",
                                                            "bob Cleartext-Password := b"}));
  }
}

// A server that does not answer costs the step its wait, then its message, and nothing of the
// change is made; a stop during the wait ends the program at once, without the message.
TEST_F(DatabaseSyncTest, AServerThatDoesNotAnswerCostsTheWaitOrAStopEndsIt) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop" : "no stop");
    database_ = MemoryRadiusDatabase();
    pass({{"jsmith", "secret", ""}});
    const std::vector<std::string> check = rows(Table::Check);
    const Clock::TimePoint start = clock_.now();
    const std::string message = "Radius database error -- no answer from the server";
    const std::size_t messages = shown(message);
    database_.hangNext("write", std::chrono::seconds(65));
    if (stop) {
      terminal_.breakAt(start + std::chrono::seconds(3));
      EXPECT_THROW(pass({{"bob", "b", ""}}), StopRequest);
    } else {
      pass({{"bob", "b", ""}});
    }
    EXPECT_EQ(clock_.now() - start, std::chrono::seconds(stop ? 3 : 65));
    EXPECT_EQ(shown(message), messages + (stop ? 0 : 1));
    EXPECT_EQ(rows(Table::Check), check);
    EXPECT_EQ(database_.takeCalls().back(), "rollback");
  }
}

// libpq quotes the token of record 10 that it cannot read, which may be the password.
TEST_F(DatabaseSyncTest, APasswordInTheReasonIsHidden) {
  database_.failNext("begin", "missing \"=\" after \"password:Sekr1tA\" in connection info string");
  pass({});
  std::string lines;
  for (const std::string& line : terminal_.history()) lines += line + " ";
  EXPECT_NE(lines.find("Radius database error -- missing \"=\" after \"password:***\" in"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("Sekr1tA"), std::string::npos);
}

// A long reason goes on as many lines as it needs, broken between words.
TEST_F(DatabaseSyncTest, ALongReasonTakesTheLinesItNeeds) {
  const std::string reason =
      "connection to server on socket \"/var/run/postgresql/a-long-directory-name/.s.PGSQL.5432\" "
      "failed: No such file or directory";
  database_.failNext("begin", reason);
  pass({});
  std::vector<std::string> lines = terminal_.history();
  auto first = std::find(lines.begin(), lines.end(),
                         "Radius database error -- connection to server on socket");
  ASSERT_NE(first, lines.end()) << terminal_.screen();
  EXPECT_EQ(first[1],
            "\"/var/run/postgresql/a-long-directory-name/.s.PGSQL.5432\" failed: No such file");
  EXPECT_EQ(first[2], "or directory");
}

}  // namespace
}  // namespace dialmate
