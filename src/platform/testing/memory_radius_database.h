// A RADIUS database in memory, for tests: radcheck, radreply and the sites' record as plain
// lists, a change made on a copy that commit puts in place, the calls it was given, and a
// failure or a wait without an answer that a test arranges for any one call. Rows changed or
// removed by a test's hand are noted for the site that wrote them, as the triggers of the
// PostgreSQL database note them; a login reads the rows as the servers with the README's reply
// query do.
#ifndef DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/radius_database.h"

namespace dialmate {

class MemoryRadiusDatabase : public RadiusDatabase {
 public:
  struct Row {
    int id = 0;
    std::string userName;
    std::string attribute;
    std::string op;
    std::string value;
    bool operator==(const Row&) const = default;
  };
  enum class Table { Check, Reply };
  // What a server reads for a login: the user's check rows, and its reply rows of the generation
  // that they carry, beside those that no site wrote.
  struct Login {
    std::vector<Row> check;
    std::vector<Row> reply;
  };
  // The committed tables at a moment, for a login whose two reads straddle a change.
  class Snapshot;

  bool begin(std::string_view connection, std::string_view site, Waiter& waiter) override;
  bool siteState(SiteState& state) override;
  bool recordedUsers(const RecordedUserVisitor& visitor) override;
  bool recordedUsers(const std::vector<std::uint32_t>& buckets,
                     const RecordedUserVisitor& visitor) override;
  bool bucketDigests(std::vector<std::uint64_t>& digests) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<SkippedUser>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  bool examine(std::string_view connection, Waiter& waiter) override;
  std::string_view failure() const override { return failure_; }

  // The committed rows of a table, in the order of their ids.
  const std::vector<Row>& rows(Table table) const { return committed_.table(table); }
  // A row that no site wrote, committed at once.
  void addRow(Table table, std::string_view userName, std::string_view attribute,
              std::string_view op, std::string_view value);
  // Takes away the committed rows of that name, as an operator's DELETE does.
  void removeRows(Table table, std::string_view userName);
  // Gives the committed rows of that name and attribute another value, as an operator's UPDATE.
  void changeRows(Table table, std::string_view userName, std::string_view attribute,
                  std::string_view value);
  // The user names that the committed record holds for the site, as written (true) or skipped
  // (false).
  std::map<std::string, bool> recorded(std::string_view site) const;
  // The site that holds the name; empty when none does.
  std::string holder(std::string_view userName) const;

  Snapshot snapshot() const;
  // The committed reply rows that the README's reply query gives a login of the user whose
  // check rows carried the generation.
  std::vector<Row> replyOf(std::string_view userName, std::string_view generation) const;
  // The login of the user: check rows from the snapshot when given (read before a change),
  // reply rows from the committed tables.
  Login login(std::string_view userName, const Snapshot* checkedAt = nullptr) const;

  // The next call of that name ("begin", "siteState", ..., "commit", "examine") fails with the
  // reason.
  void failNext(std::string_view call, std::string_view reason);
  // The next call of that name waits that long through the waiter, as for a server that does
  // not answer, then fails (a stop in the wait fails it at once).
  void hangNext(std::string_view call, Clock::Duration length);
  // The calls given since the last look, by name.
  std::vector<std::string> takeCalls();
  // The connection string and the site of the last begin.
  const std::string& connection() const { return connection_; }
  const std::string& site() const { return site_; }

 private:
  struct Record {
    std::string site;
    std::optional<std::uint64_t> digest;  // none: removed, its reply rows set aside
    std::string generation;
    std::vector<int> checkIds;
    std::vector<int> replyIds;
    std::optional<std::string> oldGeneration;  // reply rows set aside until the next change
    std::vector<int> oldReplyIds;
  };
  struct State {
    std::vector<Row> check;
    std::vector<Row> reply;
    int nextId = 1;
    long nextGeneration = 1;
    std::map<std::string, Record, std::less<>> records;
    std::map<std::string, std::uint64_t, std::less<>> listDigests;
    std::map<std::string, std::vector<SkippedUser>, std::less<>> skipped;
    std::set<std::pair<std::string, std::string>> edited;  // site, user name
    std::vector<Row>& table(Table t) { return t == Table::Check ? check : reply; }
    const std::vector<Row>& table(Table t) const { return t == Table::Check ? check : reply; }
  };

  // Notes the call; false when it is to fail, or when no transaction is open.
  bool call(std::string_view name);
  // Notes a hand change of a row of a site's.
  void noteEdit(Table table, const Row& row);
  static bool holds(const std::vector<int>& ids, int id);

  State committed_;
  std::optional<State> working_;
  bool tidied_ = false;
  std::string failing_;
  std::string failingReason_;
  std::string hanging_;
  Clock::Duration hangFor_{};
  Waiter* waiter_ = nullptr;
  std::string failure_;
  std::vector<std::string> calls_;
  std::string connection_;
  std::string site_;

 public:
  class Snapshot {
   private:
    friend class MemoryRadiusDatabase;
    explicit Snapshot(State state) : state_(std::move(state)) {}
    State state_;
  };
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_
