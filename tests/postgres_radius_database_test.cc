// The PostgreSQL database of record 10 alone, on private clusters with FreeRADIUS's schema and
// the role that the README sets up: how it fails, and says why a database cannot take a change
// (a standby made with pg_basebackup, a read-only database, tables missing, rights missing); how
// two programs meet, of one site and of two; the tables of the program's earlier version
// brought up to date; and its record kept from other sessions.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/postgres_radius_database.h"
#include "platform/testing/fake_waiter.h"
#include "tests/harness.h"
#include "tests/listed_users.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

namespace dialmate::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class PostgresRadiusDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
      GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
    }
    cluster_ = std::make_unique<PostgresCluster>(
        kTestClusterSettings);
    setUpRadiusDatabase(*cluster_, "radius");
  }
  std::string connection() const { return cluster_->connection("radius", "dialmate"); }
  std::string psql(const std::string& sql) const { return cluster_->psql("radius", sql); }
  // One change of the site that writes the users.
  void write(const std::string& site, const ListedUsers& users) {
    PostgresRadiusDatabase database(hostClock());
    std::vector<SkippedUser> skipped;
    ASSERT_TRUE(database.begin(connection(), site, waiter_)) << database.failure();
    ASSERT_TRUE(database.write(users, skipped)) << database.failure();
    ASSERT_TRUE(database.commit()) << database.failure();
  }

  std::unique_ptr<PostgresCluster> cluster_;
  FakeWaiter waiter_{hostClock()};
};

TEST_F(PostgresRadiusDatabaseTest, AFailureNamesTheHostsReason) {
  PostgresRadiusDatabase database(hostClock());
  EXPECT_FALSE(database.begin(cluster_->connection("radius", "nobody-here"), "east", waiter_));
  EXPECT_THAT(std::string(database.failure()), HasSubstr("nobody-here"));
  database.rollback();
  EXPECT_FALSE(database.begin("host=" + cluster_->socketDirectory().string() + "/none dbname=x",
                              "east", waiter_));
  EXPECT_THAT(std::string(database.failure()), HasSubstr("No such file or directory"));
  database.rollback();
  EXPECT_FALSE(database.begin("service=nonexistent", "east", waiter_));
  EXPECT_EQ(database.failure(), "definition of service \"nonexistent\" not found");
  database.rollback();
  cluster_->stop();
  EXPECT_FALSE(database.begin(connection(), "east", waiter_));
  EXPECT_THAT(std::string(database.failure()), HasSubstr("failed"));
  database.rollback();
  cluster_->start();
}

