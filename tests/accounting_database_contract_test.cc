// One contract for both accounting databases: the one in memory that the unit tests use, and
// the PostgreSQL one of the program, on a private cluster with FreeRADIUS's own schema as
// Debian installs it and the program's role as the README sets it up. Each test runs against
// both and expects the same; the PostgreSQL one alone is tested for what only it does: rows
// that commit in another order than their ids, its lock, the rights it checks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/postgres_accounting_database.h"
#include "platform/postgres_session.h"
#include "platform/testing/fake_waiter.h"
#include "platform/testing/memory_accounting_database.h"
#include "tests/harness.h"
#include "tests/listed_users.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

namespace dialmate::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 2026-12-22 15:00:00 UTC.
constexpr std::int64_t kBase = 1797951600;

struct Session {
  std::int64_t id;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> stop;
  std::string userName = "jsmith";
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual AccountingDatabase& database() = 0;
  virtual std::string connection() const = 0;
  // A row as a server's Start (or a Stop that came first) makes it.
  virtual void add(const Session& session) = 0;
  // The session's Stop.
  virtual void stop(std::int64_t id, std::int64_t when) = 0;
};

class MemoryBackend : public Backend {
 public:
  AccountingDatabase& database() override { return database_; }
  std::string connection() const override { return "memory"; }
  void add(const Session& s) override {
    database_.radacct.push_back({s.id, s.start, s.stop, s.userName, "7", "10.0.0.7",
                                 "unique" + std::to_string(s.id), "127.0.0.1"});
  }
  void stop(std::int64_t id, std::int64_t when) override {
    for (auto& row : database_.radacct) {
      if (row.id == id) row.stop = when;
    }
  }

 private:
  MemoryAccountingDatabase database_;
};

std::string timestamp(const std::optional<std::int64_t>& when) {
  return when ? "to_timestamp(" + std::to_string(*when) + ")" : "NULL";
}

std::string insertStatement(const Session& s) {
  return "INSERT INTO radacct (radacctid, acctsessionid, acctuniqueid, username, nasipaddress,"
         " nasportid, acctstarttime, acctstoptime, framedipaddress) VALUES (" +
         std::to_string(s.id) + ", 's" + std::to_string(s.id) + "', 'unique" +
         std::to_string(s.id) + "', " + sqlLiteral(s.userName) + ", '127.0.0.1', '7', " +
         timestamp(s.start) + ", " + timestamp(s.stop) + ", '10.0.0.7')";
}

class PostgresBackend : public Backend {
 public:
  PostgresBackend() {
    setUpRadiusDatabase(cluster_, "radius");
  }
  AccountingDatabase& database() override { return database_; }
  std::string connection() const override {
    return cluster_.connection("radius", "dialmate") + " options='-c lock_timeout=1s'";
  }
  void add(const Session& s) override { cluster_.psql("radius", insertStatement(s)); }
  void stop(std::int64_t id, std::int64_t when) override {
    cluster_.psql("radius", "UPDATE radacct SET acctstoptime = to_timestamp(" +
                                std::to_string(when) + ") WHERE radacctid = " + std::to_string(id));
  }
  PostgresCluster& cluster() { return cluster_; }

 private:
  PostgresCluster cluster_{{{"fsync", "off"}}};
  PostgresAccountingDatabase database_{hostClock()};
};

enum class Kind { Memory, Postgres };

// A row as a take gives it: "id start|- stop|- s(new start) e(new stop) user".
using Rows = std::vector<std::string>;

class AccountingDatabaseContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Postgres) {
      if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
        GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
      }
      postgres_ = new PostgresBackend;
      backend_.reset(postgres_);
    } else {
      backend_ = std::make_unique<MemoryBackend>();
    }
  }
  AccountingDatabase& db() { return backend_->database(); }
  bool begin() { return db().begin(backend_->connection(), waiter_); }

  static std::string text(const SessionRow& row) {
    auto time = [](const std::optional<std::int64_t>& when) {
      return when ? std::to_string(*when - kBase) : std::string("-");
    };
    return std::to_string(row.id) + " " + time(row.start) + " " + time(row.stop) + " " +
           (row.startIsNew ? "s" : "") + (row.stopIsNew ? "e" : "") + " " +
           std::string(row.userName);
  }

  // A take, recorded as its rows' new events say, and committed (or rolled back): its rows.
  Rows take(bool commit = true, std::string* name = nullptr) {
    Rows rows;
    std::vector<IdRun> starts;
    std::vector<IdRun> stops;
    auto add = [](std::vector<IdRun>& runs, std::int64_t id) {
      runs.push_back({id, id});
      std::sort(runs.begin(), runs.end(),
                [](const IdRun& a, const IdRun& b) { return a.first < b.first; });
    };
    EXPECT_TRUE(begin()) << db().failure();
    std::string made;
    std::size_t count = 0;
    bool more = true;
    EXPECT_TRUE(db().take(made,
                          [&](const SessionRow& row) {
                            rows.push_back(text(row));
                            if (row.startIsNew) add(starts, row.id);
                            if (row.stopIsNew) add(stops, row.id);
                          },
                          count, more))
        << db().failure();
    EXPECT_EQ(count, rows.size());
    EXPECT_FALSE(more);
    EXPECT_TRUE(db().record(made, starts, stops, "/srv/ipad/billing.txt")) << db().failure();
    if (commit) {
      EXPECT_TRUE(db().commit()) << db().failure();
    } else {
      db().rollback();
    }
    if (name != nullptr) *name = made;
    return rows;
  }

  bool recorded(const std::string& name) {
    bool made = false;
    EXPECT_TRUE(begin()) << db().failure();
    EXPECT_TRUE(db().takeRecorded(name, made)) << db().failure();
    db().rollback();
    return made;
  }

  std::unique_ptr<Backend> backend_;
  PostgresBackend* postgres_ = nullptr;
  FakeWaiter waiter_{hostClock()};
};

TEST_P(AccountingDatabaseContract, ATakeGivesEachSessionsNewEventsOnceByStartTime) {
  backend_->add({3, kBase + 30, std::nullopt});
  backend_->add({1, kBase + 10, kBase + 40});
  backend_->add({2, std::nullopt, kBase + 50});  // a row without a start time
  backend_->add({4, kBase + 10, std::nullopt});  // the same start as 1: the lower id first
  EXPECT_THAT(take(), ElementsAre("1 10 40 se jsmith", "4 10 - s jsmith", "3 30 - s jsmith",
                                  "2 - 50 se jsmith"));
  EXPECT_THAT(take(), IsEmpty()) << "nothing new";
  backend_->stop(3, kBase + 90);
  backend_->add({5, kBase + 60, std::nullopt});
  EXPECT_THAT(take(), ElementsAre("3 30 90 e jsmith", "5 60 - s jsmith"));
  backend_->stop(3, kBase + 95);  // a Stop sent again
  EXPECT_THAT(take(), IsEmpty());
}

TEST_P(AccountingDatabaseContract, ATakeNotCommittedLeavesItsEventsForTheNext) {
  backend_->add({1, kBase, kBase + 5});
  std::string rolledBack;
  EXPECT_THAT(take(false, &rolledBack), ElementsAre("1 0 5 se jsmith"));
  EXPECT_FALSE(recorded(rolledBack));
  std::string committed;
  EXPECT_THAT(take(true, &committed), ElementsAre("1 0 5 se jsmith"));
  EXPECT_NE(committed, rolledBack);
  EXPECT_TRUE(recorded(committed));
  EXPECT_THAT(take(), IsEmpty());
  // A sink that throws leaves the transaction to be rolled back, and nothing taken.
  backend_->add({2, kBase + 1, std::nullopt});
  ASSERT_TRUE(begin()) << db().failure();
  std::string name;
  std::size_t rows = 0;
  bool more = false;
  EXPECT_THROW(db().take(name, [](const SessionRow&) { throw 1; }, rows, more), int);
  db().rollback();
  EXPECT_THAT(take(), ElementsAre("2 1 - s jsmith"));
}

TEST_P(AccountingDatabaseContract, TextsComeAsTheTableHoldsThem) {
  const std::string hostile = "a\tb\nc\rd\\e'f\"g;DROP TABLE radacct;--\xc3\xa9";
  backend_->add({1, kBase, std::nullopt, hostile});
  backend_->add({2, kBase + 1, std::nullopt, ""});
  ASSERT_TRUE(begin()) << db().failure();
  std::vector<std::string> seen;
  std::string name;
  std::size_t rows = 0;
  bool more = false;
  ASSERT_TRUE(db().take(name,
                        [&](const SessionRow& row) {
                          seen.push_back(std::string(row.userName) + "|" +
                                         std::string(row.nasPortId) + "|" +
                                         std::string(row.address) + "|" +
                                         std::string(row.uniqueId));
                        },
                        rows, more))
      << db().failure();
  db().rollback();
  // What tells a session to an operator comes only with a row that lacks a part of a line.
  EXPECT_THAT(seen, ElementsAre(hostile + "|7|10.0.0.7|", "|7|10.0.0.7|unique2"));
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, AccountingDatabaseContract,
                         ::testing::Values(Kind::Memory, Kind::Postgres),
                         [](const auto& info) {
                           return info.param == Kind::Memory ? "Memory" : "Postgres";
                         });

