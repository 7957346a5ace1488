// One contract for both RADIUS databases: the one in memory that the unit tests use, and the
// PostgreSQL one of the program, on a private cluster with FreeRADIUS's own schema as Debian
// installs it. Each test runs against both and expects the same.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/postgres_radius_database.h"
#include "platform/testing/fake_waiter.h"
#include "platform/testing/memory_radius_database.h"
#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A row as "name attribute op value".
using Rows = std::vector<std::string>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual RadiusDatabase& database() = 0;
  virtual std::string connection() const = 0;
  // A row that the program did not write.
  virtual void addRow(bool reply, const std::string& name, const std::string& attribute,
                      const std::string& value) = 0;
  // The committed rows of radcheck or radreply, in the order of their ids.
  virtual Rows rows(bool reply) = 0;
};

class MemoryBackend : public Backend {
 public:
  RadiusDatabase& database() override { return database_; }
  std::string connection() const override { return "memory"; }
  void addRow(bool reply, const std::string& name, const std::string& attribute,
              const std::string& value) override {
    using Table = MemoryRadiusDatabase::Table;
    database_.addRow(reply ? Table::Reply : Table::Check, name, attribute, reply ? "=" : ":=",
                     value);
  }
  Rows rows(bool reply) override {
    Rows rows;
    for (const auto& row : database_.rows(reply ? MemoryRadiusDatabase::Table::Reply
                                                : MemoryRadiusDatabase::Table::Check)) {
      rows.push_back(row.userName + " " + row.attribute + " " + row.op + " " + row.value);
    }
    return rows;
  }

 private:
  MemoryRadiusDatabase database_;
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string hexLiteral(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return "convert_from('\\x" + hex + "'::bytea, 'UTF8')";
}

class PostgresBackend : public Backend {
 public:
  PostgresBackend() {
    cluster_.psql("postgres", "CREATE DATABASE radius");
    setUpRadiusDatabase(cluster_, "radius");
  }
  RadiusDatabase& database() override { return database_; }
  std::string connection() const override { return cluster_.connection("radius", "dialmate"); }
  void addRow(bool reply, const std::string& name, const std::string& attribute,
              const std::string& value) override {
    cluster_.psql("radius", std::string("INSERT INTO ") + (reply ? "radreply" : "radcheck") +
                                " (username, attribute, op, value) VALUES (" + hexLiteral(name) +
                                ", " + hexLiteral(attribute) + ", '" + (reply ? "=" : ":=") +
                                "', " + hexLiteral(value) + ")");
  }
  Rows rows(bool reply) override {
    std::string table = reply ? "radreply" : "radcheck";
    std::string output = cluster_.psql(
        "radius", "SELECT encode(convert_to(username || ' ' || attribute || ' ' || op || ' ' || "
                  "value, 'UTF8'), 'hex') FROM " + table + " ORDER BY id");
    Rows rows;
    std::size_t at = 0;
    for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
      rows.push_back(fromHex(output.substr(at, end - at)));
    }
    return rows;
  }
  PostgresCluster& cluster() { return cluster_; }

 private:
  PostgresCluster cluster_;
  PostgresRadiusDatabase database_{hostClock()};
};

// Users given by their rows, as a change writes them.
class Users : public RadiusUserSource {
 public:
  struct User {
    std::string name;
    std::uint64_t digest;
    std::vector<std::string> check;  // values of Cleartext-Password
    std::vector<std::pair<std::string, std::string>> reply;
  };
  explicit Users(std::vector<User> users) : users_(std::move(users)) {}
  std::size_t count() const override { return users_.size(); }
  void get(std::size_t index, RadiusUser& user) const override {
    const User& u = users_[index];
    user = RadiusUser{};
    user.name = u.name;
    user.digest = u.digest;
    for (const std::string& value : u.check) {
      user.items[user.checkItems++] = {"Cleartext-Password", ":=", value};
    }
    for (const auto& [attribute, value] : u.reply) {
      user.items[user.checkItems + user.replyItems++] = {attribute, "=", value};
    }
  }

 private:
  std::vector<User> users_;
};

enum class Kind { Memory, Postgres };

class RadiusDatabaseContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Postgres) {
      if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
        GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
      }
      backend_ = std::make_unique<PostgresBackend>();
    } else {
      backend_ = std::make_unique<MemoryBackend>();
    }
  }
  RadiusDatabase& db() { return backend_->database(); }
  bool begin() { return db().begin(backend_->connection(), waiter_); }

  std::vector<RecordedUser> recorded(bool skippedOnly) {
    std::vector<RecordedUser> users;
    EXPECT_TRUE(begin()) << db().failure();
    EXPECT_TRUE(db().recordedUsers(skippedOnly, users)) << db().failure();
    db().rollback();
    return users;
  }

  std::unique_ptr<Backend> backend_;
  FakeWaiter waiter_{hostClock()};
};

// Values that could get out of a field of COPY's text form or of a statement.
const std::string kHostile = "a\tb\nc\rd\\e'f\"g;DROP TABLE radcheck;--\xc3\xa9";

TEST_P(RadiusDatabaseContract, AChangeIsSeenWholeOnlyOnceCommitted) {
  ASSERT_TRUE(begin()) << db().failure();
  std::optional<std::uint64_t> digest = 1;
  ASSERT_TRUE(db().listDigest(digest)) << db().failure();
  EXPECT_EQ(digest, std::nullopt) << "a new record holds no list";
  std::vector<std::string> skipped;
  Users users({{"jsmith", 0xFEDCBA9876543210u, {"secret"},
                {{"Service-Type", "Framed-User"}, {"Session-Timeout", "3600"}}},
               {kHostile, 7, {kHostile}, {{"Idle-Timeout", kHostile}}}});
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  ASSERT_TRUE(db().setListDigest(0x8000000000000001u)) << db().failure();
  db().rollback();
  EXPECT_THAT(backend_->rows(false), IsEmpty());
  EXPECT_THAT(recorded(false), IsEmpty());

  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  ASSERT_TRUE(db().setListDigest(0x8000000000000001u)) << db().failure();
  EXPECT_THAT(backend_->rows(false), IsEmpty()) << "not seen before the commit";
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(skipped, IsEmpty());
  EXPECT_THAT(backend_->rows(false), ElementsAre("jsmith Cleartext-Password := secret",
                                                 kHostile + " Cleartext-Password := " + kHostile));
  EXPECT_THAT(backend_->rows(true),
              ElementsAre("jsmith Service-Type = Framed-User", "jsmith Session-Timeout = 3600",
                          kHostile + " Idle-Timeout = " + kHostile));
  std::vector<RecordedUser> record = recorded(false);
  ASSERT_EQ(record.size(), 2u);
  std::sort(record.begin(), record.end(),
            [](const RecordedUser& a, const RecordedUser& b) { return a.name < b.name; });
  EXPECT_EQ(record[0].name, kHostile);
  EXPECT_EQ(record[0].digest, 7u);
  EXPECT_EQ(record[1].name, "jsmith");
  EXPECT_EQ(record[1].digest, 0xFEDCBA9876543210u);
  EXPECT_FALSE(record[1].skipped);
  ASSERT_TRUE(begin());
  ASSERT_TRUE(db().listDigest(digest));
  db().rollback();
  EXPECT_EQ(digest, 0x8000000000000001u);
}

// Rows that the program did not write are never touched, and their names are not written.
TEST_P(RadiusDatabaseContract, OtherRowsStayAndTheirNamesAreSkipped) {
  backend_->addRow(false, "admin", "Cleartext-Password", "root");
  backend_->addRow(true, "mary", "Reply-Message", "hand-made");
  Users users({{"mary", 1, {"pw"}, {}}, {"jsmith", 2, {"secret"}, {{"Class", "a"}}}});
  std::vector<std::string> skipped;
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(skipped, ElementsAre("mary"));
  std::vector<RecordedUser> record = recorded(true);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].name, "mary");
  EXPECT_TRUE(record[0].skipped);

  // A row added by hand for a user that the program wrote stays when it removes the user.
  backend_->addRow(true, "jsmith", "Reply-Message", "by hand");
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().remove({"jsmith", "mary", "nobody"})) << db().failure();
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(backend_->rows(false), ElementsAre("admin Cleartext-Password := root"));
  EXPECT_THAT(backend_->rows(true),
              ElementsAre("mary Reply-Message = hand-made", "jsmith Reply-Message = by hand"));
  EXPECT_THAT(recorded(false), IsEmpty());
}

