#include "platform/postgres_session.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/libpq_library.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// An advisory lock, tried without waiting on the server, and the server process that holds it
// with what pg_stat_activity shows this role of it; pg_locks shows a key of 64 bits as its high
// and low 32 bits, objsubid 1.
constexpr const char* kTryLock = "SELECT pg_try_advisory_xact_lock($1::bigint)";
constexpr const char* kLockHolder =
    "SELECT l.pid || coalesce(' (' || nullif(concat_ws(', ',"
    "  'application ' || nullif(a.application_name, ''),"
    "  'client ' || coalesce(host(a.client_addr), CASE WHEN a.client_port = -1 THEN 'local' END),"
    "  'in a transaction since ' || to_char(a.xact_start, 'YYYY-MM-DD HH24:MI:SS')), '') || ')',"
    "  '')"
    " FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.locktype = 'advisory' AND l.granted AND l.classid = $1::oid"
    " AND l.objid = $2::oid AND l.objsubid = 1";

// The deadlines that the program sets where the connection's settings leave them out: libpq's
// keywords, placed before the caller's string (record 10's), which overrides them, and the
// session's limits (kSettle), set where the connection's options (the server's source
// "client") set none.
struct Keyword {
  const char* name;
  const char* value;
};
constexpr Keyword kConnectionDefaults[] = {
    {"connect_timeout", "10"},     {"tcp_user_timeout", "30000"}, {"keepalives", "1"},
    {"keepalives_idle", "10"},     {"keepalives_interval", "5"},  {"keepalives_count", "3"},
    {"fallback_application_name", "dialmate"},
};
constexpr Clock::Duration kConnectTimeout = 10s;
constexpr Clock::Duration kStatementTimeout = 60s;
constexpr Clock::Duration kLockTimeout = 10s;
// The encoding, and each limit that the connection did not set, as the constants above say. The
// bytes go as they are: the names and values are ASCII or UTF-8 of their own.
constexpr const char* kSettle =
    "SELECT set_config('client_encoding', current_setting('server_encoding'), false);"
    "SELECT set_config(name, CASE name WHEN 'statement_timeout' THEN '60s' ELSE '10s' END,"
    " false) FROM pg_settings WHERE name IN ('statement_timeout', 'lock_timeout')"
    " AND source <> 'client';"
    "SELECT (SELECT setting FROM pg_settings WHERE name = 'statement_timeout'),"
    " (SELECT setting FROM pg_settings WHERE name = 'lock_timeout')";
// What the way back is given beyond statement_timeout: a server that stopped answering (a hung
// host, a cut network) enforces nothing of its own.
constexpr Clock::Duration kWayBack = 5s;
// Between two tries of an advisory lock.
constexpr Clock::Duration kLockRetry = 200ms;
// How long the cancel request of a statement is given to go out before the connection closes.
constexpr Clock::Duration kCancelWait = 500ms;

void ignoreNotice(void*, const char*) {}

// The first line of a message of libpq's or the server's, without its line end.
std::string firstLine(const char* message) {
  if (message == nullptr || *message == '\0') return "no reason given";
  std::string line(message, std::strcspn(message, "\r\n"));
  return line.empty() ? "no reason given" : line;
}

}  // namespace

// A field of COPY's text form: a backslash, TAB, LF and CR get their escapes.
void appendCopyField(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// The field back from COPY's text form.
std::string copyFieldText(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\' || i + 1 == field.size()) {
      text += c;
      continue;
    }
    char e = field[++i];
    switch (e) {
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'v': text += '\v'; break;
      case 'x': {
        unsigned value = 0;
        for (int digit = 0; digit < 2 && i + 1 < field.size(); ++digit) {
          char h = field[i + 1];
          int v = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (v < 0) break;
          value = value * 16 + static_cast<unsigned>(v);
          ++i;
        }
        text += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int more = 0; more < 2 && i + 1 < field.size() && field[i + 1] >= '0' &&
                             field[i + 1] <= '7';
               ++more) {
            value = value * 8 + static_cast<unsigned>(field[++i] - '0');
          }
          text += static_cast<char>(value);
        } else {
          text += e;
        }
    }
  }
  return text;
}

PostgresSession::~PostgresSession() { close(); }

std::string PostgresSession::serverName() const {
  if (connection_ == nullptr) return "no server";
  const char* host = PQhost(connection_);
  const char* port = PQport(connection_);
  return std::string("host ") + (host != nullptr ? host : "") + " port " +
         (port != nullptr ? port : "");
}

