#include "platform/postgres_radius_database.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace dialmate {
namespace {

// The key of the advisory lock of a change; pg_locks shows it as classid 1684632425, objid
// 3844285541.
constexpr std::int64_t kChangeLock = 7235441175000458341;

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

void appendNumber(std::int64_t number, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

bool PostgresRadiusDatabase::begin(std::string_view connection, Waiter& waiter) {
  // Memory enough for the sorts of a large change, and no time spent compiling its plans.
  if (!session_.open(connection, waiter) ||
      !session_.begin("SET LOCAL work_mem = '64MB'; SET LOCAL jit = off") ||
      !session_.lock(kChangeLock, "change")) {
    return false;
  }
  PostgresRows rows;
  if (!session_.query("SELECT to_regclass('dialmate_users') IS NOT NULL AND"
                      " to_regclass('dialmate_list') IS NOT NULL",
                      rows)) {
    return false;
  }
  return (rows.count() == 1 && rows.value(0, 0) == "t") || session_.run(kCreateRecord);
}

bool PostgresRadiusDatabase::listDigest(std::optional<std::uint64_t>& digest) {
  PostgresRows rows;
  if (!session_.query("SELECT digest FROM dialmate_list", rows)) return false;
  digest.reset();
  if (rows.count() == 1) {
    std::int64_t value = 0;
    const std::string_view text = rows.value(0, 0);
    std::from_chars(text.data(), text.data() + text.size(), value);
    digest = static_cast<std::uint64_t>(value);
  }
  return true;
}

bool PostgresRadiusDatabase::recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) {
  users.clear();
  PostgresSession::CopyOut copy(session_, skippedOnly
                                              ? "COPY (SELECT username, digest, skipped FROM"
                                                " dialmate_users WHERE skipped) TO STDOUT"
                                              : "COPY dialmate_users (username, digest, skipped)"
                                                " TO STDOUT");
  for (std::string_view row; copy.next(row);) {
    std::size_t first = row.find('\t');
    std::size_t second = row.find('\t', first + 1);
    RecordedUser user;
    user.name = copyFieldText(row.substr(0, first));
    std::int64_t digest = 0;
    std::from_chars(row.data() + first + 1, row.data() + second, digest);
    user.digest = static_cast<std::uint64_t>(digest);
    user.skipped = row.substr(second + 1) == "t";
    users.push_back(std::move(user));
  }
  return !copy.failed();
}

bool PostgresRadiusDatabase::remove(const std::vector<std::string_view>& names) {
  if (names.empty()) return true;
  if (!session_.run("CREATE TEMP TABLE IF NOT EXISTS dialmate_gone (username text)"
                    " ON COMMIT DROP;"
                    "TRUNCATE dialmate_gone")) {
    return false;
  }
  PostgresSession::CopyIn copy(session_, "COPY dialmate_gone FROM STDIN");
  for (std::string_view name : names) {
    appendCopyField(name, copy.line());
    copy.line() += '\n';
    if (!copy.lineDone()) return false;
  }
  return copy.finish() && session_.run(kRemove);
}

bool PostgresRadiusDatabase::write(const RadiusUserSource& users,
                                   std::vector<std::string>& skipped) {
  if (users.count() == 0) return true;
  if (!session_.run(
          "CREATE TEMP TABLE IF NOT EXISTS dialmate_new_users (username text, digest bigint)"
          " ON COMMIT DROP;"
          "CREATE TEMP TABLE IF NOT EXISTS dialmate_new_items (seq bigint, username text,"
          " reply boolean, attribute text, op text, value text) ON COMMIT DROP;"
          "DROP TABLE IF EXISTS dialmate_taken;"
          "TRUNCATE dialmate_new_users, dialmate_new_items")) {
    return false;
  }
  RadiusUser user;
  {
    PostgresSession::CopyIn copy(session_, "COPY dialmate_new_users FROM STDIN");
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
    PostgresSession::CopyIn copy(session_, "COPY dialmate_new_items FROM STDIN");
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
  if (!session_.run(kFindTaken) || !session_.run(kInsert)) return false;
  PostgresRows rows;
  if (!session_.query("SELECT username FROM dialmate_taken", rows)) return false;
  for (int row = 0; row < rows.count(); ++row) skipped.emplace_back(rows.value(row, 0));
  return true;
}

bool PostgresRadiusDatabase::setListDigest(std::uint64_t digest) {
  std::string text;
  appendNumber(static_cast<std::int64_t>(digest), text);
  PostgresRows rows;
  return session_.query("INSERT INTO dialmate_list (one, digest) VALUES (true, $1)"
                        " ON CONFLICT (one) DO UPDATE SET digest = excluded.digest",
                        {text.c_str()}, rows);
}

bool PostgresRadiusDatabase::commit() {
  const bool committed = session_.commit();
  session_.close();
  return committed;
}

// The server ends a transaction whose connection ends; one whose statement is still under way
// is cancelled first.
void PostgresRadiusDatabase::rollback() { session_.close(); }

}  // namespace dialmate
