// One contract for both RADIUS databases: the one in memory that the unit tests use, and the
// PostgreSQL one of the program, on a private cluster with FreeRADIUS's own schema as Debian
// installs it and the role that the README sets up. Each test runs against both and expects the
// same; a login reads the rows as a server with the README's reply query does (the query of
// packaging/freeradius-sql-queries.conf itself, for PostgreSQL).
#include <atomic>
#include <filesystem>
#include <map>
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
#include "tests/listed_users.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A row as "name attribute op value".
using Rows = std::vector<std::string>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual RadiusDatabase& database() = 0;
  virtual std::string connection() const = 0;
  // A row that no site wrote.
  virtual void addRow(bool reply, const std::string& name, const std::string& attribute,
                      const std::string& value) = 0;
  // By hand, as an operator: the rows of the name go, or the value of its rows of the attribute
  // changes.
  virtual void removeRows(bool reply, const std::string& name) = 0;
  virtual void changeRows(bool reply, const std::string& name, const std::string& attribute,
                          const std::string& value) = 0;
  // The committed rows of radcheck or radreply, in the order of their ids.
  virtual Rows rows(bool reply) = 0;
  // The reply rows that a server reads for a login whose check rows carried the generation.
  virtual Rows reply(const std::string& name, const std::string& generation) = 0;
};

class MemoryBackend : public Backend {
 public:
  using Table = MemoryRadiusDatabase::Table;
  RadiusDatabase& database() override { return database_; }
  std::string connection() const override { return "memory"; }
  void addRow(bool reply, const std::string& name, const std::string& attribute,
              const std::string& value) override {
    database_.addRow(reply ? Table::Reply : Table::Check, name, attribute, reply ? "=" : ":=",
                     value);
  }
  void removeRows(bool reply, const std::string& name) override {
    database_.removeRows(reply ? Table::Reply : Table::Check, name);
  }
  void changeRows(bool reply, const std::string& name, const std::string& attribute,
                  const std::string& value) override {
    database_.changeRows(reply ? Table::Reply : Table::Check, name, attribute, value);
  }
  Rows rows(bool reply) override { return textOf(database_.rows(reply ? Table::Reply : Table::Check)); }
  Rows reply(const std::string& name, const std::string& generation) override {
    return textOf(database_.replyOf(name, generation));
  }

 private:
  static Rows textOf(const std::vector<MemoryRadiusDatabase::Row>& rows) {
    Rows text;
    for (const auto& row : rows) {
      text.push_back(row.userName + " " + row.attribute + " " + row.op + " " + row.value);
    }
    return text;
  }

  MemoryRadiusDatabase database_;
};

// The reply query of the file that the package ships, as the module runs it: the lines joined,
// the table and the two values of the request put in.
std::string shippedReplyQuery(const std::string& name, const std::string& generation) {
  const std::string text =
      readFile(fs::path(DIALMATE_SOURCE_DIR) / "packaging" / "freeradius-sql-queries.conf");
  const std::string start = "authorize_reply_query = \"";
  std::size_t at = text.find(start);
  if (at == std::string::npos) throw HarnessError("no authorize_reply_query in the shipped file");
  at += start.size();
  std::string query = text.substr(at, text.rfind('"') - at);
  for (std::size_t cut; (cut = query.find("\\\n")) != std::string::npos;) query.replace(cut, 2, " ");
  const auto put = [&query](const std::string& from, const std::string& to) {
    for (std::size_t cut; (cut = query.find(from)) != std::string::npos;) {
      query.replace(cut, from.size(), to);
    }
  };
  put("${authreply_table}", "radreply");
  put("'%{SQL-User-Name}'", sqlLiteral(name));
  put("'%{control:Tmp-String-9}'", sqlLiteral(generation));
  return query;
}