bool PostgresSession::fail(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

bool PostgresSession::failWithConnection() {
  return fail(firstLine(PQerrorMessage(connection_)));
}

void PostgresSession::expectAnswer() { deadline_ = clock_.now() + answerLimit_; }

bool PostgresSession::await(short events, bool connecting) {
  const Clock::Duration left = std::max(deadline_ - clock_.now(), Clock::Duration(0));
  switch (waiter_->waitFor(PQsocket(connection_), events, left)) {
    case Waiter::Outcome::Ready:
      return true;
    case Waiter::Outcome::TimedOut: {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          connecting ? connectLimit_ : answerLimit_);
      return fail((connecting ? "no connection to the server within "
                              : "no answer from the server within ") +
                  std::to_string(seconds.count()) + " seconds");
    }
    case Waiter::Outcome::Stopped:
      break;
  }
  return fail("stopped");
}

bool PostgresSession::flush() {
  for (;;) {
    int pending = PQflush(connection_);
    if (pending == 0) return true;
    if (pending < 0) return failWithConnection();
    // The server may answer, an error say, before it takes the rest: both are waited for, and
    // what it sent is taken in.
    if (!await(POLLIN | POLLOUT) || !takeInput()) return false;
  }
}

bool PostgresSession::takeInput() {
  return PQconsumeInput(connection_) != 0 || failWithConnection();
}

bool PostgresSession::sent(int queued) {
  if (queued != 1) return failWithConnection();
  underWay_ = true;
  expectAnswer();
  return flush();
}

bool PostgresSession::nextResult(PGresult** result) {
  *result = nullptr;
  while (PQisBusy(connection_)) {
    if (!await(POLLIN) || !takeInput()) return false;
  }
  *result = PQgetResult(connection_);
  if (*result == nullptr) underWay_ = false;
  return true;
}

std::string PostgresSession::reasonOf(PGresult* result) const {
  const char* primary =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  return firstLine(primary != nullptr ? primary : PQerrorMessage(connection_));
}

bool PostgresSession::gather(PGresult** last) {
  PGresult* kept = nullptr;
  bool ok = true;
  for (;;) {
    PGresult* result;
    if (!nextResult(&result)) {
      ok = false;
      break;
    }
    if (result == nullptr) break;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      // No statement of the program's copies unasked; the rollback ends it.
      PQclear(result);
      ok = fail("the server began a copy");
      break;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      PQclear(kept);
      kept = result;
      continue;
    }
    // The first error is the statement's reason; the statements after it did not run.
    if (ok) failure_ = reasonOf(result);
    ok = false;
    PQclear(result);
  }
  if (!ok || last == nullptr) {
    PQclear(kept);
    kept = nullptr;
  }
  if (last != nullptr) *last = kept;
  return ok;
}

bool PostgresSession::take(PGresult* result) {
  std::string reason = reasonOf(result);
  PQclear(result);
  gather();
  return fail(std::move(reason));
}

bool PostgresSession::run(const char* statements) {
  return sent(PQsendQuery(connection_, statements)) && gather();
}

bool PostgresSession::query(const char* statement, std::initializer_list<const char*> values,
                            PostgresRows& rows) {
  rows.reset(nullptr);
  PGresult* result = nullptr;
  if (!sent(PQsendQueryParams(connection_, statement, static_cast<int>(values.size()), nullptr,
                              values.begin(), nullptr, nullptr, 0)) ||
      !gather(&result)) {
    return false;
  }
  rows.reset(result);
  return result != nullptr || fail("no answer to a query");
}

void PostgresSession::close() {
  if (connection_ == nullptr) return;
  if (underWay_) {
    // The server is asked to end the statement, so that its transaction ends and its locks go
    // even while the connection's end is not seen (a backend that does not run, a cut network).
    // libpq's request connects and waits without a limit of its own: it goes on a thread of
    // its own, waited for a moment only.
    if (PGcancel* cancel = PQgetCancel(connection_)) {
      auto sent = std::make_shared<std::promise<void>>();
      std::future<void> done = sent->get_future();
      std::thread([cancel, sent] {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
        sent->set_value();
      }).detach();
      done.wait_for(kCancelWait);
    }
  }
  PQfinish(connection_);
  connection_ = nullptr;
  underWay_ = false;
}

bool PostgresSession::open(std::string_view connection, Waiter& waiter) {
  close();
  waiter_ = &waiter;
  std::string reason;
  if (!loadLibpq(reason)) return fail(reason);
  return connect(connection) && settle();
}

