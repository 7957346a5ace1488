#include "platform/postgres_radius_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// The advisory lock of a change, tried without waiting on the server, and the same key as
// pg_locks shows it (its high and low 32 bits; 1 for a key of 64 bits).
constexpr const char* kTryLock = "SELECT pg_try_advisory_xact_lock(7235441175000458341)";
// The server process that holds it, and what pg_stat_activity shows this role of it.
constexpr const char* kLockHolder =
    "SELECT l.pid || coalesce(' (' || nullif(concat_ws(', ',"
    "  'application ' || nullif(a.application_name, ''),"
    "  'client ' || coalesce(host(a.client_addr), CASE WHEN a.client_port = -1 THEN 'local' END),"
    "  'in a transaction since ' || to_char(a.xact_start, 'YYYY-MM-DD HH24:MI:SS')), '') || ')',"
    "  '')"
    " FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid"
    " WHERE l.locktype = 'advisory' AND l.granted AND l.classid = 1684632425"
    " AND l.objid = 3844285541 AND l.objsubid = 1";

// The deadlines that the program sets where the connection's settings leave them out: libpq's
// keywords, placed before record 10's string, which overrides them, and the session's limits
// (kSettle), set where the connection's options (the server's source "client") set none.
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
// Between two tries of the lock of the change.
constexpr Clock::Duration kLockRetry = 200ms;
// How long the cancel request of a statement is given to go out before the connection closes.
constexpr Clock::Duration kCancelWait = 500ms;

constexpr const char* kCreateRecord =
    "CREATE TABLE IF NOT EXISTS dialmate_users ("
    " username text PRIMARY KEY,"
    " digest bigint NOT NULL,"
    " skipped boolean NOT NULL,"
    " check_ids bigint[] NOT NULL,"
    " reply_ids bigint[] NOT NULL);"
    "CREATE INDEX IF NOT EXISTS dialmate_users_skipped ON dialmate_users (username)"
    " WHERE skipped;"
    "COMMENT ON TABLE dialmate_users IS 'The users that dialmate wrote into radcheck and"
    " radreply, or skipped, with the ids of their rows: see dialmate.cfg(5).';"
    "CREATE TABLE IF NOT EXISTS dialmate_list ("
    " one boolean PRIMARY KEY DEFAULT true CHECK (one),"
    " digest bigint NOT NULL);"
    "COMMENT ON TABLE dialmate_list IS 'The digest of the user list that dialmate last"
    " wrote.'";

// A recorded user's rows go only while they still bear its name. The ids are gathered first,
// so that the rows are found through the tables' primary keys, never by a scan of the tables.
constexpr const char* kRemove =
    "ANALYZE dialmate_gone;"
    "DELETE FROM radcheck r WHERE r.id = ANY (ARRAY(SELECT unnest(u.check_ids)"
    " FROM dialmate_users u JOIN dialmate_gone g USING (username)))"
    " AND r.username IN (SELECT username FROM dialmate_gone);"
    "DELETE FROM radreply r WHERE r.id = ANY (ARRAY(SELECT unnest(u.reply_ids)"
    " FROM dialmate_users u JOIN dialmate_gone g USING (username)))"
    " AND r.username IN (SELECT username FROM dialmate_gone);"
    "DELETE FROM dialmate_users u USING dialmate_gone g WHERE u.username = g.username";

// The names of the new users that rows in the tables bear already; every one of them is
// another's, since the program's own of these names were removed first.
constexpr const char* kFindTaken =
    "ANALYZE dialmate_new_users, dialmate_new_items;"
    "CREATE TEMP TABLE dialmate_taken ON COMMIT DROP AS"
    " SELECT username FROM dialmate_new_users u"
    "  WHERE EXISTS (SELECT 1 FROM radcheck r WHERE r.username = u.username)"
    " UNION SELECT username FROM dialmate_new_users u"
    "  WHERE EXISTS (SELECT 1 FROM radreply r WHERE r.username = u.username)";