class PostgresBackend : public Backend {
 public:
  PostgresBackend() {
    setUpRadiusDatabase(cluster_, "radius");
  }
  RadiusDatabase& database() override { return database_; }
  std::string connection() const override { return cluster_.connection("radius", "dialmate"); }
  void addRow(bool reply, const std::string& name, const std::string& attribute,
              const std::string& value) override {
    cluster_.psql("radius", std::string("INSERT INTO ") + table(reply) +
                                " (username, attribute, op, value) VALUES (" + sqlLiteral(name) +
                                ", " + sqlLiteral(attribute) + ", '" + (reply ? "=" : ":=") +
                                "', " + sqlLiteral(value) + ")");
  }
  void removeRows(bool reply, const std::string& name) override {
    cluster_.psql("radius", std::string("DELETE FROM ") + table(reply) +
                                " WHERE username = " + sqlLiteral(name));
  }
  void changeRows(bool reply, const std::string& name, const std::string& attribute,
                  const std::string& value) override {
    cluster_.psql("radius", std::string("UPDATE ") + table(reply) + " SET value = " +
                                sqlLiteral(value) + " WHERE username = " + sqlLiteral(name) +
                                " AND attribute = " + sqlLiteral(attribute));
  }
  Rows rows(bool reply) override {
    return select(std::string("SELECT username || ' ' || attribute || ' ' || op || ' ' || value"
                              " FROM ") + table(reply) + " ORDER BY id");
  }
  Rows reply(const std::string& name, const std::string& generation) override {
    return select("SELECT UserName || ' ' || Attribute || ' ' || Op || ' ' || Value FROM (" +
                  shippedReplyQuery(name, generation) + ") q");
  }
  PostgresCluster& cluster() { return cluster_; }

 private:
  static const char* table(bool reply) { return reply ? "radreply" : "radcheck"; }
  // The rows of a query of one text column, whatever bytes they hold.
  Rows select(const std::string& query) {
    std::string output = cluster_.psql(
        "radius", "SELECT encode(convert_to(line, 'UTF8'), 'hex') FROM (" + query + ") t (line)");
    Rows rows;
    std::size_t at = 0;
    for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
      rows.push_back(fromHex(output.substr(at, end - at)));
    }
    return rows;
  }

  PostgresCluster cluster_;
  PostgresRadiusDatabase database_{hostClock()};
};

using Users = ListedUsers;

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
  bool begin(const std::string& site = "east") {
    return db().begin(backend_->connection(), site, waiter_);
  }

  // The site's users as recorded, by name, with their digests.
  std::map<std::string, std::uint64_t> recorded(const std::string& site = "east") {
    std::map<std::string, std::uint64_t> users;
    EXPECT_TRUE(begin(site)) << db().failure();
    EXPECT_TRUE(db().recordedUsers([&](std::string_view name, std::uint64_t digest) {
      users.emplace(name, digest);
    })) << db().failure();
    db().rollback();
    return users;
  }
  // The site's buckets of non-zero digest, by bucket.
  std::map<std::uint32_t, std::uint64_t> buckets(const std::string& site = "east") {
    std::map<std::uint32_t, std::uint64_t> held;
    std::vector<std::uint64_t> digests;
    EXPECT_TRUE(begin(site)) << db().failure();
    EXPECT_TRUE(db().bucketDigests(digests)) << db().failure();
    db().rollback();
    EXPECT_EQ(digests.size(), kDigestBuckets);
    for (std::uint32_t bucket = 0; bucket < digests.size(); ++bucket) {
      if (digests[bucket] != 0) held.emplace(bucket, digests[bucket]);
    }
    return held;
  }
  // The site's users recorded in those buckets.
  std::map<std::string, std::uint64_t> recordedIn(const std::vector<std::uint32_t>& buckets,
                                                  const std::string& site = "east") {
    std::map<std::string, std::uint64_t> users;
    EXPECT_TRUE(begin(site)) << db().failure();
    EXPECT_TRUE(db().recordedUsers(buckets, [&](std::string_view name, std::uint64_t digest) {
      users.emplace(name, digest);
    })) << db().failure();
    db().rollback();
    return users;
  }
  SiteState state(const std::string& site = "east") {
    SiteState state;
    EXPECT_TRUE(begin(site)) << db().failure();
    EXPECT_TRUE(db().siteState(state)) << db().failure();
    db().rollback();
    return state;
  }
  // One change of the site: the users removed, then these written; the skipped ones.
  std::vector<SkippedUser> change(const std::string& site, const std::vector<std::string_view>& gone,
                                  const Users& users) {
    std::vector<SkippedUser> skipped;
    EXPECT_TRUE(begin(site)) << db().failure();
    EXPECT_TRUE(db().remove(gone)) << db().failure();
    EXPECT_TRUE(db().write(users, skipped)) << db().failure();
    EXPECT_TRUE(db().commit()) << db().failure();
    return skipped;
  }
  // The generation that the user's check rows carry; empty when none.
  std::string generationOf(const std::string& name) {
    const std::string prefix = name + " " + std::string(kGenerationAttribute) + " := ";
    for (const std::string& row : backend_->rows(false)) {
      if (row.starts_with(prefix)) return row.substr(prefix.size());
    }
    return {};
  }
  // The rows with each generation's value put as G, for the rows' comparison.
  Rows withoutGenerations(Rows rows) {
    const std::string item = " " + std::string(kGenerationAttribute) + " := ";
    for (std::string& row : rows) {
      if (std::size_t at = row.find(item); at != std::string::npos) {
        row = row.substr(0, at + item.size()) + "G";
      }
    }
    return rows;
  }

  std::unique_ptr<Backend> backend_;
  FakeWaiter waiter_{hostClock()};
};