TEST_P(RadiusDatabaseContract, AChangeOfAFailedTransactionIsNotMade) {
  Users users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<std::string> skipped;
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  // The same user again: the record refuses it, and the change as a whole.
  EXPECT_FALSE(db().write(users, skipped));
  EXPECT_FALSE(db().failure().empty());
  db().rollback();
  EXPECT_THAT(backend_->rows(false), IsEmpty());
  EXPECT_THAT(recorded(false), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Both, RadiusDatabaseContract,
                         ::testing::Values(Kind::Memory, Kind::Postgres),
                         [](const auto& info) {
                           return info.param == Kind::Memory ? "Memory" : "Postgres";
                         });

// Of the PostgreSQL database alone: how it fails and how two programs meet.
class PostgresRadiusDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
      GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
    }
    backend_ = std::make_unique<PostgresBackend>();
  }
  std::unique_ptr<PostgresBackend> backend_;
  FakeWaiter waiter_{hostClock()};
};

TEST_F(PostgresRadiusDatabaseTest, AFailureNamesTheHostsReason) {
  PostgresRadiusDatabase database(hostClock());
  PostgresCluster& cluster = backend_->cluster();
  EXPECT_FALSE(database.begin(cluster.connection("radius", "nobody-here"), waiter_));
  EXPECT_THAT(std::string(database.failure()), ::testing::HasSubstr("nobody-here"));
  database.rollback();
  EXPECT_FALSE(
      database.begin("host=" + cluster.socketDirectory().string() + "/none dbname=x", waiter_));
  EXPECT_THAT(std::string(database.failure()), ::testing::HasSubstr("No such file or directory"));
  database.rollback();
  EXPECT_FALSE(database.begin("service=nonexistent", waiter_));
  EXPECT_EQ(database.failure(), "definition of service \"nonexistent\" not found");
  database.rollback();
  // The program's role may not create its tables: the server's refusal.
  cluster.psql("radius", "REVOKE CREATE ON SCHEMA public FROM dialmate");
  EXPECT_FALSE(database.begin(backend_->connection(), waiter_));
  EXPECT_EQ(database.failure(), "permission denied for schema public");
  database.rollback();
  cluster.stop();
  EXPECT_FALSE(database.begin(backend_->connection(), waiter_));
  EXPECT_THAT(std::string(database.failure()), ::testing::HasSubstr("failed"));
  database.rollback();
  cluster.start();
}

// A connection that the server ends in the middle of a change: the next call fails with the
// server's reason, nothing of the change is made, and the next change goes through.
TEST_F(PostgresRadiusDatabaseTest, AConnectionLostInAChangeFailsItWithoutAHang) {
  PostgresRadiusDatabase database(hostClock());
  ASSERT_TRUE(database.begin(backend_->connection(), waiter_)) << database.failure();
  backend_->cluster().psql("radius",
                           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                           " WHERE application_name = 'dialmate'");
  Users users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<std::string> skipped;
  EXPECT_FALSE(database.write(users, skipped));
  EXPECT_THAT(std::string(database.failure()), ::testing::HasSubstr("terminat"));
  database.rollback();
  EXPECT_THAT(backend_->rows(false), IsEmpty());
  ASSERT_TRUE(database.begin(backend_->connection(), waiter_)) << database.failure();
  ASSERT_TRUE(database.write(users, skipped)) << database.failure();
  ASSERT_TRUE(database.commit()) << database.failure();
  EXPECT_THAT(backend_->rows(false), ElementsAre("jsmith Cleartext-Password := secret"));
}

// A second program waits for the first one's change to end, and then sees all of it.
TEST_F(PostgresRadiusDatabaseTest, TwoProgramsDoNotInterleave) {
  PostgresRadiusDatabase first(hostClock());
  PostgresRadiusDatabase second(hostClock());
  FakeWaiter secondWaiter(hostClock());
  ASSERT_TRUE(first.begin(backend_->connection(), waiter_)) << first.failure();
  std::atomic<bool> begun = false;
  std::optional<std::uint64_t> seen;
  std::thread waiting([&] {
    ASSERT_TRUE(second.begin(backend_->connection(), secondWaiter)) << second.failure();
    begun = true;
    ASSERT_TRUE(second.listDigest(seen)) << second.failure();
    second.rollback();
  });
  Users users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<std::string> skipped;
  ASSERT_TRUE(first.write(users, skipped)) << first.failure();
  ASSERT_TRUE(first.setListDigest(42)) << first.failure();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(begun) << "the second change began while the first one ran";
  ASSERT_TRUE(first.commit()) << first.failure();
  waiting.join();
  EXPECT_EQ(seen, 42u);
}

}  // namespace
}  // namespace dialmate::e2e