bool PostgresSession::connect(std::string_view connection) {
  const std::string text(connection);
  constexpr std::size_t kDefaults = std::size(kConnectionDefaults);
  const char* keywords[kDefaults + 2];
  const char* values[kDefaults + 2];
  for (std::size_t i = 0; i < kDefaults; ++i) {
    keywords[i] = kConnectionDefaults[i].name;
    values[i] = kConnectionDefaults[i].value;
  }
  keywords[kDefaults] = "dbname";  // the caller's string, expanded: its keywords win
  values[kDefaults] = text.c_str();
  keywords[kDefaults + 1] = values[kDefaults + 1] = nullptr;
  connection_ = PQconnectStartParams(keywords, values, 1);
  if (connection_ == nullptr) return fail("out of memory");
  if (PQstatus(connection_) == CONNECTION_BAD) return failWithConnection();
  PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
  // libpq leaves connect_timeout to whoever polls: it bounds the connection as a whole.
  connectLimit_ = kConnectTimeout;
  if (PQconninfoOption* options = PQconninfo(connection_)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::strcmp(option->keyword, "connect_timeout") != 0 || option->val == nullptr) {
        continue;
      }
      int given = 0;
      const char* end = option->val + std::strlen(option->val);
      // As libpq takes it, at least 2 seconds; none or 0 (no limit) is the program's own.
      if (std::from_chars(option->val, end, given).ec == std::errc() && given > 0) {
        connectLimit_ = std::chrono::seconds(std::max(given, 2));
      }
    }
    PQconninfoFree(options);
  }
  deadline_ = clock_.now() + connectLimit_;
  for (PostgresPollingStatusType polling = PGRES_POLLING_WRITING;;) {
    switch (polling) {
      case PGRES_POLLING_OK:
        return PQsetnonblocking(connection_, 1) == 0 || failWithConnection();
      case PGRES_POLLING_FAILED:
        return failWithConnection();
      case PGRES_POLLING_READING:
        if (!await(POLLIN, true)) return false;
        break;
      default:
        if (!await(POLLOUT, true)) return false;
        break;
    }
    polling = PQconnectPoll(connection_);
  }
}

bool PostgresSession::settle() {
  answerLimit_ = kStatementTimeout + kWayBack;
  PGresult* result = nullptr;
  if (!sent(PQsendQuery(connection_, kSettle)) || !gather(&result)) return false;
  PostgresRows rows;
  rows.reset(result);
  auto milliseconds = [&rows](int column, Clock::Duration otherwise) {
    std::int64_t value = 0;
    const std::string_view text = rows.count() == 1 ? rows.value(0, column) : "";
    std::from_chars(text.data(), text.data() + text.size(), value);
    // 0 is no limit on the server: the program still waits no longer than its own.
    return value > 0 ? Clock::Duration(value) : otherwise;
  };
  answerLimit_ = milliseconds(0, kStatementTimeout) + kWayBack;
  lockLimit_ = milliseconds(1, kLockTimeout);
  return true;
}

bool PostgresSession::begin(std::string_view settings) {
  std::string statements = "BEGIN;";
  statements += settings;
  return run(statements.c_str());
}

bool PostgresSession::commit() {
  PGresult* result = nullptr;
  bool committed = sent(PQsendQuery(connection_, "COMMIT")) && gather(&result);
  // A transaction that had failed ends with ROLLBACK here, and no error.
  if (committed && (result == nullptr || std::strcmp(PQcmdStatus(result), "COMMIT") != 0)) {
    committed = fail("the server rolled the change back");
  }
  PQclear(result);
  return committed;
}

std::string PostgresSession::lockHolder(std::int64_t key, std::string_view what) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(lockLimit_).count();
  const std::string waited =
      "; waited " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  const auto bits = static_cast<std::uint64_t>(key);
  const std::string high = std::to_string(bits >> 32);
  const std::string low = std::to_string(bits & 0xFFFFFFFFu);
  PostgresRows rows;
  if (!query(kLockHolder, {high.c_str(), low.c_str()}, rows)) {
    return "the lock of the " + std::string(what) + " is held elsewhere" + waited;
  }
  return (rows.count() == 1 ? "the lock of the " + std::string(what) +
                                  " is held by server process " + std::string(rows.value(0, 0))
                            : "the lock of the " + std::string(what) + " was held elsewhere") +
         waited;
}