// The rows of the users whose names are free, each table's in the order of the list (their ids
// follow it), and every new user's record with the ids of its rows.
constexpr const char* kInsert =
    "WITH check_rows AS ("
    "  INSERT INTO radcheck (username, attribute, op, value)"
    "  SELECT i.username, i.attribute, i.op, i.value FROM dialmate_new_items i"
    "  WHERE NOT i.reply AND i.username NOT IN (SELECT username FROM dialmate_taken)"
    "  ORDER BY i.seq RETURNING id, username),"
    " reply_rows AS ("
    "  INSERT INTO radreply (username, attribute, op, value)"
    "  SELECT i.username, i.attribute, i.op, i.value FROM dialmate_new_items i"
    "  WHERE i.reply AND i.username NOT IN (SELECT username FROM dialmate_taken)"
    "  ORDER BY i.seq RETURNING id, username),"
    " check_ids AS (SELECT username, array_agg(id) AS ids FROM check_rows GROUP BY username),"
    " reply_ids AS (SELECT username, array_agg(id) AS ids FROM reply_rows GROUP BY username)"
    " INSERT INTO dialmate_users (username, digest, skipped, check_ids, reply_ids)"
    " SELECT u.username, u.digest, t.username IS NOT NULL, coalesce(c.ids, '{}'),"
    "  coalesce(r.ids, '{}')"
    " FROM dialmate_new_users u LEFT JOIN dialmate_taken t USING (username)"
    " LEFT JOIN check_ids c USING (username) LEFT JOIN reply_ids r USING (username)";

void ignoreNotice(void*, const char*) {}

// The first line of a message of libpq's or the server's, without its line end.
std::string firstLine(const char* message) {
  if (message == nullptr || *message == '\0') return "no reason given";
  std::string line(message, std::strcspn(message, "\r\n"));
  return line.empty() ? "no reason given" : line;
}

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

