// The database into which the RADIUS servers' `sql` module writes their accounting (record 11
// of DIALMATE.CFG): FreeRADIUS's table radacct, one row a session, which its start makes and
// its stop completes, whichever server took either. The program only reads it; what it took of
// it to bill is recorded in tables of its own beside it (README, "Accounting from several RADIUS
// servers").
//
// A session has two events, its start and its stop, and each is taken once. A take is one
// transaction under a lock that every program of this kind takes for it: begin, which
// connects; take, which gives the rows of the sessions with an event that no committed take
// has; record, which marks those events as the take's; commit. So an event is in exactly one
// committed take, and a take that is not committed (rolled back, a lost connection, a kill)
// leaves its events for the next. The caller keeps the rows somewhere of its own before it
// commits, and bills them from there after; takeRecorded tells, after a crash or a commit whose
// answer never came, whether a take's commit was made.
//
// Every call but rollback returns false on a failure (the database unreachable, a refused
// statement, a lost connection, a deadline, a stop); failure() then names the host's reason,
// and the only call left to make is rollback. Every wait goes through the waiter that begin is
// given (waiter.h), which must outlive the transaction. The PostgreSQL implementation is
// PostgresAccountingDatabase (postgres_accounting_database.h); tests use
// MemoryAccountingDatabase.
#ifndef DIALMATE_PLATFORM_ACCOUNTING_DATABASE_H_
#define DIALMATE_PLATFORM_ACCOUNTING_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/waiter.h"

namespace dialmate {

// A session as a take gives it: what the lines of its new events are made of. The texts are the
// columns as the table holds them (the sql module's escapes included), empty for a null, and
// stay valid until the next row.
struct SessionRow {
  std::int64_t id = 0;                // RadAcctId
  std::optional<std::int64_t> start;  // AcctStartTime, seconds since the epoch
  std::optional<std::int64_t> stop;   // AcctStopTime; none while the session is under way
  bool startIsNew = false;            // its start is in no take
  bool stopIsNew = false;             // it has stopped, and its stop is in no take
  std::string_view userName;          // UserName
  std::string_view nasPortId;         // NASPortId
  std::string_view address;           // FramedIPAddress, as host() writes it
  // What tells the session to an operator, given for a row that lacks something of a line
  // (no UserName, AcctStartTime, NASPortId or FramedIPAddress) and empty otherwise:
  // AcctUniqueId and NASIPAddress.
  std::string_view uniqueId;
  std::string_view nasAddress;
};

// Consecutive RadAcctIds, first to last, both included.
struct IdRun {
  std::int64_t first = 0;
  std::int64_t last = 0;
  friend bool operator==(const IdRun&, const IdRun&) = default;
};

class AccountingDatabase {
 public:
  // The most sessions that one take gives: a backlog larger than that goes in several.
  static constexpr std::size_t kTakeCapacity = 1'000'000;

  virtual ~AccountingDatabase() = default;

  // This database's most sessions a take (tests take fewer).
  virtual std::size_t takeCapacity() const { return kTakeCapacity; }

  // Connects with the libpq connection string, starts the transaction and takes the lock of the
  // billing, waiting a while for another program that holds it; creates the program's own
  // tables where they are missing.
  virtual bool begin(std::string_view connection, Waiter& waiter) = 0;
  // Whether a committed take of that name is recorded.
  virtual bool takeRecorded(std::string_view take, bool& recorded) = 0;
  using RowSink = std::function<void(const SessionRow&)>;
  // A new take: its name in *take, then each row whose session has an event that no committed
  // take has, to the sink, in the order of their start times (a row without one last, the
  // lower RadAcctId first among equal times), at most takeCapacity() of them; rows the number
  // given, more whether there are others for a next take. The sink may throw: the transaction
  // is then to be rolled back.
  virtual bool take(std::string& take, const RowSink& sink, std::size_t& rows, bool& more) = 0;
  // Marks the events of the take's rows as the take's (the starts, and the stops, by the runs of
  // their RadAcctIds, in increasing order), with the billing log they go to.
  virtual bool record(std::string_view take, const std::vector<IdRun>& starts,
                      const std::vector<IdRun>& stops, std::string_view billingLog) = 0;
  // Makes the take seen; on a failure it may or may not be (takeRecorded tells).
  virtual bool commit() = 0;
  // Ends the transaction without a change, and the connection; never fails.
  virtual void rollback() = 0;

  // The host's reason for the last failure, one line.
  virtual std::string_view failure() const = 0;

  // Connects with the connection string and tells whether the program may bill from it: radacct
  // readable, and its own tables there with the rights it needs on them, or the right to create
  // them. False with failure() naming what is missing; the connection ends either way.
  virtual bool checkRights(std::string_view connection, Waiter& waiter) = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_ACCOUNTING_DATABASE_H_