// Values that could get out of a field of COPY's text form or of a statement.
const std::string kHostile = "a\tb\nc\rd\\e'f\"g;DROP TABLE radcheck;--\xc3\xa9";

TEST_P(RadiusDatabaseContract, AChangeIsSeenWholeOnlyOnceCommitted) {
  ASSERT_TRUE(begin()) << db().failure();
  SiteState site;
  ASSERT_TRUE(db().siteState(site)) << db().failure();
  EXPECT_EQ(site.listDigest, std::nullopt) << "a new record holds no list";
  std::vector<SkippedUser> skipped;
  Users users({{"jsmith", 0xFEDCBA9876543210u, {"secret"},
                {{"Service-Type", "Framed-User"}, {"Session-Timeout", "3600"}}},
               {kHostile, 7, {kHostile}, {{"Idle-Timeout", kHostile}}}});
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  ASSERT_TRUE(db().setListDigest(0x8000000000000001u)) << db().failure();
  db().rollback();
  EXPECT_THAT(backend_->rows(false), IsEmpty());
  EXPECT_THAT(recorded(), IsEmpty());

  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  ASSERT_TRUE(db().setListDigest(0x8000000000000001u)) << db().failure();
  EXPECT_THAT(backend_->rows(false), IsEmpty()) << "not seen before the commit";
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(skipped, IsEmpty());
  EXPECT_THAT(withoutGenerations(backend_->rows(false)),
              ElementsAre("jsmith Cleartext-Password := secret", "jsmith Tmp-String-9 := G",
                          kHostile + " Cleartext-Password := " + kHostile,
                          kHostile + " Tmp-String-9 := G"));
  EXPECT_FALSE(generationOf("jsmith").empty());
  EXPECT_EQ(generationOf(kHostile), generationOf("jsmith")) << "one generation a change";
  EXPECT_THAT(backend_->rows(true),
              ElementsAre("jsmith Service-Type = Framed-User", "jsmith Session-Timeout = 3600",
                          kHostile + " Idle-Timeout = " + kHostile));
  EXPECT_EQ(recorded(), (std::map<std::string, std::uint64_t>{{kHostile, 7},
                                                              {"jsmith", 0xFEDCBA9876543210u}}));
  EXPECT_EQ(state().listDigest, 0x8000000000000001u);
  EXPECT_THAT(recorded("west"), IsEmpty()) << "the users are the site's";
  EXPECT_EQ(state("west").listDigest, std::nullopt);
}

// A user changed: its new rows beside its old ones, the old check rows gone at once and the old
// reply rows read only by a login that read the old check rows, until the site's next change;
// rows that no site wrote are read by every login.
TEST_P(RadiusDatabaseContract, ALoginReadsTheReplyRowsOfItsGenerationOnly) {
  change("east", {}, Users({{"jsmith", 1, {"old"}, {{"Framed-IP-Address", "10.0.0.1"}}}}));
  backend_->addRow(true, "jsmith", "Reply-Message", "by hand");
  const std::string before = generationOf("jsmith");
  change("east", {"jsmith"}, Users({{"jsmith", 2, {"new"}, {{"Framed-IP-Address", "10.0.0.2"}}}}));
  const std::string after = generationOf("jsmith");
  ASSERT_NE(before, after);
  EXPECT_THAT(withoutGenerations(backend_->rows(false)),
              ElementsAre("jsmith Cleartext-Password := new", "jsmith Tmp-String-9 := G"));
  EXPECT_THAT(backend_->reply("jsmith", before),
              ElementsAre("jsmith Framed-IP-Address = 10.0.0.1", "jsmith Reply-Message = by hand"));
  EXPECT_THAT(backend_->reply("jsmith", after),
              ElementsAre("jsmith Reply-Message = by hand", "jsmith Framed-IP-Address = 10.0.0.2"));
  EXPECT_THAT(backend_->reply("jsmith", ""), ElementsAre("jsmith Reply-Message = by hand"));

  // The site's next change, though it changes nothing else, takes the old reply rows away.
  SiteState next = state();
  EXPECT_TRUE(next.tidied);
  EXPECT_THAT(backend_->rows(true).size(), 3u) << "rolled back with the change";
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(backend_->rows(true),
              ElementsAre("jsmith Reply-Message = by hand", "jsmith Framed-IP-Address = 10.0.0.2"));
  EXPECT_FALSE(state().tidied);
}