bool PostgresSession::lock(std::int64_t key, std::string_view what) {
  const std::string keyText = std::to_string(key);
  const Clock::TimePoint giveUp = clock_.now() + lockLimit_;
  for (;;) {
    PostgresRows rows;
    if (!query(kTryLock, {keyText.c_str()}, rows)) return false;
    if (rows.count() == 1 && rows.value(0, 0) == "t") return true;
    const Clock::Duration left = giveUp - clock_.now();
    if (left <= Clock::Duration(0)) return fail(lockHolder(key, what));
    if (waiter_->waitFor(-1, 0, std::min(left, kLockRetry)) == Waiter::Outcome::Stopped) {
      return fail("stopped");
    }
  }
}

PostgresSession::CopyIn::CopyIn(PostgresSession& session, const char* statement)
    : session_(session) {
  PGresult* result = nullptr;
  ok_ = session_.sent(PQsendQuery(session_.connection_, statement)) &&
        session_.nextResult(&result);
  if (!ok_) return;
  ok_ = PQresultStatus(result) == PGRES_COPY_IN;
  if (ok_) {
    PQclear(result);
  } else {
    session_.take(result);
  }
}

bool PostgresSession::CopyIn::lineDone() {
  if (ok_ && buffer_.size() >= kPiece) send();
  return ok_;
}

bool PostgresSession::CopyIn::finish() {
  if (!ok_) return false;
  send();
  if (!ok_) return false;
  session_.expectAnswer();
  for (;;) {
    int queued = PQputCopyEnd(session_.connection_, nullptr);
    if (queued < 0) return session_.failWithConnection();
    if (queued == 1) break;
    if (!session_.await(POLLIN | POLLOUT) || !session_.takeInput()) return false;
  }
  return session_.flush() && session_.gather();
}

// Each piece goes out whole before the next is made, so that libpq holds no more than one.
void PostgresSession::CopyIn::send() {
  if (buffer_.empty()) return;
  session_.expectAnswer();
  for (;;) {
    int queued =
        PQputCopyData(session_.connection_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (queued < 0) {
      ok_ = session_.failWithConnection();
      return;
    }
    if (queued == 1) break;
    if (!session_.await(POLLIN | POLLOUT) || !session_.takeInput()) {
      ok_ = false;
      return;
    }
  }
  buffer_.clear();
  ok_ = session_.flush();
}

PostgresSession::CopyOut::CopyOut(PostgresSession& session, const char* statement)
    : session_(session) {
  PGresult* result = nullptr;
  if (!session_.sent(PQsendQuery(session_.connection_, statement)) ||
      !session_.nextResult(&result)) {
    failed_ = true;
  } else if (PQresultStatus(result) != PGRES_COPY_OUT) {
    session_.take(result);
    failed_ = true;
  } else {
    PQclear(result);
  }
  ended_ = failed_;
}

PostgresSession::CopyOut::~CopyOut() {
  if (row_ != nullptr) PQfreemem(row_);
}

bool PostgresSession::CopyOut::next(std::string_view& row) {
  if (row_ != nullptr) PQfreemem(row_);
  row_ = nullptr;
  while (!ended_) {
    const int length = PQgetCopyData(session_.connection_, &row_, 1);
    if (length > 0) {
      session_.expectAnswer();  // rows come: the server answers
      row = std::string_view(row_, static_cast<std::size_t>(length));
      if (row.back() == '\n') row.remove_suffix(1);
      return true;
    }
    if (length == 0) {
      if (!session_.await(POLLIN) || !session_.takeInput()) failed_ = ended_ = true;
    } else {
      // -1: the rows have ended, and the statement's own end follows.
      failed_ = length == -1 ? !session_.gather() : !session_.failWithConnection();
      ended_ = true;
    }
  }
  return false;
}

// A result is only ever had from a loaded libpq: none to clear means no call into it.
PostgresRows::~PostgresRows() {
  if (result_ != nullptr) PQclear(result_);
}

PostgresRows& PostgresRows::operator=(PostgresRows&& other) noexcept {
  if (this != &other) {
    reset(other.result_);
    other.result_ = nullptr;
  }
  return *this;
}

void PostgresRows::reset(pg_result* result) {
  if (result_ != nullptr) PQclear(result_);
  result_ = result;
}

int PostgresRows::count() const { return result_ == nullptr ? 0 : PQntuples(result_); }

std::string_view PostgresRows::value(int row, int column) const {
  return std::string_view(PQgetvalue(result_, row, column),
                          static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

}  // namespace dialmate