// A database that cannot take a change says why, naming what to do, both to a change and to the
// look alone; nothing of the change is tried.
TEST_F(PostgresRadiusDatabaseTest, ADatabaseThatCannotTakeTheChangeSaysWhy) {
  PostgresCluster standby(PostgresCluster::StandbyOf{*cluster_});
  const std::string role = "the role dialmate lacks rights that a change needs: ";
  struct Case {
    const char* name;
    const char* on;   // the database of the primary where
    std::string sql;  // this runs first
    std::string connection;
    std::string reason;
  } cases[] = {
      {"a standby", "radius", "", standby.connection("radius", "dialmate"),
       "the server at host " + standby.socketDirectory().string() +
           " port 5432 is a standby, which takes no changes -- name the primary in record 10, "
           "or add target_session_attrs=read-write"},
      {"a read-only database", "radius", "ALTER DATABASE radius SET default_transaction_read_only = on",
       connection(),
       "the database radius at host " + cluster_->socketDirectory().string() +
           " port 5432 is read-only (default_transaction_read_only) and takes no changes"},
      {"no FreeRADIUS schema", "postgres", "CREATE DATABASE empty; GRANT CONNECT ON DATABASE empty TO dialmate",
       cluster_->connection("empty", "dialmate"),
       "the database empty has no table radcheck and radreply -- load FreeRADIUS's schema into "
       "it: /etc/freeradius/3.0/mods-config/sql/main/postgresql/schema.sql"},
      {"rights of a role set up for the earlier version", "radius",
       "REVOKE TRIGGER ON radcheck, radreply FROM dialmate;"
       " REVOKE UPDATE ON SEQUENCE radcheck_id_seq, radreply_id_seq FROM dialmate",
       connection(),
       role + "TRIGGER on radcheck, TRIGGER on radreply, UPDATE on sequence "
              "public.radcheck_id_seq, UPDATE on sequence public.radreply_id_seq -- grant them "
              "as dialmate.cfg(5) shows"},
      {"no rights at all", "radius",
       "REVOKE ALL ON radcheck, radreply, radcheck_id_seq, radreply_id_seq FROM dialmate;"
       " REVOKE CREATE ON SCHEMA public FROM dialmate",
       connection(),
       role + "SELECT on radcheck, INSERT on radcheck, DELETE on radcheck, TRIGGER on radcheck, "
              "SELECT on radreply, INSERT on radreply, DELETE on radreply, TRIGGER on radreply, "
              "USAGE on sequence public.radcheck_id_seq, UPDATE on sequence "
              "public.radcheck_id_seq, USAGE on sequence public.radreply_id_seq, UPDATE on "
              "sequence public.radreply_id_seq, CREATE on schema public -- grant them as "
              "dialmate.cfg(5) shows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.sql.empty()) cluster_->psql(c.on, c.sql);
    PostgresRadiusDatabase database(hostClock());
    EXPECT_FALSE(database.examine(c.connection, waiter_));
    EXPECT_EQ(database.failure(), c.reason);
    EXPECT_FALSE(database.begin(c.connection, "east", waiter_));
    EXPECT_EQ(database.failure(), c.reason);
    database.rollback();
    if (std::string(c.name) == "a read-only database") {
      cluster_->psql("postgres", "ALTER DATABASE radius RESET default_transaction_read_only");
    }
  }
  EXPECT_EQ(psql("SELECT count(*) FROM pg_class WHERE relname LIKE 'dialmate%'"), "0\n");
  // Granted again, the look finds nothing wrong.
  cluster_->psql("radius", programRoleText().substr(programRoleText().find('\n') + 1));
  PostgresRadiusDatabase database(hostClock());
  EXPECT_TRUE(database.examine(connection(), waiter_)) << database.failure();
}

// A connection that the server ends in the middle of a change: the next call fails with the
// server's reason, nothing of the change is made, and the next change goes through.
TEST_F(PostgresRadiusDatabaseTest, AConnectionLostInAChangeFailsItWithoutAHang) {
  PostgresRadiusDatabase database(hostClock());
  ASSERT_TRUE(database.begin(connection(), "east", waiter_)) << database.failure();
  psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'dialmate'");
  ListedUsers users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<SkippedUser> skipped;
  EXPECT_FALSE(database.write(users, skipped));
  EXPECT_THAT(std::string(database.failure()), HasSubstr("terminat"));
  database.rollback();
  EXPECT_EQ(psql("SELECT count(*) FROM radcheck"), "0\n");
  write("east", users);
  EXPECT_EQ(psql("SELECT username, value FROM radcheck ORDER BY id"),
            "jsmith|secret\njsmith|" + psql("SELECT generation FROM dialmate_users"));
}

// A second program of the site waits for the first one's change to end, and then sees all of
// it; a program of another site goes on beside it, and waits only to write the tables.
TEST_F(PostgresRadiusDatabaseTest, TwoProgramsOfASiteTakeTurnsAndOtherSitesGoOn) {
  write("west", ListedUsers({}));
  PostgresRadiusDatabase first(hostClock());
  PostgresRadiusDatabase second(hostClock());
  PostgresRadiusDatabase other(hostClock());
  FakeWaiter secondWaiter(hostClock());
  ASSERT_TRUE(first.begin(connection(), "east", waiter_)) << first.failure();
  ListedUsers users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<SkippedUser> skipped;
  ASSERT_TRUE(first.write(users, skipped)) << first.failure();
  ASSERT_TRUE(first.setListDigest(42)) << first.failure();

  std::atomic<bool> begun = false;
  SiteState seen;
  std::thread waiting([&] {
    ASSERT_TRUE(second.begin(connection(), "east", secondWaiter)) << second.failure();
    begun = true;
    ASSERT_TRUE(second.siteState(seen)) << second.failure();
    second.rollback();
  });
  FakeWaiter otherWaiter(hostClock());
  const auto start = std::chrono::steady_clock::now();
  SiteState west;
  ASSERT_TRUE(other.begin(connection(), "west", otherWaiter)) << other.failure();
  ASSERT_TRUE(other.siteState(west)) << other.failure();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "west did not wait for east";
  other.rollback();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(begun) << "the second change began while the first one ran";
  ASSERT_TRUE(first.commit()) << first.failure();
  waiting.join();
  EXPECT_EQ(seen.listDigest, 42u);
}

// The tables of the program's earlier version (one site's, arrays of ids, no generation) become
// the first site's: its users and skipped users as they were, their rows read by the logins of
// no generation until the change that writes them again sets them aside.
TEST_F(PostgresRadiusDatabaseTest, TheEarlierVersionsTablesAreBroughtUpToDate) {
  psql("CREATE TABLE dialmate_users (username text PRIMARY KEY, digest bigint NOT NULL,"
       " skipped boolean NOT NULL, check_ids bigint[] NOT NULL, reply_ids bigint[] NOT NULL);"
       "CREATE INDEX dialmate_users_skipped ON dialmate_users (username) WHERE skipped;"
       "CREATE TABLE dialmate_list (one boolean PRIMARY KEY DEFAULT true CHECK (one),"
       " digest bigint NOT NULL);"
       "ALTER TABLE dialmate_users OWNER TO dialmate; ALTER TABLE dialmate_list OWNER TO dialmate;"
       "INSERT INTO radcheck (username, attribute, op, value) VALUES"
       " ('jsmith', 'Cleartext-Password', ':=', 'secret'), ('nobody', 'Cleartext-Password', ':=', 'x');"
       "INSERT INTO radreply (username, attribute, op, value) VALUES"
       " ('jsmith', 'Service-Type', '=', 'Framed-User'), ('jsmith', 'Idle-Timeout', '=', '600'),"
       " ('mary', 'Reply-Message', '=', 'by hand');"
       "INSERT INTO dialmate_users VALUES ('jsmith', 5, false, '{1}', '{1,2}'),"
       " ('mary', 6, true, '{}', '{}'), ('gone', 7, false, '{}', '{}');"
       "INSERT INTO dialmate_list VALUES (true, 99)");
  PostgresRadiusDatabase database(hostClock());
  ASSERT_TRUE(database.begin(connection(), "east", waiter_)) << database.failure();
  SiteState state;
  ASSERT_TRUE(database.siteState(state)) << database.failure();
  EXPECT_EQ(state.listDigest, std::nullopt);
  EXPECT_THAT(state.skipped, ElementsAre(SkippedUser{"mary", ""}));
  std::vector<std::string> recorded;
  ASSERT_TRUE(database.recordedUsers([&](std::string_view name, std::uint64_t digest) {
    recorded.push_back(std::string(name) + " " + std::to_string(digest));
  }));
  std::sort(recorded.begin(), recorded.end());
  EXPECT_THAT(recorded, ElementsAre("gone 7", "jsmith 5"));
  std::vector<SkippedUser> skipped;
  ASSERT_TRUE(database.remove({"jsmith", "gone"})) << database.failure();
  ASSERT_TRUE(database.write(ListedUsers({{"jsmith", 8, {"secret"}, {{"Idle-Timeout", "900"}}}}),
                             skipped))
      << database.failure();
  ASSERT_TRUE(database.commit()) << database.failure();
  EXPECT_EQ(psql("SELECT to_regclass('dialmate_list') IS NULL, to_regclass('dialmate_users_1') IS NULL"),
            "t|t\n");
  EXPECT_EQ(psql("SELECT username || ' ' || attribute || ' ' || value FROM radcheck ORDER BY id"),
            "nobody Cleartext-Password x\njsmith Cleartext-Password secret\njsmith Tmp-String-9 " +
                psql("SELECT generation FROM dialmate_users WHERE username = 'jsmith'"));
  // The rows of the earlier version wait for the next change, for a login that read them.
  EXPECT_EQ(psql("SELECT count(*) FROM radreply WHERE username = 'jsmith'"), "3\n");
  EXPECT_EQ(psql("SELECT old_generation, old_reply_ids FROM dialmate_users WHERE username = 'jsmith'"),
            "|[1,3)\n");
}

// The tables of the version before the buckets gain them, with the digests of the users
// recorded, and keep them from then on.
TEST_F(PostgresRadiusDatabaseTest, TheTablesWithoutBucketsGainThem) {
  write("east", ListedUsers({{"jsmith", 5, {"secret"}, {}}, {"mary", 6, {"pw"}, {}}}));
  psql("DROP TABLE dialmate_buckets;"
       "DROP TRIGGER dialmate_buckets_inserted ON dialmate_users;"
       "DROP TRIGGER dialmate_buckets_updated ON dialmate_users;"
       "DROP TRIGGER dialmate_buckets_deleted ON dialmate_users;"
       "DROP FUNCTION dialmate_count_buckets()");
  PostgresRadiusDatabase database(hostClock());
  ASSERT_TRUE(database.begin(connection(), "east", waiter_)) << database.failure();
  std::vector<SkippedUser> skipped;
  ASSERT_TRUE(database.remove({"mary"})) << database.failure();
  ASSERT_TRUE(database.write(ListedUsers({{"bob", 7, {"b"}, {}}}), skipped)) << database.failure();
  ASSERT_TRUE(database.commit()) << database.failure();
  EXPECT_EQ(psql("SELECT bucket, digest FROM dialmate_buckets WHERE digest <> 0 ORDER BY bucket"),
            "5|5\n7|7\n");
}

// The record is the program's: another session's change of it is refused with the reason, and
// the record stays as it was.
TEST_F(PostgresRadiusDatabaseTest, AnotherSessionsChangeOfTheRecordIsRefused) {
  write("east", ListedUsers({{"jsmith", 1, {"secret"}, {}}}));
  const std::string before = psql("SELECT * FROM dialmate_users");
  for (const char* change : {"DELETE FROM dialmate_users", "UPDATE dialmate_sites SET list_digest = 0",
                             "TRUNCATE dialmate_skipped", "INSERT INTO dialmate_users (username, site,"
                             " generation, check_ids, reply_ids) VALUES ('x', 'east', '', 'empty', 'empty')"}) {
    SCOPED_TRACE(change);
    try {
      psql(change);
      ADD_FAILURE() << "taken";
    } catch (const HarnessError& error) {
      EXPECT_THAT(std::string(error.what()), HasSubstr("is the record of dialmate, which only "
                                                       "dialmate changes"));
    }
  }
  EXPECT_EQ(psql("SELECT * FROM dialmate_users"), before);
}

}  // namespace
}  // namespace dialmate::e2e
