/*
 * Keeps the users in radcheck and radreply in step with a caller's list, one transaction per
 * change, through libpq. begin opens the connection, the transaction and the advisory lock that
 * the calls after it rely on, and commit or rollback closes the connection. Lists of names and
 * rows go by COPY into temporary tables, and set-based statements then join these with the real
 * tables and the program's record. Results pass through take or query, which store a failure's
 * reason in failure_. remove comes before write for a changed user, since write takes a name that
 * still has rows for another's.
 */
#include "platform/postgres_radius_database.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace dialmate {
namespace {

// The advisory lock of a change: "dialmate" in ASCII.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7235441175000458341)";

// Run as one batch when begin finds either table missing; IF NOT EXISTS keeps the one that is
// there. The partial index covers the read of skipped users alone. In dialmate_list the key column
// can hold nothing but true, so the table has at most one row and setListDigest can upsert it.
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
    " radreply, or skipped, with the ids of their rows: see dialmate(1).';"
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

// Without this, libpq prints notices to stderr, and a second remove or write in one change raises
// some, since its temporary tables exist already.
void ignoreNotice(void*, const char*) {}

// The first line of a message of libpq's or the server's, without its line end.
std::string firstLine(const char* message) {
  // Both empty cases give the same words: no message at all, and one that starts with a line end,
  // whose first line is empty.
  if (message == nullptr || *message == '\0') return "no reason given";
  std::string line(message, std::strcspn(message, "\r\n"));
  return line.empty() ? "no reason given" : line;
}

// A field of COPY's text form: a backslash, TAB, LF and CR get their escapes.
void appendCopyField(std::string_view text, std::string& out) {
  // Escaping the backslash also keeps a name such as \N from being read as NULL, and one of \.
  // from being read as the end of the data: they travel as \\N and \\. instead.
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
    // A lone backslash at the very end has nothing to escape and is kept as it is.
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
          // Leaves the digit loop, not the switch: the value read so far is still appended below,
          // and the character that is no digit is read as plain text.
          if (v < 0) break;
          value = value * 16 + static_cast<unsigned>(v);
          ++i;
        }
        text += static_cast<char>(value);
        break;
      }
      default:
        // Up to three octal digits make one byte: \101 gives 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1
        // = 65, the letter A.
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
  // The longest 64-bit value, -9223372036854775808, has 20 characters, so to_chars cannot run out
  // of room and its error code needs no check.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

// COPY ... FROM STDIN: the lines gathered in large pieces.
class PostgresRadiusDatabase::CopyIn {
 public:
  // 262144 bytes. This is a threshold for sending, not a limit: the buffer passes it by what the
  // caller appended last, and lines are not split to fit.
  static constexpr std::size_t kPiece = 1 << 18;

  CopyIn(PostgresRadiusDatabase& database, const char* statement) : database_(database) {
    PGresult* result = PQexec(database_.connection_, statement);
    // PGRES_COPY_IN is success here, but take would count it as a failure, so it is tested first
    // and only other results go to take.
    ok_ = PQresultStatus(result) == PGRES_COPY_IN;
    if (ok_) {
      PQclear(result);
    } else {
      database_.take(result);
    }
  }
  bool ok() const { return ok_; }
  std::string& line() { return buffer_; }
  // After each whole line or lines appended to line().
  bool lineDone() {
    if (ok_ && buffer_.size() >= kPiece) send();
    return ok_;
  }
  // Sends the rest, ends the COPY and waits for the server's verdict. Bad data or a broken
  // constraint may show only in that last result, so rows count as accepted only when this returns
  // true. An object dropped without it leaves the connection in its COPY state.
  bool finish() {
    if (!ok_) return false;
    send();
    if (!ok_) return false;
    if (PQputCopyEnd(database_.connection_, nullptr) != 1) return database_.take(nullptr);
    return database_.take(PQgetResult(database_.connection_));
  }

 private:
  void send() {
    if (!buffer_.empty() &&
        PQputCopyData(database_.connection_, buffer_.data(), static_cast<int>(buffer_.size())) !=
            1) {
      // With no result to read, take notes the connection's own message and returns false, so ok_
      // stops later sends.
      ok_ = database_.take(nullptr);
    }
    buffer_.clear();
  }

  PostgresRadiusDatabase& database_;
  std::string buffer_;
  bool ok_ = false;
};

