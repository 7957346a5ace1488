// The RADIUS database on a PostgreSQL server, through libpq (see radius_database.h for the
// contract).
//
// Each change has a connection of its own, opened by begin and closed by commit or rollback, so
// that no connection waits idle between cycles for a server or a firewall to drop it. The
// connection string is libpq's: its own files (a service file, ~/.pgpass) and environment
// (PGHOST and the like) fill in what it leaves out. Nothing of a user's goes into the text of a
// statement: the rows travel by COPY and the one value by a parameter.
//
// libpq is used without blocking: the connection is made with PQconnectStartParams and
// PQconnectPoll, each statement sent with PQsendQuery and its answer read as it comes, and every
// wait for the server's socket goes through the waiter, beside the program's keyboard and
// signals. Every wait has a deadline, and a value that record 10 gives wins over the program's
// own (README: the database's deadlines):
// - the connection as a whole: libpq's connect_timeout, 10 seconds; over TCP, keepalives after
//   10 seconds idle, every 5, 3 of them unanswered, and tcp_user_timeout of 30 seconds;
// - each answer: the session's statement_timeout (the program sets 60 seconds where the
//   connection's options set none, as the server reports in pg_settings) and 5 seconds more for
//   the way back, since a server that stopped answering enforces nothing;
// - the lock of the change, and any lock of the tables: the session's lock_timeout (10
//   seconds, set as statement_timeout is).
// A wait that runs out fails the call with the reason; one that the waiter ends (a stop) fails
// it too. Either way a statement still under way is cancelled (PQcancel) before the connection
// is closed, so that the server ends the transaction and lets its locks go.
//
// The program's record is two tables beside radcheck and radreply, created where missing:
// dialmate_users (a user's name, the digest of its rows, whether it was skipped, and the ids of
// its rows in radcheck and radreply) and dialmate_list (the digest of the whole list that the
// last change wrote). The lock is a transaction-level advisory lock of a key of its own, tried
// until lock_timeout has passed; a change that does not get it fails with a reason that names
// the server process that holds it.
#ifndef DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_

#include <string>

#include "platform/clock.h"
#include "platform/radius_database.h"

struct pg_conn;
struct pg_result;

namespace dialmate {

class PostgresRadiusDatabase : public RadiusDatabase {
 public:
  // The deadlines are measured on the clock, which must outlive the database.
  explicit PostgresRadiusDatabase(Clock& clock) : clock_(clock) {}
  ~PostgresRadiusDatabase() override;
  PostgresRadiusDatabase(const PostgresRadiusDatabase&) = delete;
  PostgresRadiusDatabase& operator=(const PostgresRadiusDatabase&) = delete;

  bool begin(std::string_view connection, Waiter& waiter) override;
  bool listDigest(std::optional<std::uint64_t>& digest) override;
  bool recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<std::string>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return failure_; }

 private:
  class CopyIn;

  bool connect(std::string_view connection);
  // The session's deadlines (the program's where the connection set none) and its encoding.
  bool settle();
  bool lock();
  // The server process that holds the lock of the change, as the reason of a failure.
  std::string lockHolder();

  // Runs statements without parameters; false, with the reason, unless all succeeded.
  bool run(const char* statements);
  // Runs one statement; on success *result holds its rows (the caller clears it).
  bool query(const char* statement, int parameters, const char* const* values,
             pg_result** result);
  // After a PQsend call that returned `queued`: sends the statement.
  bool sent(int queued);
  // Gathers the results of the statement under way up to its end: true when none failed, the
  // last successful one in *last when asked (the caller clears it).
  bool gather(pg_result** last = nullptr);
  // The next result of the statement under way, waiting for it; null at the statement's end.
  bool nextResult(pg_result** result);
  // Sends what libpq holds, waiting for the socket to take it.
  bool flush();
  // Waits for the socket until the events or the deadline; false with the reason (a connection
  // not made in time, or an answer that did not come, or the stop).
  bool await(short events, bool connecting = false);
  // Takes in what the server sent (PQconsumeInput).
  bool takeInput();
  // A round trip begins: its answer is due within the answer limit.
  void expectAnswer();
  // False, with the reason.
  bool fail(std::string reason);
  // The connection's own reason (libpq's message).
  bool failWithConnection();
  // The server's reason for a result that failed, or the connection's.
  std::string reasonOf(pg_result* result) const;
  // False with the reason of a result that failed; clears it and gathers what follows up to the
  // end of its statement.
  bool take(pg_result* result);
  // Closes the connection, a statement still under way cancelled first.
  void disconnect();

  Clock& clock_;
  Waiter* waiter_ = nullptr;
  pg_conn* connection_ = nullptr;
  Clock::TimePoint deadline_;
  Clock::Duration connectLimit_{};
  Clock::Duration answerLimit_{};
  Clock::Duration lockLimit_{};
  bool underWay_ = false;  // a statement sent whose end has not been read
  std::string failure_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