class PostgresAccountingTest : public AccountingDatabaseContract {};

// A server's insert takes its id before it commits: a row may commit after rows with higher
// ids have been taken. It is taken all the same, and the mark that spares a take the rows
// below it moves once nothing can hide a row there any more.
TEST_P(PostgresAccountingTest, ARowThatCommitsAfterHigherOnesIsStillTaken) {
  PostgresCluster& cluster = postgres_->cluster();
  PostgresSession late(hostClock());
  ASSERT_TRUE(late.open(cluster.connection("radius"), waiter_)) << late.failure();
  ASSERT_TRUE(late.begin()) << late.failure();
  ASSERT_TRUE(late.run(insertStatement({5, kBase + 5, std::nullopt}).c_str())) << late.failure();
  backend_->add({6, kBase + 6, kBase + 7});
  backend_->add({7, kBase + 8, std::nullopt});
  EXPECT_THAT(take(), ElementsAre("6 6 7 se jsmith", "7 8 - s jsmith"));
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_THAT(take(), IsEmpty());
  ASSERT_TRUE(late.commit()) << late.failure();
  late.close();
  EXPECT_THAT(take(), ElementsAre("5 5 - s jsmith"));
  // Nothing under way: the mark moves up to the highest id within two takes.
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(cluster.psql("radius", "SELECT all_taken_to FROM dialmate_accounting"), "7\n");
  // Below the mark, the sessions under way still give their stops.
  backend_->stop(7, kBase + 20);
  backend_->stop(5, kBase + 21);
  EXPECT_THAT(take(), ElementsAre("5 5 21 e jsmith", "7 8 20 e jsmith"));
  EXPECT_EQ(cluster.psql("radius",
                         "SELECT kind, radacctid FROM dialmate_billed ORDER BY 2, 1"),
            "start|5\nstop|5\nstart|6\nstop|6\nstart|7\nstop|7\n");
}

TEST_P(PostgresAccountingTest, OneProgramTakesAtATimeAndTheRightsAreChecked) {
  ASSERT_TRUE(begin()) << db().failure();
  PostgresAccountingDatabase other(hostClock());
  EXPECT_FALSE(other.begin(backend_->connection(), waiter_));
  EXPECT_THAT(std::string(other.failure()),
              HasSubstr("the lock of the billing is held by server process"));
  other.rollback();
  db().rollback();

  // A role that may read radacct and create tables may bill; one that finds the program's
  // tables there needs its rights on them.
  EXPECT_TRUE(db().checkRights(backend_->connection(), waiter_)) << db().failure();
  PostgresCluster& cluster = postgres_->cluster();
  cluster.psql("radius", "CREATE ROLE reader LOGIN; GRANT SELECT ON radacct TO reader");
  EXPECT_FALSE(db().checkRights(cluster.connection("radius", "reader"), waiter_));
  EXPECT_EQ(std::string(db().failure()), "the program's role lacks CREATE on schema public");
  EXPECT_THAT(take(), IsEmpty());  // the tables made
  EXPECT_TRUE(db().checkRights(backend_->connection(), waiter_)) << db().failure();
  EXPECT_FALSE(db().checkRights(cluster.connection("radius", "reader"), waiter_));
  EXPECT_EQ(std::string(db().failure()),
            "the program's role lacks SELECT, INSERT on dialmate_takes, SELECT, INSERT, DELETE on "
            "dialmate_open, SELECT, UPDATE on dialmate_accounting");
  cluster.psql("radius", "REVOKE SELECT ON radacct FROM dialmate");
  EXPECT_FALSE(db().checkRights(backend_->connection(), waiter_));
  EXPECT_THAT(std::string(db().failure()), HasSubstr("lacks SELECT on radacct"));
}

INSTANTIATE_TEST_SUITE_P(Postgres, PostgresAccountingTest, ::testing::Values(Kind::Postgres),
                         [](const auto&) { return "Postgres"; });

}  // namespace
}  // namespace dialmate::e2e