// Closing the connection without a COMMIT makes the server undo an unfinished change and release
// its lock.
PostgresRadiusDatabase::~PostgresRadiusDatabase() { disconnect(); }

void PostgresRadiusDatabase::disconnect() {
  if (connection_ != nullptr) PQfinish(connection_);
  connection_ = nullptr;
}

bool PostgresRadiusDatabase::take(PGresult* result) {
  ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) {
    // The primary field is the bare message, without the severity in front. A result made by libpq
    // itself, as for a lost connection, may lack it; the connection's message then stands in.
    const char* primary =
        result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    failure_ = firstLine(primary != nullptr ? primary : PQerrorMessage(connection_));
  }
  PQclear(result);
  // What follows, up to the end of the statement, as libpq wants before the next one; a COPY
  // cut short stays in its state, and only the rollback ends it.
  while ((result = PQgetResult(connection_)) != nullptr) {
    status = PQresultStatus(result);
    PQclear(result);
    // In a COPY state PQgetResult returns the same status again and again, so going on would never
    // end.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
  }
  return ok;
}

bool PostgresRadiusDatabase::run(const char* statements) {
  // PQexec takes several statements in one string, stops at the first that fails and returns the
  // last result, so one check covers the batch.
  return take(PQexec(connection_, statements));
}

bool PostgresRadiusDatabase::query(const char* statement, int parameters,
                                   const char* const* values, PGresult** result) {
  *result = PQexecParams(connection_, statement, parameters, nullptr, values, nullptr, nullptr, 0);
  // The result is left uncleared on success for the caller to read. On failure take clears it and
  // the pointer becomes null, so the caller has nothing to free.
  ExecStatusType status = PQresultStatus(*result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  take(*result);
  *result = nullptr;
  return false;
}

bool PostgresRadiusDatabase::begin(std::string_view connection) {
  disconnect();
  const std::string text(connection);
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"10", "dialmate", text.c_str(), nullptr};
  // The last argument makes libpq expand dbname as a whole connection string. A later keyword
  // overrides an earlier one, so dbname stands last for the string's own timeout and application
  // name to win over the two defaults.
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr) {
    failure_ = "out of memory";
    return false;
  }
  if (PQstatus(connection_) != CONNECTION_OK) {
    failure_ = firstLine(PQerrorMessage(connection_));
    disconnect();
    return false;
  }
  PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
  // The bytes go as they are: the names and values are ASCII or UTF-8 of their own.
  const char* encoding = PQparameterStatus(connection_, "server_encoding");
  // Client and server encoding are made equal so that the server converts nothing. A failure here
  // or below leaves the connection open, for rollback to close.
  if (encoding != nullptr && PQsetClientEncoding(connection_, encoding) != 0) {
    failure_ = firstLine(PQerrorMessage(connection_));
    return false;
  }
  // Memory enough for the sorts of a large change, and no time spent compiling its plans.
  if (!run("BEGIN; SET LOCAL lock_timeout = '60s'; SET LOCAL work_mem = '64MB';"
           " SET LOCAL jit = off")) {
    return false;
  }
  // Comes after BEGIN, as the lock lasts until the transaction ends, and after lock_timeout, which
  // bounds the wait. The check for the tables follows it, so that two programs do not create them
  // at once.
  if (!run(kLock)) return false;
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
    // The column is a signed bigint, so a digest with its top bit set is stored as a negative
    // number: 2^64 - 1 is written as -1, and the cast back restores it.
    digest = static_cast<std::uint64_t>(value);
  }
  PQclear(result);
  return true;
}

