// One session with a PostgreSQL server through libpq, for the program's databases (record 10's
// users, through PostgresRadiusDatabase): a connection with its deadlines, the round trips of
// statements, queries and COPY, the transaction and an advisory lock.
//
// The connection string is libpq's: its own files (a service file, ~/.pgpass) and environment
// (PGHOST and the like) fill in what it leaves out. libpq is used without blocking: the
// connection is made with PQconnectStartParams and PQconnectPoll, each statement sent with
// PQsendQuery and its answer read as it comes, and every wait for the server's socket goes
// through the waiter, beside the program's keyboard and signals. Every wait has a deadline, and
// a value that the connection string gives wins over the program's own (README: the database's
// deadlines):
// - the connection as a whole: libpq's connect_timeout, 10 seconds; over TCP, keepalives after
//   10 seconds idle, every 5, 3 of them unanswered, and tcp_user_timeout of 30 seconds;
// - each answer: the session's statement_timeout (the program sets 60 seconds where the
//   connection's options set none, as the server reports in pg_settings) and 5 seconds more for
//   the way back, since a server that stopped answering enforces nothing;
// - an advisory lock, and any lock of the tables: the session's lock_timeout (10 seconds, set as
//   statement_timeout is).
// A wait that runs out fails the call with the reason; one that the waiter ends (a stop) fails
// it with "stopped". Either way a statement still under way is cancelled (PQcancel) when the
// session closes, so that the server ends the transaction and lets its locks go.
//
// Every call that returns bool returns false on a failure (the server unreachable, a refused
// statement, a lost connection, a deadline, a stop); failure() then holds the reason, one line,
// as libpq or the server gave it (any secret in it is for the caller to hide), and the only call
// left to make is close(). Nothing of a caller's data need go into the text of a statement: rows
// travel by COPY and single values as parameters.
#ifndef DIALMATE_PLATFORM_POSTGRES_SESSION_H_
#define DIALMATE_PLATFORM_POSTGRES_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/waiter.h"

struct pg_conn;
struct pg_result;

namespace dialmate {

// The rows of a query's answer, freed with the object.
class PostgresRows {
 public:
  PostgresRows() = default;
  ~PostgresRows();
  PostgresRows(PostgresRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PostgresRows& operator=(PostgresRows&& other) noexcept;

  int count() const;
  // The value of a column of a row in its text form, valid while the object holds the rows;
  // empty for a null.
  std::string_view value(int row, int column) const;

 private:
  friend class PostgresSession;
  void reset(pg_result* result);
  pg_result* result_ = nullptr;
};

class PostgresSession {
 public:
  class CopyIn;
  class CopyOut;

  // The deadlines are measured on the clock, which must outlive the session.
  explicit PostgresSession(Clock& clock) : clock_(clock) {}
  // Closes the session (close()).
  ~PostgresSession();
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  // Closes any session open, then connects with the libpq connection string and sets the
  // session's deadlines and its client encoding (the server's own: bytes go as they are). Every
  // wait of the session goes through the waiter, which must outlive it.
  bool open(std::string_view connection, Waiter& waiter);
  // Ends the connection, and with it any transaction (the server rolls it back): a statement
  // still under way is cancelled first, given a moment. Never fails; closing a closed session
  // does nothing. This is the rollback of a transaction that is not to be committed.
  void close();

  // Starts a transaction, the statements given run in the same round trip (SET LOCAL ...).
  bool begin(std::string_view settings = {});
  // Commits the transaction; false when the server rolled it back instead ("the server rolled
  // the change back") or on a failure. The session stays open either way.
  bool commit();
  // Takes the transaction-level advisory lock of the key, trying again until the session's
  // lock_timeout has passed. One that stays held elsewhere fails the call with the server
  // process that holds it, as "the lock of the <what> is held by server process 123
  // (application ..., client ..., in a transaction since ...); waited 10 seconds".
  bool lock(std::int64_t key, std::string_view what);

  // Runs statements without parameters, one or several; true when all of them succeeded (those
  // after a failed one do not run).
  bool run(const char* statements);
  // Runs one statement with the values (text, none of them null) as $1, $2, ...; on success
  // rows holds its answer, on a failure nothing.
  bool query(const char* statement, std::initializer_list<const char*> values,
             PostgresRows& rows);
  bool query(const char* statement, PostgresRows& rows) { return query(statement, {}, rows); }

  // The server of the open session as libpq reached it: "host HOST port PORT" (a Unix socket's
  // host is its directory).
  std::string serverName() const;
  // False, with the reason given: for a caller that finds the session unfit for its work.
  bool refuse(std::string reason) { return fail(std::move(reason)); }

  // The reason of the last failure, one line.
  std::string_view failure() const { return failure_; }
  // False, with the reason: for an answer that the caller finds wrong.
  bool fail(std::string reason);

 private:
  bool connect(std::string_view connection);
  // The session's deadlines (the program's where the connection set none) and its encoding.
  bool settle();
  // The server process that holds the advisory lock of the key, as the reason of a failure.
  std::string lockHolder(std::int64_t key, std::string_view what);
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
  // The connection's own reason (libpq's message).
  bool failWithConnection();
  // The server's reason for a result that failed, or the connection's.
  std::string reasonOf(pg_result* result) const;
  // False with the reason of a result that failed; clears it and gathers what follows up to the
  // end of its statement.
  bool take(pg_result* result);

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

// COPY ... FROM STDIN: the caller appends whole lines of COPY's text form to line() and calls
// lineDone() after each; the lines go out in pieces of about kPiece bytes, each sent before the
// next is made, so that neither side holds more than one. The session must outlive the object,
// and takes no other call until finish() has returned.
class PostgresSession::CopyIn {
 public:
  static constexpr std::size_t kPiece = 1 << 18;

  // Sends the statement and waits for the server to take rows; a failure shows at lineDone()
  // or finish().
  CopyIn(PostgresSession& session, const char* statement);
  // The lines not yet sent, to append to.
  std::string& line() { return buffer_; }
  // After each whole line or lines appended to line(): false once the copy has failed.
  bool lineDone();
  // Sends the rest and ends the copy; true when the server took every row.
  bool finish();

 private:
  void send();

  PostgresSession& session_;
  std::string buffer_;
  bool ok_ = false;
};

// COPY ... TO STDOUT: the rows one at a time as the server sends them, none kept beyond the
// next. The session must outlive the object, and takes no other call until next() has returned
// false.
class PostgresSession::CopyOut {
 public:
  // Sends the statement; a failure shows at the first next().
  CopyOut(PostgresSession& session, const char* statement);
  ~CopyOut();
  CopyOut(const CopyOut&) = delete;
  CopyOut& operator=(const CopyOut&) = delete;

  // The next row in COPY's text form, without its line end, valid until the next call; false
  // at the end of the rows or on a failure, which failed() then tells apart.
  bool next(std::string_view& row);
  bool failed() const { return failed_; }

 private:
  PostgresSession& session_;
  char* row_ = nullptr;
  bool failed_ = false;
  bool ended_ = false;
};

// A field in COPY's text form appended to out: a backslash, TAB, LF and CR get their escapes.
void appendCopyField(std::string_view text, std::string& out);
// A field of COPY's text form (as CopyOut gives it, between TABs) back to its bytes. A null
// comes as \N, which the caller tells apart first.
std::string copyFieldText(std::string_view field);

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_SESSION_H_
