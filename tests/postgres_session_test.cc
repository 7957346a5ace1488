// The PostgreSQL session on a private cluster, where the RADIUS database's tests do not reach
// it: COPY in many pieces and back row by row, a copy that fails after its first rows, and
// advisory locks of keys of their own. Its deadlines and stops are tested through the RADIUS
// database (database_waits_test.cc, radius_database_contract_test.cc).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/postgres_session.h"
#include "platform/testing/fake_waiter.h"
#include "tests/harness.h"
#include "tests/postgres_cluster.h"

namespace dialmate::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

class PostgresSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!postgresInstalled()) GTEST_SKIP() << "the PostgreSQL server is not installed";
    cluster_ = std::make_unique<PostgresCluster>(
        std::map<std::string, std::string>{{"fsync", "off"}});
  }

  // A session opened on the cluster, with the options of the connection string given.
  std::unique_ptr<PostgresSession> opened(const std::string& options = "") {
    auto session = std::make_unique<PostgresSession>(hostClock());
    EXPECT_TRUE(session->open(cluster_->connection("postgres") + options, waiter_))
        << session->failure();
    return session;
  }

  std::unique_ptr<PostgresCluster> cluster_;
  FakeWaiter waiter_{hostClock()};
};

// The text of row n: every byte that COPY's text form escapes, and more than one piece's worth
// of rows in all.
std::string rowText(int n) {
  return "\\ \t \n \r \\N \xc3\xa9 'quoted' row " + std::to_string(n) +
         std::string(static_cast<std::size_t>(n % 7), 'x');
}

TEST_F(PostgresSessionTest, RowsGoInInPiecesAndComeBackOneByOneAsTheyWere) {
  constexpr int kRows = 40000;  // about 1.6 MB: several pieces
  auto session = opened();
  ASSERT_TRUE(session->begin()) << session->failure();
  ASSERT_TRUE(session->run("CREATE TEMP TABLE t (n bigint, text text) ON COMMIT DROP"))
      << session->failure();
  {
    PostgresSession::CopyIn copy(*session, "COPY t FROM STDIN");
    for (int n = 0; n < kRows; ++n) {
      copy.line() += std::to_string(n) + '\t';
      appendCopyField(rowText(n), copy.line());
      copy.line() += '\n';
      ASSERT_TRUE(copy.lineDone()) << session->failure();
    }
    ASSERT_TRUE(copy.finish()) << session->failure();
  }
  PostgresRows rows;
  ASSERT_TRUE(session->query("SELECT count(*) FROM t WHERE n >= $1", {"100"}, rows))
      << session->failure();
  ASSERT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.value(0, 0), std::to_string(kRows - 100));

  PostgresSession::CopyOut copy(*session, "COPY t TO STDOUT");
  int n = 0;
  for (std::string_view row; copy.next(row); ++n) {
    ASSERT_LT(n, kRows);
    const std::size_t tab = row.find('\t');
    ASSERT_EQ(row.substr(0, tab), std::to_string(n));
    ASSERT_EQ(copyFieldText(row.substr(tab + 1)), rowText(n)) << "row " << n;
  }
  EXPECT_FALSE(copy.failed()) << session->failure();
  EXPECT_EQ(n, kRows);
  EXPECT_TRUE(session->commit()) << session->failure();
}

// Each copy the server refuses, at its start or after rows have gone or come: the call fails
// with the server's reason, and a new session goes on.
TEST_F(PostgresSessionTest, ACopyRefusedAtAnyPointFailsWithTheServersReason) {
  enum class Direction { In, Out };
  struct Case {
    const char* name;
    Direction direction;
    const char* statement;
    int badRow;       // of a copy in: the row whose number the server refuses; -1 for none
    int rowsFirst;    // of a copy out: the rows that come before the failure
    const char* reason;
  };
  const Case cases[] = {
      {"no such table, in", Direction::In, "COPY none FROM STDIN", -1, 0,
       "relation \"none\" does not exist"},
      {"a bad row pieces later", Direction::In, "COPY t FROM STDIN", 30000, 0,
       "invalid input syntax for type bigint: \"x\""},
      {"no such table, out", Direction::Out, "COPY none TO STDOUT", -1, 0,
       "relation \"none\" does not exist"},
      {"an error after rows came", Direction::Out,
       "COPY (SELECT 1 / (30000 - n), repeat('y', 50) FROM generate_series(1, 40000) n)"
       " TO STDOUT",
       -1, 29999, "division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = opened();
    ASSERT_TRUE(session->run("CREATE TEMP TABLE t (n bigint, text text)")) << session->failure();
    if (c.direction == Direction::In) {
      PostgresSession::CopyIn copy(*session, c.statement);
      bool going = true;
      for (int n = 0; going && n < 40000; ++n) {
        copy.line() += (n == c.badRow ? "x" : std::to_string(n)) + '\t' + std::string(40, 'y');
        copy.line() += '\n';
        going = copy.lineDone();
      }
      EXPECT_FALSE(copy.finish());
    } else {
      PostgresSession::CopyOut copy(*session, c.statement);
      int rows = 0;
      for (std::string_view row; copy.next(row);) ++rows;
      EXPECT_TRUE(copy.failed());
      EXPECT_EQ(rows, c.rowsFirst);
    }
    EXPECT_EQ(session->failure(), c.reason);
    session->close();
  }
  auto next = opened();
  EXPECT_TRUE(next->run("SELECT 1")) << next->failure();
}

// Two keys are two locks (as two sites would take them); a key held elsewhere fails the call
// with the process that holds it once lock_timeout has passed, and is free once that
// transaction ends. The key has its top bit set: pg_locks shows it as two unsigned halves.
TEST_F(PostgresSessionTest, AnAdvisoryLockIsOneKeysAndNamesItsHolder) {
  constexpr std::int64_t kSiteA = -2;
  constexpr std::int64_t kSiteB = 7235441175000458341;
  auto holder = opened();
  ASSERT_TRUE(holder->begin()) << holder->failure();
  ASSERT_TRUE(holder->lock(kSiteA, "change of site A")) << holder->failure();
  PostgresRows pid;
  ASSERT_TRUE(holder->query("SELECT pg_backend_pid()", pid)) << holder->failure();

  const std::string shortLock = " options='-c lock_timeout=1s'";
  auto other = opened(shortLock);
  ASSERT_TRUE(other->begin()) << other->failure();
  EXPECT_TRUE(other->lock(kSiteB, "change of site B")) << other->failure();
  EXPECT_FALSE(other->lock(kSiteA, "change of site A"));
  EXPECT_THAT(std::string(other->failure()),
              StartsWith("the lock of the change of site A is held by server process " +
                         std::string(pid.value(0, 0)) +
                         " (application dialmate, client local, in a transaction since "));
  EXPECT_THAT(std::string(other->failure()), EndsWith("); waited 1 second"));
  other->close();

  ASSERT_TRUE(holder->commit()) << holder->failure();
  auto after = opened(shortLock);
  ASSERT_TRUE(after->begin()) << after->failure();
  EXPECT_TRUE(after->lock(kSiteA, "change of site A")) << after->failure();
}

}  // namespace
}  // namespace dialmate::e2e
