// The accounting database on a PostgreSQL server, through libpq (see accounting_database.h for
// the contract, and postgres_session.h for the deadlines). PostgreSQL 14 or later: the takes
// keep their RadAcctIds as multiranges.
//
// Each take has a session of its own, opened by begin and closed by commit or rollback. The
// program's record is three tables beside radacct, created where missing: dialmate_takes (each
// take, with the billing log it went to, and the RadAcctIds whose start and whose stop it took,
// as int8multirange), dialmate_open (the sessions whose start was taken but not yet their stop)
// and dialmate_accounting (one row: the RadAcctId up to which every session's start is taken,
// so that a take reads only the rows above it and the open ones). The view dialmate_billed shows
// the takes as one row a RadAcctId and kind. The lock is a transaction-level advisory lock of a
// key of its own.
//
// That RadAcctId moves up only safely: a row may commit after one with a higher id (the ids
// are handed out before the inserts commit). So a take notes the highest id there is, and which
// transactions were under way; once all of those have ended, a later take that reads every row
// above the old mark has seen every row up to the noted id, and the mark moves there.
#ifndef DIALMATE_PLATFORM_POSTGRES_ACCOUNTING_DATABASE_H_
#define DIALMATE_PLATFORM_POSTGRES_ACCOUNTING_DATABASE_H_

#include <cstdint>
#include <string>

#include "platform/accounting_database.h"
#include "platform/clock.h"
#include "platform/postgres_session.h"

namespace dialmate {

class PostgresAccountingDatabase : public AccountingDatabase {
 public:
  // The deadlines are measured on the clock, which must outlive the database.
  explicit PostgresAccountingDatabase(Clock& clock) : session_(clock) {}
  PostgresAccountingDatabase(const PostgresAccountingDatabase&) = delete;
  PostgresAccountingDatabase& operator=(const PostgresAccountingDatabase&) = delete;

  bool begin(std::string_view connection, Waiter& waiter) override;
  bool takeRecorded(std::string_view take, bool& recorded) override;
  bool take(std::string& take, const RowSink& sink, std::size_t& rows, bool& more) override;
  bool record(std::string_view take, const std::vector<IdRun>& starts,
              const std::vector<IdRun>& stops, std::string_view billingLog) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return session_.failure(); }
  bool checkRights(std::string_view connection, Waiter& waiter) override;

 private:
  // What the take found of the mark: the mark, and whether the one noted may now take its place
  // (the transactions noted with it have ended), and whether the take gave all there was.
  std::int64_t allTakenTo_ = 0;
  bool markMayMove_ = false;
  bool takeWhole_ = false;
  PostgresSession session_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_ACCOUNTING_DATABASE_H_