bool PostgresRadiusDatabase::recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) {
  users.clear();
  PGresult* result = PQexec(connection_, skippedOnly
                                             ? "COPY (SELECT username, digest, skipped FROM"
                                               " dialmate_users WHERE skipped) TO STDOUT"
                                             : "COPY dialmate_users (username, digest, skipped)"
                                               " TO STDOUT");
  // The state of a COPY under way is the good case here; take would report it as a failure.
  if (PQresultStatus(result) != PGRES_COPY_OUT) return take(result);
  PQclear(result);
  char* line = nullptr;
  int length;
  while ((length = PQgetCopyData(connection_, &line, 0)) > 0) {
    std::string_view row(line, static_cast<std::size_t>(length));
    if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
    // A TAB inside a name arrives escaped, so the raw ones found here are the separators. For ann,
    // TAB, -1, TAB, f: first is 3, second is 6, the digest is read from positions 4 and 5, and
    // skipped from position 7.
    std::size_t first = row.find('\t');
    std::size_t second = row.find('\t', first + 1);
    RecordedUser user;
    user.name = copyFieldText(row.substr(0, first));
    std::int64_t digest = 0;
    std::from_chars(row.data() + first + 1, row.data() + second, digest);
    user.digest = static_cast<std::uint64_t>(digest);
    user.skipped = row.substr(second + 1) == "t";
    users.push_back(std::move(user));
    // libpq allocates each row anew. The view of it dies here, which is why the name was copied
    // out above.
    PQfreemem(line);
  }
  // -2 is an error in the reading; -1 only means that the rows have ended, and the statement's own
  // result, fetched next, tells whether it succeeded. After a failure users may hold part of the
  // rows.
  if (length == -2) return take(nullptr);
  return take(PQgetResult(connection_));
}

bool PostgresRadiusDatabase::remove(const std::vector<std::string_view>& names) {
  // The temporary table outlives one call within a change, hence IF NOT EXISTS and TRUNCATE: a
  // second call must not find the names of the first.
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
  // kRemove deletes the records last, because the ids of the rows to delete are read from them. A
  // name given twice does no harm, and one without a record matches nothing.
  return copy.finish() && run(kRemove);
}

bool PostgresRadiusDatabase::write(const RadiusUserSource& users,
                                   std::vector<std::string>& skipped) {
  if (users.count() == 0) return true;
  // dialmate_taken is dropped rather than emptied, since kFindTaken creates it anew from its query
  // on each call.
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
    // One connection carries one COPY at a time, so the source is walked twice, users first and
    // items after. It must hand out the same users in both passes.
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
    // Runs on across users rather than starting again for each, so that sorting by it gives the
    // ids in the order of the whole list.
    std::int64_t sequence = 0;
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      for (std::size_t item = 0; item < user.checkItems + user.replyItems; ++item) {
        std::string& line = copy.line();
        appendNumber(sequence++, line);
        line += '\t';
        appendCopyField(user.name, line);
        // Items below checkItems go to radcheck, the rest to radreply. With one check item and two
        // reply items the flags are f, t, t.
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
  // The taken names must be fixed before the insert, whose own rows would otherwise make every
  // name look taken. Taken users get a record with skipped true and empty id arrays. A name
  // already recorded, or twice in the source, breaks the primary key and fails the change.
  if (!run(kFindTaken) || !run(kInsert)) return false;
  PGresult* result;
  if (!query("SELECT username FROM dialmate_taken", 0, nullptr, &result)) return false;
  for (int row = 0; row < PQntuples(result); ++row) {
    // Names are added to what the caller's vector holds already, and only once the insert has
    // succeeded. The UNION in kFindTaken gives each name once, even if it has rows in both tables.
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
  // The conflict clause turns the insert into an update once the single row exists. The digest
  // goes as signed text, which listDigest casts back.
  if (!query("INSERT INTO dialmate_list (one, digest) VALUES (true, $1)"
             " ON CONFLICT (one) DO UPDATE SET digest = excluded.digest",
             1, values, &result)) {
    return false;
  }
  PQclear(result);
  return true;
}

bool PostgresRadiusDatabase::commit() {
  PGresult* result = PQexec(connection_, "COMMIT");
  // A transaction that had failed ends with ROLLBACK here, and no error.
  bool committed = PQresultStatus(result) == PGRES_COMMAND_OK &&
                   std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
  if (committed) {
    PQclear(result);
  } else if (PQresultStatus(result) == PGRES_COMMAND_OK) {
    // take would accept this status as success and leave failure_ as it was, so the reason is set
    // here.
    PQclear(result);
    failure_ = "the server rolled the change back";
  } else {
    take(result);
  }
  // Closed on failure too, but only after take has read the connection's message.
  disconnect();
  return committed;
}

void PostgresRadiusDatabase::rollback() {
  // Callable at any point, even after a begin that failed to connect. PQexec first ends a COPY
  // that was cut short. The outcome is ignored, because closing the connection makes the server
  // discard the transaction anyway.
  if (connection_ != nullptr && PQstatus(connection_) == CONNECTION_OK) {
    PQclear(PQexec(connection_, "ROLLBACK"));
  }
  disconnect();
}

}  // namespace dialmate