// Rows that no site wrote are never touched, and their names are not written: the site skips
// them, with no holder, until the name is free. A user removed keeps the rows added by hand.
TEST_P(RadiusDatabaseContract, OtherRowsStayAndTheirNamesAreSkipped) {
  backend_->addRow(false, "admin", "Cleartext-Password", "root");
  backend_->addRow(true, "mary", "Reply-Message", "hand-made");
  Users users({{"mary", 1, {"pw"}, {}}, {"jsmith", 2, {"secret"}, {{"Class", "a"}}}});
  EXPECT_THAT(change("east", {}, users), ElementsAre(SkippedUser{"mary", ""}));
  EXPECT_THAT(state().skipped, ElementsAre(SkippedUser{"mary", ""}));
  EXPECT_EQ(recorded(), (std::map<std::string, std::uint64_t>{{"jsmith", 2}}));

  backend_->addRow(true, "jsmith", "Reply-Message", "by hand");
  EXPECT_THAT(change("east", {"jsmith", "mary", "nobody"}, Users({})), IsEmpty());
  EXPECT_THAT(state().skipped, IsEmpty());
  EXPECT_THAT(withoutGenerations(backend_->rows(false)),
              ElementsAre("admin Cleartext-Password := root"));
  EXPECT_THAT(recorded(), IsEmpty());
  change("east", {}, Users({}));
  EXPECT_THAT(backend_->rows(true),
              ElementsAre("mary Reply-Message = hand-made", "jsmith Reply-Message = by hand"));

  backend_->removeRows(true, "mary");
  EXPECT_THAT(change("east", {}, Users({{"mary", 1, {"pw"}, {}}})), IsEmpty());
  EXPECT_EQ(recorded(), (std::map<std::string, std::uint64_t>{{"mary", 1}}));
}

// A name is the first site's: another site skips it, naming the holder, and its rows and
// records stay apart; once the first site has removed it and its rows are gone, it is free.
TEST_P(RadiusDatabaseContract, ANameIsTheFirstSitesAndAnotherSkipsIt) {
  change("east", {}, Users({{"jsmith", 1, {"east"}, {}}, {"mary", 2, {"pw"}, {}}}));
  EXPECT_THAT(change("west", {}, Users({{"bob", 3, {"b"}, {}}, {"jsmith", 4, {"west"}, {}}})),
              ElementsAre(SkippedUser{"jsmith", "east"}));
  EXPECT_THAT(state("west").skipped, ElementsAre(SkippedUser{"jsmith", "east"}));
  EXPECT_EQ(recorded("east"), (std::map<std::string, std::uint64_t>{{"jsmith", 1}, {"mary", 2}}));
  EXPECT_EQ(recorded("west"), (std::map<std::string, std::uint64_t>{{"bob", 3}}));
  // A site's removal passes over another site's user.
  change("west", {"mary"}, Users({}));
  EXPECT_EQ(recorded("east"), (std::map<std::string, std::uint64_t>{{"jsmith", 1}, {"mary", 2}}));

  change("east", {"jsmith"}, Users({}));
  EXPECT_THAT(change("west", {}, Users({{"jsmith", 4, {"west"}, {}}})),
              ElementsAre(SkippedUser{"jsmith", "east"}))
      << "east holds it until its next change";
  change("east", {}, Users({}));
  EXPECT_THAT(change("west", {}, Users({{"jsmith", 4, {"west"}, {}}})), IsEmpty());
  EXPECT_THAT(withoutGenerations(backend_->rows(false)),
              ElementsAre("mary Cleartext-Password := pw", "mary Tmp-String-9 := G",
                          "bob Cleartext-Password := b", "bob Tmp-String-9 := G",
                          "jsmith Cleartext-Password := west", "jsmith Tmp-String-9 := G"));
}

