#include "platform/postgres_accounting_database.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace dialmate {
namespace {

// The key of the advisory lock of the billing (a key of its own beside the users' change).
constexpr std::int64_t kBillingLock = 7235441175000458342;

constexpr const char* kCreateRecord =
    "CREATE TABLE IF NOT EXISTS dialmate_takes ("
    " take text PRIMARY KEY,"
    " taken timestamptz NOT NULL DEFAULT now(),"
    " billing_log text NOT NULL,"
    " top bigint NOT NULL,"
    " starts int8multirange NOT NULL,"
    " stops int8multirange NOT NULL);"
    "CREATE INDEX IF NOT EXISTS dialmate_takes_top ON dialmate_takes (top);"
    "COMMENT ON TABLE dialmate_takes IS 'The sessions of radacct that dialmate took to bill:"
    " by RadAcctId, those whose start and those whose stop each take billed. See"
    " dialmate.cfg(5).';"
    "CREATE TABLE IF NOT EXISTS dialmate_open (radacctid bigint PRIMARY KEY);"
    "COMMENT ON TABLE dialmate_open IS 'The sessions of radacct whose start dialmate billed but"
    " not yet their stop.';"
    "CREATE TABLE IF NOT EXISTS dialmate_accounting ("
    " one boolean PRIMARY KEY DEFAULT true CHECK (one),"
    " all_taken_to bigint NOT NULL DEFAULT 0,"
    " next_all_taken_to bigint,"
    " next_waits_for text[]);"
    "COMMENT ON TABLE dialmate_accounting IS 'Every session of radacct up to all_taken_to has"
    " had its start billed by dialmate, and its stop unless it is in dialmate_open.';"
    "INSERT INTO dialmate_accounting DEFAULT VALUES ON CONFLICT DO NOTHING;"
    "CREATE OR REPLACE VIEW dialmate_billed AS"
    " SELECT t.take, 'start'::text AS kind, id AS radacctid"
    "  FROM dialmate_takes t, unnest(t.starts) r, generate_series(lower(r), upper(r) - 1) id"
    " UNION ALL SELECT t.take, 'stop', id"
    "  FROM dialmate_takes t, unnest(t.stops) r, generate_series(lower(r), upper(r) - 1) id";

constexpr const char* kRecordThere =
    "SELECT to_regclass('dialmate_takes') IS NOT NULL AND to_regclass('dialmate_open') IS NOT NULL"
    " AND to_regclass('dialmate_accounting') IS NOT NULL"
    " AND to_regclass('dialmate_billed') IS NOT NULL";

// The take's name; the mark; whether the mark noted may take its place, which it may once the
// transactions that were under way when it was noted have ended: a row with a lower id than the
// mark's may still have been uncommitted then.
constexpr const char* kTakeStart =
    "SELECT gen_random_uuid()::text, coalesce(max(all_taken_to), 0),"
    " coalesce(bool_or(next_all_taken_to IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_locks l"
    "  WHERE l.locktype = 'virtualxid' AND l.virtualxid = ANY (next_waits_for))), false)"
    " FROM dialmate_accounting";

// The rows above the mark whose start or stop no take has, and the open ones at or below it
// that have stopped; the takes above the mark are the only ones that may hold them. A session
// that lacks something of a line brings what tells it to an operator.
std::string takeStatement(std::int64_t mark, std::size_t capacity) {
  const std::string m = std::to_string(mark);
  // Each kind's ids as one multirange, made once for the statement: a row's check is a search
  // among its ranges, never a reading of every take.
  const auto taken = [&m](const char* kind) {
    return std::string("(r.radacctid <@ (SELECT coalesce(range_agg(x), '{}')"
                       " FROM dialmate_takes t, unnest(t.") +
           kind + ") x WHERE t.top > " + m + "))";
  };
  return "COPY (WITH e AS (SELECT r.radacctid, r.acctstarttime, r.acctstoptime,"
         "   NOT " + taken("starts") + " AS start_new,"
         "   NOT " + taken("stops") + " AS stop_untaken,"
         "   r.username, r.nasportid, r.framedipaddress, r.acctuniqueid, r.nasipaddress"
         "  FROM radacct r WHERE r.radacctid > " + m +
         "  UNION ALL SELECT r.radacctid, r.acctstarttime, r.acctstoptime, false, true,"
         "   r.username, r.nasportid, r.framedipaddress, r.acctuniqueid, r.nasipaddress"
         "  FROM dialmate_open o JOIN radacct r USING (radacctid) WHERE o.radacctid <= " + m +
         "   AND r.acctstoptime IS NOT NULL)"
         " SELECT radacctid, floor(date_part('epoch', acctstarttime))::bigint,"
         "  floor(date_part('epoch', acctstoptime))::bigint, start_new,"
         "  stop_untaken AND acctstoptime IS NOT NULL, username, nasportid, host(framedipaddress),"
         "  CASE WHEN lacking THEN acctuniqueid END, CASE WHEN lacking THEN host(nasipaddress) END"
         " FROM (SELECT *, coalesce(username, '') = '' OR acctstarttime IS NULL OR nasportid IS NULL"
         "   OR framedipaddress IS NULL AS lacking FROM e"
         "  WHERE start_new OR (stop_untaken AND acctstoptime IS NOT NULL)) n"
         " ORDER BY acctstarttime, radacctid LIMIT " + std::to_string(capacity + 1) +
         ") TO STDOUT";
}

// The fields of one row of COPY's text form, at most `count`; a null as \N.
std::size_t splitFields(std::string_view row, std::string_view* fields, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t at = 0; n < count;) {
    const std::size_t tab = row.find('\t', at);
    fields[n++] = row.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return n;
}

bool isNull(std::string_view field) { return field == "\\N"; }

std::optional<std::int64_t> numberOf(std::string_view field) {
  std::int64_t value = 0;
  if (isNull(field) ||
      std::from_chars(field.data(), field.data() + field.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// A text column: its bytes, the escapes of COPY's text form undone where it has any.
std::string_view textOf(std::string_view field, std::string& held) {
  if (isNull(field)) return {};
  if (field.find('\\') == std::string_view::npos) return field;
  held = copyFieldText(field);
  return held;
}

}  // namespace

bool PostgresAccountingDatabase::begin(std::string_view connection, Waiter& waiter) {
  // The take is put on the disk at its commit, whatever the server's default; no time spent
  // compiling the plan of a large take.
  if (!session_.open(connection, waiter) ||
      !session_.begin("SET LOCAL synchronous_commit = on; SET LOCAL jit = off;"
                      " SET LOCAL work_mem = '64MB'") ||
      !session_.lock(kBillingLock, "billing")) {
    return false;
  }
  PostgresRows rows;
  if (!session_.query(kRecordThere, rows)) return false;
  return (rows.count() == 1 && rows.value(0, 0) == "t") || session_.run(kCreateRecord);
}

bool PostgresAccountingDatabase::takeRecorded(std::string_view take, bool& recorded) {
  const std::string name(take);
  PostgresRows rows;
  if (!session_.query("SELECT EXISTS (SELECT 1 FROM dialmate_takes WHERE take = $1)",
                      {name.c_str()}, rows)) {
    return false;
  }
  recorded = rows.count() == 1 && rows.value(0, 0) == "t";
  return true;
}

bool PostgresAccountingDatabase::take(std::string& take, const RowSink& sink, std::size_t& rows,
                                      bool& more) {
  rows = 0;
  more = false;
  PostgresRows start;
  if (!session_.query(kTakeStart, start)) return false;
  if (start.count() != 1) return session_.fail("no answer to the start of a take");
  take = std::string(start.value(0, 0));
  allTakenTo_ = numberOf(start.value(0, 1)).value_or(0);
  markMayMove_ = start.value(0, 2) == "t";
  PostgresSession::CopyOut copy(session_, takeStatement(allTakenTo_, kTakeCapacity).c_str());
  std::string userName, nasPortId, address, uniqueId, nasAddress;
  for (std::string_view line; copy.next(line);) {
    // One row past the capacity tells that there are more, for the next take.
    if (rows == kTakeCapacity) {
      more = true;
      continue;
    }
    std::string_view f[10];
    if (splitFields(line, f, 10) != 10) return session_.fail("a row of the take cut short");
    SessionRow row;
    row.id = numberOf(f[0]).value_or(0);
    row.start = numberOf(f[1]);
    row.stop = numberOf(f[2]);
    row.startIsNew = f[3] == "t";
    row.stopIsNew = f[4] == "t";
    row.userName = textOf(f[5], userName);
    row.nasPortId = textOf(f[6], nasPortId);
    row.address = textOf(f[7], address);
    row.uniqueId = textOf(f[8], uniqueId);
    row.nasAddress = textOf(f[9], nasAddress);
    sink(row);
    ++rows;
  }
  takeWhole_ = !more;
  return !copy.failed();
}

bool PostgresAccountingDatabase::record(std::string_view take, const std::vector<IdRun>& starts,
                                        const std::vector<IdRun>& stops,
                                        std::string_view billingLog) {
  if (!starts.empty() || !stops.empty()) {
    const std::string name(take);
    const std::string log(billingLog);
    const std::int64_t top = std::max(starts.empty() ? 0 : starts.back().last,
                                      stops.empty() ? 0 : stops.back().last);
    const std::string topText = std::to_string(top);
    // The runs go by COPY, as many as there are, and become the take's two multiranges on the
    // server.
    if (!session_.run("CREATE TEMP TABLE dialmate_runs (kind \"char\", lo bigint, hi bigint)"
                      " ON COMMIT DROP")) {
      return false;
    }
    PostgresSession::CopyIn copy(session_, "COPY dialmate_runs FROM STDIN");
    for (const auto& [kind, runs] : {std::pair{'s', &starts}, std::pair{'t', &stops}}) {
      for (const IdRun& run : *runs) {
        std::string& line = copy.line();
        line += kind;
        line += '\t';
        line += std::to_string(run.first);
        line += '\t';
        line += std::to_string(run.last + 1);
        line += '\n';
        if (!copy.lineDone()) return false;
      }
    }
    if (!copy.finish()) return false;
    PostgresRows rows;
    // The sessions whose stop the take has are no longer open; those whose start it has
    // without their stop are.
    if (!session_.query(
            "INSERT INTO dialmate_takes (take, billing_log, top, starts, stops) SELECT $1, $2, $3,"
            " coalesce((SELECT range_agg(int8range(lo, hi)) FROM dialmate_runs WHERE kind = 's'),"
            "  '{}'),"
            " coalesce((SELECT range_agg(int8range(lo, hi)) FROM dialmate_runs WHERE kind = 't'),"
            "  '{}')",
            {name.c_str(), log.c_str(), topText.c_str()}, rows) ||
        !session_.query("DELETE FROM dialmate_open WHERE radacctid <@"
                        " (SELECT stops FROM dialmate_takes WHERE take = $1)",
                        {name.c_str()}, rows) ||
        !session_.query("INSERT INTO dialmate_open SELECT generate_series(lower(r), upper(r) - 1)"
                        " FROM dialmate_takes t, unnest(t.starts - t.stops) r WHERE t.take = $1"
                        " ON CONFLICT DO NOTHING",
                        {name.c_str()}, rows)) {
      return false;
    }
  }
  // The mark moves only after a take that read every row above it, once what may have hidden a
  // row below the noted one has ended. A new one is noted in two steps: the highest id first,
  // then the transactions under way, so that every row up to it that this reading could miss
  // belongs to one of them.
  if (takeWhole_ && markMayMove_ &&
      !session_.run("UPDATE dialmate_accounting SET all_taken_to = next_all_taken_to,"
                    " next_all_taken_to = NULL, next_waits_for = NULL")) {
    return false;
  }
  return session_.run(
      "UPDATE dialmate_accounting SET next_all_taken_to ="
      " (SELECT coalesce(max(radacctid), 0) FROM radacct) WHERE next_all_taken_to IS NULL;"
      "UPDATE dialmate_accounting SET next_waits_for = ARRAY(SELECT virtualxid FROM pg_locks"
      " WHERE locktype = 'virtualxid' AND pid <> pg_backend_pid())"
      " WHERE next_waits_for IS NULL");
}

bool PostgresAccountingDatabase::commit() {
  const bool committed = session_.commit();
  session_.close();
  return committed;
}

void PostgresAccountingDatabase::rollback() { session_.close(); }

bool PostgresAccountingDatabase::checkRights(std::string_view connection, Waiter& waiter) {
  // has_table_privilege is true for any one of several rights: each is asked alone.
  static constexpr const char* kMissing =
      "SELECT concat_ws(', ',"
      " CASE WHEN current_setting('server_version_num')::int < 140000"
      "  THEN 'PostgreSQL 14 or later' END,"
      " CASE WHEN to_regclass('radacct') IS NULL THEN 'no table radacct (FreeRADIUS''s schema.sql)'"
      "  WHEN NOT has_table_privilege('radacct', 'SELECT') THEN 'SELECT on radacct' END,"
      " CASE WHEN to_regclass('dialmate_takes') IS NULL OR to_regclass('dialmate_open') IS NULL"
      "  OR to_regclass('dialmate_accounting') IS NULL OR to_regclass('dialmate_billed') IS NULL"
      "  THEN CASE WHEN NOT coalesce(has_schema_privilege(current_schema(), 'CREATE'), false)"
      "   THEN 'CREATE on schema ' || coalesce(current_schema(), '(none in search_path)') END"
      "  ELSE nullif(concat_ws(', ',"
      "   CASE WHEN NOT (has_table_privilege('dialmate_takes', 'SELECT')"
      "    AND has_table_privilege('dialmate_takes', 'INSERT'))"
      "    THEN 'SELECT, INSERT on dialmate_takes' END,"
      "   CASE WHEN NOT (has_table_privilege('dialmate_open', 'SELECT')"
      "    AND has_table_privilege('dialmate_open', 'INSERT')"
      "    AND has_table_privilege('dialmate_open', 'DELETE'))"
      "    THEN 'SELECT, INSERT, DELETE on dialmate_open' END,"
      "   CASE WHEN NOT (has_table_privilege('dialmate_accounting', 'SELECT')"
      "    AND has_table_privilege('dialmate_accounting', 'UPDATE'))"
      "    THEN 'SELECT, UPDATE on dialmate_accounting' END), '') END)";
  PostgresRows rows;
  bool ok = session_.open(connection, waiter) && session_.query(kMissing, rows);
  if (ok && rows.count() == 1 && !rows.value(0, 0).empty()) {
    ok = session_.fail("the program's role lacks " + std::string(rows.value(0, 0)));
  }
  session_.close();
  return ok;
}

}  // namespace dialmate