void appendNumber(std::int64_t number, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

// COPY ... FROM STDIN: the lines gathered in large pieces, each sent before the next is made.
class PostgresRadiusDatabase::CopyIn {
 public:
  static constexpr std::size_t kPiece = 1 << 18;

  CopyIn(PostgresRadiusDatabase& database, const char* statement) : database_(database) {
    PGresult* result = nullptr;
    ok_ = database_.sent(PQsendQuery(database_.connection_, statement)) &&
          database_.nextResult(&result);
    if (!ok_) return;
    ok_ = PQresultStatus(result) == PGRES_COPY_IN;
    if (ok_) {
      PQclear(result);
    } else {
      database_.take(result);
    }
  }
  std::string& line() { return buffer_; }
  // After each whole line or lines appended to line().
  bool lineDone() {
    if (ok_ && buffer_.size() >= kPiece) send();
    return ok_;
  }
  bool finish() {
    if (!ok_) return false;
    send();
    if (!ok_) return false;
    database_.expectAnswer();
    for (;;) {
      int queued = PQputCopyEnd(database_.connection_, nullptr);
      if (queued < 0) return database_.failWithConnection();
      if (queued == 1) break;
      if (!database_.await(POLLIN | POLLOUT) || !database_.takeInput()) return false;
    }
    return database_.flush() && database_.gather();
  }

 private:
  // Each piece goes out whole before the next is made, so that libpq holds no more than one.
  void send() {
    if (buffer_.empty()) return;
    database_.expectAnswer();
    for (;;) {
      int queued = PQputCopyData(database_.connection_, buffer_.data(),
                                 static_cast<int>(buffer_.size()));
      if (queued < 0) {
        ok_ = database_.failWithConnection();
        return;
      }
      if (queued == 1) break;
      if (!database_.await(POLLIN | POLLOUT) || !database_.takeInput()) {
        ok_ = false;
        return;
      }
    }
    buffer_.clear();
    ok_ = database_.flush();
  }

  PostgresRadiusDatabase& database_;
  std::string buffer_;
  bool ok_ = false;
};

PostgresRadiusDatabase::~PostgresRadiusDatabase() { disconnect(); }

bool PostgresRadiusDatabase::fail(std::string reason) {
  failure_ = std::move(reason);
  return false;
}

bool PostgresRadiusDatabase::failWithConnection() {
  return fail(firstLine(PQerrorMessage(connection_)));
}

void PostgresRadiusDatabase::expectAnswer() { deadline_ = clock_.now() + answerLimit_; }

bool PostgresRadiusDatabase::await(short events, bool connecting) {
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

bool PostgresRadiusDatabase::flush() {
  for (;;) {
    int pending = PQflush(connection_);
    if (pending == 0) return true;
    if (pending < 0) return failWithConnection();
    // The server may answer, an error say, before it takes the rest: both are waited for, and
    // what it sent is taken in.
    if (!await(POLLIN | POLLOUT) || !takeInput()) return false;
  }
}

bool PostgresRadiusDatabase::takeInput() {
  return PQconsumeInput(connection_) != 0 || failWithConnection();
}

bool PostgresRadiusDatabase::sent(int queued) {
  if (queued != 1) return failWithConnection();
  underWay_ = true;
  expectAnswer();
  return flush();
}

bool PostgresRadiusDatabase::nextResult(PGresult** result) {
  *result = nullptr;
  while (PQisBusy(connection_)) {
    if (!await(POLLIN) || !takeInput()) return false;
  }
  *result = PQgetResult(connection_);
  if (*result == nullptr) underWay_ = false;
  return true;
}

std::string PostgresRadiusDatabase::reasonOf(PGresult* result) const {
  const char* primary =
      result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  return firstLine(primary != nullptr ? primary : PQerrorMessage(connection_));
}

bool PostgresRadiusDatabase::gather(PGresult** last) {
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

bool PostgresRadiusDatabase::take(PGresult* result) {
  std::string reason = reasonOf(result);
  PQclear(result);
  gather();
  return fail(std::move(reason));
}

bool PostgresRadiusDatabase::run(const char* statements) {
  return sent(PQsendQuery(connection_, statements)) && gather();
}

bool PostgresRadiusDatabase::query(const char* statement, int parameters,
                                   const char* const* values, PGresult** result) {
  *result = nullptr;
  if (!sent(PQsendQueryParams(connection_, statement, parameters, nullptr, values, nullptr,
                              nullptr, 0)) ||
      !gather(result)) {
    return false;
  }
  return *result != nullptr || fail("no answer to a query");
}

void PostgresRadiusDatabase::disconnect() {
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

bool PostgresRadiusDatabase::connect(std::string_view connection) {
  const std::string text(connection);
  constexpr std::size_t kDefaults = std::size(kConnectionDefaults);
  const char* keywords[kDefaults + 2];
  const char* values[kDefaults + 2];
  for (std::size_t i = 0; i < kDefaults; ++i) {
    keywords[i] = kConnectionDefaults[i].name;
    values[i] = kConnectionDefaults[i].value;
  }
  keywords[kDefaults] = "dbname";  // record 10's string, expanded: its keywords win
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

bool PostgresRadiusDatabase::settle() {
  answerLimit_ = kStatementTimeout + kWayBack;
  PGresult* result;
  if (!sent(PQsendQuery(connection_, kSettle)) || !gather(&result)) return false;
  auto milliseconds = [result](int column, Clock::Duration otherwise) {
    std::int64_t value = 0;
    const char* text = PQntuples(result) == 1 ? PQgetvalue(result, 0, column) : "";
    std::from_chars(text, text + std::strlen(text), value);
    // 0 is no limit on the server: the program still waits no longer than its own.
    return value > 0 ? Clock::Duration(value) : otherwise;
  };
  answerLimit_ = milliseconds(0, kStatementTimeout) + kWayBack;
  lockLimit_ = milliseconds(1, kLockTimeout);
  PQclear(result);
  return true;
}

std::string PostgresRadiusDatabase::lockHolder() {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(lockLimit_).count();
  const std::string waited =
      "; waited " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  PGresult* result;
  if (!query(kLockHolder, 0, nullptr, &result)) return "another change holds its lock" + waited;
  std::string text = PQntuples(result) == 1
                         ? "the lock of the change is held by server process " +
                               std::string(PQgetvalue(result, 0, 0))
                         : std::string("another change held its lock");
  PQclear(result);
  return text + waited;
}

bool PostgresRadiusDatabase::lock() {
  const Clock::TimePoint giveUp = clock_.now() + lockLimit_;
  for (;;) {
    PGresult* result;
    if (!query(kTryLock, 0, nullptr, &result)) return false;
    const bool taken = PQntuples(result) == 1 && PQgetvalue(result, 0, 0)[0] == 't';
    PQclear(result);
    if (taken) return true;
    const Clock::Duration left = giveUp - clock_.now();
    if (left <= Clock::Duration(0)) return fail(lockHolder());
    if (waiter_->waitFor(-1, 0, std::min(left, kLockRetry)) == Waiter::Outcome::Stopped) {
      return fail("stopped");
    }
  }
}

bool PostgresRadiusDatabase::begin(std::string_view connection, Waiter& waiter) {
  disconnect();
  waiter_ = &waiter;
  // Memory enough for the sorts of a large change, and no time spent compiling its plans.
  if (!connect(connection) || !settle() ||
      !run("BEGIN; SET LOCAL work_mem = '64MB'; SET LOCAL jit = off") || !lock()) {
    return false;
  }
  PGresult* result;
  if (!query("SELECT to_regclass('dialmate_users') IS NOT NULL AND"
             " to_regclass('dialmate_list') IS NOT NULL",
             0, nullptr, &result)) {
    return false;
  }
  bool present = PQntuples(result) == 1 && PQgetvalue(result, 0, 0)[0] == 't';
  PQclear(result);
  return present || run(kCreateRecord);
}

bool PostgresRadiusDatabase::listDigest(std::optional<std::uint64_t>& digest) {
  PGresult* result;
  if (!query("SELECT digest FROM dialmate_list", 0, nullptr, &result)) return false;
  digest.reset();
  if (PQntuples(result) == 1) {
    std::int64_t value = 0;
    const char* text = PQgetvalue(result, 0, 0);
    std::from_chars(text, text + std::strlen(text), value);
    digest = static_cast<std::uint64_t>(value);
  }
  PQclear(result);
  return true;
}

bool PostgresRadiusDatabase::recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) {
  users.clear();
  PGresult* result;
  if (!sent(PQsendQuery(connection_, skippedOnly
                                         ? "COPY (SELECT username, digest, skipped FROM"
                                           " dialmate_users WHERE skipped) TO STDOUT"
                                         : "COPY dialmate_users (username, digest, skipped)"
                                           " TO STDOUT")) ||
      !nextResult(&result)) {
    return false;
  }
  if (PQresultStatus(result) != PGRES_COPY_OUT) return take(result);
  PQclear(result);
  for (;;) {
    char* line = nullptr;
    int length = PQgetCopyData(connection_, &line, 1);
    if (length == 0) {
      if (!await(POLLIN) || !takeInput()) return false;
      continue;
    }
    if (length == -1) break;
    if (length < 0) return failWithConnection();
    expectAnswer();  // rows come: the server answers
    std::string_view row(line, static_cast<std::size_t>(length));
    if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
    std::size_t first = row.find('\t');
    std::size_t second = row.find('\t', first + 1);
    RecordedUser user;
    user.name = copyFieldText(row.substr(0, first));
    std::int64_t digest = 0;
    std::from_chars(row.data() + first + 1, row.data() + second, digest);
    user.digest = static_cast<std::uint64_t>(digest);
    user.skipped = row.substr(second + 1) == "t";
    users.push_back(std::move(user));
    PQfreemem(line);
  }
  return gather();
}

bool PostgresRadiusDatabase::remove(const std::vector<std::string_view>& names) {
  if (names.empty()) return true;
  if (!run("CREATE TEMP TABLE IF NOT EXISTS dialmate_gone (username text) ON COMMIT DROP;"
           "TRUNCATE dialmate_gone")) {
    return false;
  }
  CopyIn copy(*this, "COPY dialmate_gone FROM STDIN");
  for (std::string_view name : names) {
    appendCopyField(name, copy.line());
    copy.line() += '\n';
    if (!copy.lineDone()) return false;
  }
  return copy.finish() && run(kRemove);
}

bool PostgresRadiusDatabase::write(const RadiusUserSource& users,
                                   std::vector<std::string>& skipped) {
  if (users.count() == 0) return true;
  if (!run("CREATE TEMP TABLE IF NOT EXISTS dialmate_new_users (username text, digest bigint)"
           " ON COMMIT DROP;"
           "CREATE TEMP TABLE IF NOT EXISTS dialmate_new_items (seq bigint, username text,"
           " reply boolean, attribute text, op text, value text) ON COMMIT DROP;"
           "DROP TABLE IF EXISTS dialmate_taken;"
           "TRUNCATE dialmate_new_users, dialmate_new_items")) {
    return false;
  }
  RadiusUser user;
  {
    CopyIn copy(*this, "COPY dialmate_new_users FROM STDIN");
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      std::string& line = copy.line();
      appendCopyField(user.name, line);
      line += '\t';
      appendNumber(static_cast<std::int64_t>(user.digest), line);
      line += '\n';
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }
  {
    CopyIn copy(*this, "COPY dialmate_new_items FROM STDIN");
    std::int64_t sequence = 0;
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      for (std::size_t item = 0; item < user.checkItems + user.replyItems; ++item) {
        std::string& line = copy.line();
        appendNumber(sequence++, line);
        line += '\t';
        appendCopyField(user.name, line);
        line += item < user.checkItems ? "\tf\t" : "\tt\t";
        appendCopyField(user.items[item].attribute, line);
        line += '\t';
        appendCopyField(user.items[item].op, line);
        line += '\t';
        appendCopyField(user.items[item].value, line);
        line += '\n';
      }
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }
  if (!run(kFindTaken) || !run(kInsert)) return false;
  PGresult* result;
  if (!query("SELECT username FROM dialmate_taken", 0, nullptr, &result)) return false;
  for (int row = 0; row < PQntuples(result); ++row) {
    skipped.emplace_back(PQgetvalue(result, row, 0),
                         static_cast<std::size_t>(PQgetlength(result, row, 0)));
  }
  PQclear(result);
  return true;
}

bool PostgresRadiusDatabase::setListDigest(std::uint64_t digest) {
  std::string text;
  appendNumber(static_cast<std::int64_t>(digest), text);
  const char* values[] = {text.c_str()};
  PGresult* result;
  if (!query("INSERT INTO dialmate_list (one, digest) VALUES (true, $1)"
             " ON CONFLICT (one) DO UPDATE SET digest = excluded.digest",
             1, values, &result)) {
    return false;
  }
  PQclear(result);
  return true;
}

bool PostgresRadiusDatabase::commit() {
  PGresult* result = nullptr;
  bool committed = sent(PQsendQuery(connection_, "COMMIT")) && gather(&result);
  // A transaction that had failed ends with ROLLBACK here, and no error.
  if (committed && (result == nullptr || std::strcmp(PQcmdStatus(result), "COMMIT") != 0)) {
    committed = fail("the server rolled the change back");
  }
  PQclear(result);
  disconnect();
  return committed;
}

void PostgresRadiusDatabase::rollback() {
  // The server ends a transaction whose connection ends; one whose statement is still under way
  // is cancelled first.
  disconnect();
}

}  // namespace dialmate
