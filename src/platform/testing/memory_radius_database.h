// A RADIUS database in memory, for tests: radcheck, radreply and the program's record as plain
// lists, a change made on a copy that commit puts in place, the calls it was given, and a
// failure or a wait without an answer that a test arranges for any one call.
#ifndef DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

  bool begin(std::string_view connection, Waiter& waiter) override;
  bool listDigest(std::optional<std::uint64_t>& digest) override;
  bool recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<std::string>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return failure_; }

  // The committed rows of a table, in the order of their ids.
  const std::vector<Row>& rows(Table table) const { return committed_.table(table); }
  // A row that the program did not write, committed at once.
  void addRow(Table table, std::string_view userName, std::string_view attribute,
              std::string_view op, std::string_view value);
  // Takes away the committed rows of that name, as an operator's DELETE does.
  void removeRows(Table table, std::string_view userName);
  // The user names that the committed record holds, as written (true) or skipped (false).
  std::map<std::string, bool> recorded() const;

  // The next call of that name ("begin", "listDigest", ..., "commit") fails with the reason.
  void failNext(std::string_view call, std::string_view reason);
  // The next call of that name waits that long through the waiter, as for a server that does
  // not answer, then fails (a stop in the wait fails it at once).
  void hangNext(std::string_view call, Clock::Duration length);
  // The calls given since the last look, by name.
  std::vector<std::string> takeCalls();
  // The connection string of the last begin.
  const std::string& connection() const { return connection_; }

 private:
  struct Record {
    std::uint64_t digest = 0;
    bool skipped = false;
    std::vector<int> checkIds;
    std::vector<int> replyIds;
  };
  struct State {
    std::vector<Row> check;
    std::vector<Row> reply;
    int nextId = 1;
    std::map<std::string, Record, std::less<>> record;
    std::optional<std::uint64_t> listDigest;
    std::vector<Row>& table(Table t) { return t == Table::Check ? check : reply; }
    const std::vector<Row>& table(Table t) const { return t == Table::Check ? check : reply; }
  };

  // Notes the call; false when it is to fail, or when no transaction is open.
  bool call(std::string_view name);

  State committed_;
  std::optional<State> working_;
  std::string failing_;
  std::string failingReason_;
  std::string hanging_;
  Clock::Duration hangFor_{};
  Waiter* waiter_ = nullptr;
  std::string failure_;
  std::vector<std::string> calls_;
  std::string connection_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_MEMORY_RADIUS_DATABASE_H_
