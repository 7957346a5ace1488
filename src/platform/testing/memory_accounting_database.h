// An accounting database in memory, for tests: radacct as a plain list of rows that a test
// changes as the servers would, the committed takes, a take recorded on the side that commit
// puts in place, and a failure that a test arranges for any one call (a commit that is made
// but whose answer is lost among them).
#ifndef DIALMATE_PLATFORM_TESTING_MEMORY_ACCOUNTING_DATABASE_H_
#define DIALMATE_PLATFORM_TESTING_MEMORY_ACCOUNTING_DATABASE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounting_database.h"

namespace dialmate {

class MemoryAccountingDatabase : public AccountingDatabase {
 public:
  // A row of radacct; empty texts stand for nulls.
  struct Row {
    std::int64_t id = 0;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> stop;
    std::string userName;
    std::string nasPortId;
    std::string address;
    std::string uniqueId;
    std::string nasAddress;
  };
  struct Take {
    std::string name;
    std::set<std::int64_t> starts;
    std::set<std::int64_t> stops;
    std::string billingLog;
  };

  explicit MemoryAccountingDatabase(std::size_t takeCapacity = kTakeCapacity)
      : capacity_(takeCapacity) {}

  std::size_t takeCapacity() const override { return capacity_; }
  bool begin(std::string_view connection, Waiter& waiter) override;
  bool takeRecorded(std::string_view take, bool& recorded) override;
  bool take(std::string& take, const RowSink& sink, std::size_t& rows, bool& more) override;
  bool record(std::string_view take, const std::vector<IdRun>& starts,
              const std::vector<IdRun>& stops, std::string_view billingLog) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return failure_; }
  bool checkRights(std::string_view connection, Waiter& waiter) override;

  // radacct as the servers leave it between takes.
  std::vector<Row> radacct;
  // The committed takes, in the order of their commits.
  const std::vector<Take>& takes() const { return takes_; }

  // The next call of that name ("begin", "takeRecorded", "take", "record", "commit") fails with
  // the reason; a take after giving `rows` rows.
  void failNext(std::string_view call, std::string_view reason, std::size_t rows = 0);
  // The next commit is made, and answers as a lost connection does.
  void loseNextCommitAnswer() { loseCommitAnswer_ = true; }
  // The connection string of the last begin.
  const std::string& connection() const { return connection_; }

 private:
  bool failing(std::string_view call);
  bool taken(std::int64_t id, bool stop) const;

  std::size_t capacity_;
  std::vector<Take> takes_;
  std::optional<Take> pending_;
  bool open_ = false;
  int made_ = 0;
  std::string failNext_;
  std::string failReason_;
  std::size_t failAfterRows_ = 0;
  bool loseCommitAnswer_ = false;
  std::string failure_;
  std::string connection_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_MEMORY_ACCOUNTING_DATABASE_H_