// A row of a site's changed or removed by someone else is noted for that site's next change;
// the site's own changes note nothing, and neither does a row that no site wrote.
TEST_P(RadiusDatabaseContract, RowsChangedByHandAreNotedForTheirSite) {
  backend_->addRow(false, "admin", "Cleartext-Password", "root");
  change("east", {}, Users({{"jsmith", 1, {"secret"}, {{"Class", "a"}}},
                            {"mary", 2, {"pw"}, {{"Class", "b"}}}}));
  change("west", {}, Users({{"bob", 3, {"b"}, {}}}));
  change("east", {"mary"}, Users({{"mary", 5, {"pw2"}, {{"Class", "c"}}}}));
  EXPECT_THAT(state().edited, IsEmpty());
  backend_->changeRows(false, "jsmith", "Cleartext-Password", "guessed");
  backend_->removeRows(true, "mary");
  backend_->changeRows(false, "admin", "Cleartext-Password", "other");
  backend_->removeRows(false, "bob");
  EXPECT_THAT(state("west").edited, ElementsAre("bob"));
  SiteState east = state();
  std::sort(east.edited.begin(), east.edited.end());
  EXPECT_THAT(east.edited, ElementsAre("jsmith", "mary"));
  // Taken by the change that was told.
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().siteState(east)) << db().failure();
  ASSERT_TRUE(db().commit()) << db().failure();
  EXPECT_THAT(state().edited, IsEmpty());
}

// Each bucket's digest is that of the users the site holds in it, whatever the change (written,
// written again, removed, set aside rows gone, rows changed by hand), and a bucket's users are
// read alone.
TEST_P(RadiusDatabaseContract, TheBucketsDigestsAreThoseOfTheUsersHeld) {
  using Buckets = std::map<std::uint32_t, std::uint64_t>;
  using Recorded = std::map<std::string, std::uint64_t>;
  const std::uint64_t sameBucket = 3 + kDigestBuckets;
  change("east", {}, Users({{"jsmith", 3, {"a"}, {{"Class", "a"}}}, {"mary", sameBucket, {"b"}, {}},
                            {"bob", 9, {"c"}, {}}}));
  change("west", {}, Users({{"ann", 3, {"d"}, {}}}));
  EXPECT_EQ(buckets(), (Buckets{{3, 3 ^ sameBucket}, {9, 9}}));
  change("east", {"jsmith", "bob"}, Users({{"jsmith", 4, {"a2"}, {{"Class", "b"}}}}));
  EXPECT_EQ(buckets(), (Buckets{{3, sameBucket}, {4, 4}}));
  // The next change removes the rows set aside; a hand edit leaves the record as it was.
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().commit()) << db().failure();
  backend_->removeRows(false, "mary");
  EXPECT_EQ(buckets(), (Buckets{{3, sameBucket}, {4, 4}}));
  EXPECT_EQ(buckets("west"), (Buckets{{3, 3}}));
  EXPECT_EQ(recordedIn({3}), (Recorded{{"mary", sameBucket}}));
  EXPECT_EQ(recordedIn({3, 4, 9}), (Recorded{{"jsmith", 4}, {"mary", sameBucket}}));
  EXPECT_EQ(recordedIn({3}, "west"), (Recorded{{"ann", 3}}));
  EXPECT_THAT(recordedIn({9}), IsEmpty());
}

TEST_P(RadiusDatabaseContract, AChangeOfAFailedTransactionIsNotMade) {
  Users users({{"jsmith", 1, {"secret"}, {}}});
  std::vector<SkippedUser> skipped;
  ASSERT_TRUE(begin()) << db().failure();
  ASSERT_TRUE(db().write(users, skipped)) << db().failure();
  // The same user again, recorded and not removed: refused, and the change as a whole.
  EXPECT_FALSE(db().write(users, skipped));
  EXPECT_FALSE(db().failure().empty());
  db().rollback();
  EXPECT_THAT(backend_->rows(false), IsEmpty());
  EXPECT_THAT(recorded(), IsEmpty());
}

// The name function ends each test's name with Memory or Postgres instead of a number, so that a
// failure or a filter shows which database is meant.
INSTANTIATE_TEST_SUITE_P(Both, RadiusDatabaseContract,
                         ::testing::Values(Kind::Memory, Kind::Postgres),
                         [](const auto& info) {
                           return info.param == Kind::Memory ? "Memory" : "Postgres";
                         });

}  // namespace
}  // namespace dialmate::e2e
