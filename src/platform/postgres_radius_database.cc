#include "platform/postgres_radius_database.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace dialmate {
namespace {

// The key of the advisory lock of the RADIUS tables; pg_locks shows it as classid 1684632425,
// objid 3844285541.
constexpr std::int64_t kTablesLock = 7235441175000458341;

// Where the program finds what a change needs, in one round trip: the server's state, the
// tables of FreeRADIUS, the state of the program's own, and the names for the messages.
constexpr const char* kExamine =
    "SELECT pg_is_in_recovery(), current_setting('transaction_read_only') = 'on',"
    " concat_ws(' and ', CASE WHEN to_regclass('radcheck') IS NULL THEN 'radcheck' END,"
    "  CASE WHEN to_regclass('radreply') IS NULL THEN 'radreply' END),"
    " CASE WHEN to_regclass('dialmate_sites') IS NOT NULL THEN"
    "   CASE WHEN to_regclass('dialmate_buckets') IS NULL THEN 'buckets'"
    "    WHEN (SELECT count(*) FROM pg_trigger WHERE tgname IN ('dialmate_edited',"
    "     'dialmate_truncated') AND tgrelid IN (to_regclass('radcheck'),"
    "     to_regclass('radreply'))) = 4 THEN 'current' ELSE 'triggers' END"
    "  WHEN to_regclass('dialmate_list') IS NOT NULL THEN 'earlier' ELSE 'missing' END,"
    " current_database(), current_user";

// The rights that a change needs, those not granted, as the README's GRANT names them: with $1
// 'f' CREATE on the schema, for the program's tables and functions; with 't' the rights on
// those tables, made already (by another role, they may be out of reach).
constexpr const char* kMissingRights =
    "WITH tables (name, n) AS (VALUES ('radcheck', 1), ('radreply', 2)),"
    " wanted (n, what, granted) AS ("
    "  SELECT 10 * r.n + t.n, t.t || ' on ' || r.name, has_table_privilege(r.name, t.t)"
    "   FROM tables r, unnest(ARRAY['SELECT', 'INSERT', 'DELETE', 'TRIGGER'])"
    "   WITH ORDINALITY t (t, n)"
    "  UNION ALL SELECT 30 + 10 * r.n + t.n, t.t || ' on sequence ' ||"
    "   coalesce(pg_get_serial_sequence(r.name, 'id'), r.name || '_id_seq'),"
    "   coalesce(has_sequence_privilege(pg_get_serial_sequence(r.name, 'id'), t.t), false)"
    "   FROM tables r, unnest(ARRAY['USAGE', 'UPDATE']) WITH ORDINALITY t (t, n)"
    "  UNION ALL SELECT 60, 'CREATE on schema ' || current_schema(),"
    "   $1::boolean OR has_schema_privilege(current_schema(), 'CREATE')"
    "  UNION ALL SELECT 100 + 10 * r.n + t.n, t.t || ' on ' || r.r, has_table_privilege(r.r, t.t)"
    "   FROM unnest(ARRAY['dialmate_sites', 'dialmate_users', 'dialmate_skipped',"
    "   'dialmate_edited', 'dialmate_buckets']) WITH ORDINALITY r (r, n),"
    "   unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE']) WITH ORDINALITY t (t, n)"
    "   WHERE $1::boolean"
    "  UNION ALL SELECT 200, 'USAGE on sequence dialmate_generation',"
    "   has_sequence_privilege('dialmate_generation', 'USAGE') WHERE $1::boolean)"
    " SELECT string_agg(what, ', ' ORDER BY n) FROM wanted WHERE NOT granted";

// The program's tables, their triggers and the functions these call. The functions name the
// tables with their schema and find nothing else through search_path: dialmate_note_edit runs
// as the program's role for whoever changes radcheck or radreply.
constexpr const char* kCreateRecord =
    "CREATE TABLE dialmate_sites ("
    " site text PRIMARY KEY,"
    " list_digest bigint);"
    "COMMENT ON TABLE dialmate_sites IS 'The sites whose users dialmate keeps in radcheck and"
    " radreply, with the digest of the user list each last wrote: see dialmate.cfg(5).';"
    "CREATE TABLE dialmate_users ("
    " username text NOT NULL,"
    " site text NOT NULL DEFAULT current_setting('dialmate.site'),"
    " digest bigint,"
    " generation text NOT NULL,"
    " check_ids int4range NOT NULL,"
    " reply_ids int4range NOT NULL,"
    " old_generation text,"
    " old_reply_ids int4range);"
    "COMMENT ON TABLE dialmate_users IS 'The user names that the sites of dialmate hold, with"
    " the ids of their rows in radcheck and radreply: see dialmate.cfg(5).';"
    "CREATE TABLE dialmate_skipped ("
    " site text NOT NULL,"
    " username text NOT NULL,"
    " holder text NOT NULL,"
    " PRIMARY KEY (site, username));"
    "COMMENT ON TABLE dialmate_skipped IS 'The users of each site of dialmate whose names"
    " another holds: see dialmate.cfg(5).';"
    "CREATE TABLE dialmate_edited ("
    " site text NOT NULL,"
    " username text NOT NULL,"
    " PRIMARY KEY (site, username));"
    "COMMENT ON TABLE dialmate_edited IS 'The users of dialmate whose rows in radcheck or"
    " radreply someone else changed, to be written again: see dialmate.cfg(5).';"
    "CREATE SEQUENCE dialmate_generation;"
    "DO $do$ BEGIN EXECUTE format($create$"
    " CREATE FUNCTION %1$I.dialmate_keep_record() RETURNS trigger LANGUAGE plpgsql"
    "  SET search_path = pg_catalog, pg_temp AS $body$"
    " BEGIN"
    "  IF coalesce(current_setting('dialmate.site', true), '') = '' THEN"
    "   RAISE EXCEPTION '%% is the record of dialmate, which only dialmate changes', TG_TABLE_NAME"
    "    USING HINT = 'Change the IPAD user file, or radcheck and radreply: see dialmate.cfg(5).';"
    "  END IF;"
    "  RETURN NULL;"
    " END $body$;"
    " CREATE FUNCTION %1$I.dialmate_note_edit() RETURNS trigger LANGUAGE plpgsql"
    "  SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$"
    " BEGIN"
    "  IF coalesce(current_setting('dialmate.site', true), '') <> '' THEN RETURN NULL; END IF;"
    "  IF TG_OP = 'TRUNCATE' THEN"
    "   INSERT INTO %1$I.dialmate_edited (site, username) SELECT site, username"
    "    FROM %1$I.dialmate_users WHERE digest IS NOT NULL ON CONFLICT DO NOTHING;"
    "  ELSIF TG_ARGV[0] = 'radcheck' THEN"
    "   INSERT INTO %1$I.dialmate_edited (site, username) SELECT site, username"
    "    FROM %1$I.dialmate_users WHERE username = OLD.username AND digest IS NOT NULL"
    "    AND OLD.id <@ check_ids ON CONFLICT DO NOTHING;"
    "  ELSE"
    "   INSERT INTO %1$I.dialmate_edited (site, username) SELECT site, username"
    "    FROM %1$I.dialmate_users WHERE username = OLD.username AND digest IS NOT NULL"
    "    AND OLD.id <@ reply_ids ON CONFLICT DO NOTHING;"
    "  END IF;"
    "  RETURN NULL;"
    " END $body$;"
    " $create$, current_schema()); END $do$;"
    "CREATE TRIGGER dialmate_keep_record BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE"
    " ON dialmate_sites FOR EACH STATEMENT EXECUTE FUNCTION dialmate_keep_record();"
    "CREATE TRIGGER dialmate_keep_record BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE"
    " ON dialmate_users FOR EACH STATEMENT EXECUTE FUNCTION dialmate_keep_record();"
    "CREATE TRIGGER dialmate_keep_record BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE"
    " ON dialmate_skipped FOR EACH STATEMENT EXECUTE FUNCTION dialmate_keep_record()";

// The digests of each site's buckets, kept by triggers on dialmate_users (made with its
// indexes, kIndexBuckets) that add the digests of the rows each statement inserts, updates or
// deletes, by exclusive or: each bucket's digest is that of the users the site holds in it.
// The bucket is a digest's low bits: digestBucket.
static_assert(kDigestBuckets == 131072, "the mask 131071 below is kDigestBuckets - 1");
constexpr const char* kCreateBuckets =
    "CREATE TABLE dialmate_buckets ("
    " site text NOT NULL DEFAULT current_setting('dialmate.site'),"
    " bucket integer NOT NULL,"
    " digest bigint NOT NULL,"
    " PRIMARY KEY (site, bucket));"
    "COMMENT ON TABLE dialmate_buckets IS 'The digests of the users that each site of dialmate"
    " holds, by the low bits of their digests: see dialmate.cfg(5).';"
    "CREATE TRIGGER dialmate_keep_record BEFORE INSERT OR UPDATE OR DELETE OR TRUNCATE"
    " ON dialmate_buckets FOR EACH STATEMENT EXECUTE FUNCTION dialmate_keep_record();"
    "DO $do$ BEGIN EXECUTE format($create$"
    " CREATE FUNCTION %1$I.dialmate_count_buckets() RETURNS trigger LANGUAGE plpgsql"
    "  SET search_path = pg_catalog, pg_temp AS $body$"
    " BEGIN"
    "  IF TG_OP = 'INSERT' THEN"
    "   INSERT INTO %1$I.dialmate_buckets AS b (site, bucket, digest)"
    "    SELECT site, (digest & 131071)::integer, bit_xor(digest) FROM new_users"
    "    WHERE digest IS NOT NULL GROUP BY 1, 2"
    "    ON CONFLICT (site, bucket) DO UPDATE SET digest = b.digest # excluded.digest;"
    "  ELSIF TG_OP = 'DELETE' THEN"
    "   INSERT INTO %1$I.dialmate_buckets AS b (site, bucket, digest)"
    "    SELECT site, (digest & 131071)::integer, bit_xor(digest) FROM old_users"
    "    WHERE digest IS NOT NULL GROUP BY 1, 2"
    "    ON CONFLICT (site, bucket) DO UPDATE SET digest = b.digest # excluded.digest;"
    "  ELSE"
    "   INSERT INTO %1$I.dialmate_buckets AS b (site, bucket, digest)"
    "    SELECT site, (digest & 131071)::integer, bit_xor(digest)"
    "    FROM (SELECT site, digest FROM old_users UNION ALL SELECT site, digest FROM new_users) c"
    "    WHERE digest IS NOT NULL GROUP BY 1, 2"
    "    ON CONFLICT (site, bucket) DO UPDATE SET digest = b.digest # excluded.digest;"
    "  END IF;"
    "  RETURN NULL;"
    " END $body$;"
    " $create$, current_schema()); END $do$";

// The digests of the buckets of the users recorded.
constexpr const char* kFillBuckets =
    "INSERT INTO dialmate_buckets (site, bucket, digest)"
    " SELECT site, (digest & 131071)::integer, bit_xor(digest) FROM dialmate_users"
    " WHERE digest IS NOT NULL GROUP BY 1, 2";

// The triggers that keep the digests of the buckets from then on.
constexpr const char* kKeepBuckets =
    "CREATE TRIGGER dialmate_buckets_inserted AFTER INSERT ON dialmate_users"
    " REFERENCING NEW TABLE AS new_users FOR EACH STATEMENT"
    " EXECUTE FUNCTION dialmate_count_buckets();"
    "CREATE TRIGGER dialmate_buckets_updated AFTER UPDATE ON dialmate_users"
    " REFERENCING OLD TABLE AS old_users NEW TABLE AS new_users FOR EACH STATEMENT"
    " EXECUTE FUNCTION dialmate_count_buckets();"
    "CREATE TRIGGER dialmate_buckets_deleted AFTER DELETE ON dialmate_users"
    " REFERENCING OLD TABLE AS old_users FOR EACH STATEMENT"
    " EXECUTE FUNCTION dialmate_count_buckets()";

// The site's users in the buckets of dialmate_differing (a read of the whole record, which
// costs less than a look by index for each of the tens of thousands of buckets of a change).
constexpr const char* kRecordedInBuckets =
    "COPY (SELECT u.username, u.digest FROM dialmate_differing d"
    " JOIN dialmate_users u ON (u.digest & 131071) = d.bucket"
    " WHERE u.digest IS NOT NULL AND u.site = (SELECT current_setting('dialmate.site')))"
    " TO STDOUT";

// The indexes of dialmate_users, made once its first rows are in: an index built over the rows
// at once costs a fraction of one that takes them one at a time.
constexpr const char* kIndexUsers =
    "ALTER TABLE dialmate_users ADD PRIMARY KEY (username);"
    "CREATE INDEX dialmate_users_set_aside ON dialmate_users (site)"
    " WHERE old_reply_ids IS NOT NULL";

// The triggers on FreeRADIUS's tables, each made where it is missing (a table loaded again from
// FreeRADIUS's schema has none).
constexpr const char* kCreateTriggers =
    "DO $do$ DECLARE t text; BEGIN"
    " FOREACH t IN ARRAY ARRAY['radcheck', 'radreply'] LOOP"
    "  IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'dialmate_edited'"
    "    AND tgrelid = to_regclass(t)) THEN"
    "   EXECUTE format('CREATE TRIGGER dialmate_edited AFTER UPDATE OR DELETE ON %I FOR EACH ROW"
    "    WHEN (coalesce(current_setting(''dialmate.site'', true), '''') = '''')"
    "    EXECUTE FUNCTION dialmate_note_edit(%L)', t, t);"
    "  END IF;"
    "  IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'dialmate_truncated'"
    "    AND tgrelid = to_regclass(t)) THEN"
    "   EXECUTE format('CREATE TRIGGER dialmate_truncated AFTER TRUNCATE ON %I"
    "    FOR EACH STATEMENT EXECUTE FUNCTION dialmate_note_edit(%L)', t, t);"
    "  END IF;"
    " END LOOP; END $do$";

// The tables of the program's earlier version (one site, arrays of ids) into the current ones,
// for this site. Its rows carry no generation: their reply rows are those of the generation ''
// that their logins ask for. Every digest of theirs is of an earlier form of the rows, so the
// site's next change writes every user again.
constexpr const char* kBringUpToDate =
    "ALTER TABLE dialmate_users RENAME TO dialmate_users_1;"
    "ALTER INDEX IF EXISTS dialmate_users_pkey RENAME TO dialmate_users_1_pkey;"
    "ALTER INDEX IF EXISTS dialmate_users_skipped RENAME TO dialmate_users_1_skipped;";
constexpr const char* kTakeEarlier =
    "INSERT INTO dialmate_users (username, digest, generation, check_ids, reply_ids)"
    " SELECT username, digest, '',"
    "  CASE WHEN cardinality(check_ids) = 0 THEN 'empty' ELSE (SELECT int4range(min(i)::integer,"
    "   max(i)::integer, '[]') FROM unnest(check_ids) i) END,"
    "  CASE WHEN cardinality(reply_ids) = 0 THEN 'empty' ELSE (SELECT int4range(min(i)::integer,"
    "   max(i)::integer, '[]') FROM unnest(reply_ids) i) END"
    " FROM dialmate_users_1 WHERE NOT skipped;"
    "INSERT INTO dialmate_skipped (site, username, holder)"
    " SELECT current_setting('dialmate.site'), username, '' FROM dialmate_users_1 WHERE skipped;"
    "DROP TABLE dialmate_users_1, dialmate_list";

// The reply rows that the site's last change set aside go, and so do the users it removed. The
// rows are looked up by their ids, in radreply's primary key: given the ranges, the server,
// which cannot tell how few ids a range holds, would rather read the whole of radreply.
constexpr const char* kTidy =
    "DELETE FROM radreply r USING dialmate_users u"
    " WHERE r.id = ANY (ARRAY(SELECT generate_series(lower(old_reply_ids),"
    "   upper(old_reply_ids) - 1) FROM dialmate_users"
    "   WHERE site = current_setting('dialmate.site') AND old_reply_ids IS NOT NULL))"
    " AND u.username = r.username AND u.site = current_setting('dialmate.site')"
    " AND u.old_reply_ids IS NOT NULL AND r.id <@ u.old_reply_ids;"
    "DELETE FROM dialmate_users WHERE site = current_setting('dialmate.site')"
    " AND old_reply_ids IS NOT NULL AND digest IS NULL;"
    "UPDATE dialmate_users SET old_generation = NULL, old_reply_ids = NULL"
    " WHERE site = current_setting('dialmate.site') AND old_reply_ids IS NOT NULL";

// The removed users' check rows go (only while they still bear the name); their reply rows are
// set aside with their generation.
constexpr const char* kRemove =
    "ANALYZE dialmate_gone;"
    "DELETE FROM radcheck r USING dialmate_users u, dialmate_gone g"
    " WHERE u.username = g.username AND u.site = current_setting('dialmate.site')"
    " AND u.digest IS NOT NULL AND r.username = u.username AND r.id <@ u.check_ids;"
    "UPDATE dialmate_users u SET digest = NULL, check_ids = 'empty', reply_ids = 'empty',"
    " old_generation = u.generation, old_reply_ids = u.reply_ids FROM dialmate_gone g"
    " WHERE u.username = g.username AND u.site = current_setting('dialmate.site')"
    " AND u.digest IS NOT NULL";

// Which of the new users' names are another's: another site's, or, where no site holds the
// name, of rows in radcheck or radreply; they become the site's skipped users.
constexpr const char* kFindTaken =
    "ANALYZE dialmate_new;"
    "CREATE TEMP TABLE dialmate_taken ON COMMIT DROP AS"
    " SELECT n.username, u.site AS holder FROM dialmate_new n"
    "  JOIN dialmate_users u ON u.username = n.username"
    "  WHERE u.site <> current_setting('dialmate.site')"
    " UNION ALL SELECT f.username, '' FROM (SELECT n.username FROM dialmate_new n"
    "  WHERE NOT EXISTS (SELECT 1 FROM dialmate_users u WHERE u.username = n.username)"
    "  OFFSET 0) f"  // the names that no site holds first: most are the site's own
    "  WHERE EXISTS (SELECT 1 FROM radcheck r WHERE r.username = f.username)"
    "   OR EXISTS (SELECT 1 FROM radreply r WHERE r.username = f.username);"
    "DELETE FROM dialmate_skipped WHERE site = current_setting('dialmate.site');"
    "INSERT INTO dialmate_skipped (site, username, holder)"
    " SELECT current_setting('dialmate.site'), username, holder FROM dialmate_taken";

// Of the new users, those the site holds still (removed in this change, or by the change
// before), and those it records: none may be.
constexpr const char* kCountHeld =
    "SELECT count(*) FILTER (WHERE u.digest IS NULL), count(*) FILTER (WHERE u.digest IS NOT NULL)"
    " FROM dialmate_new n JOIN dialmate_users u USING (username)"
    " WHERE u.site = current_setting('dialmate.site')";

// A block of ids of a table's sequence: the last one, of $1 taken after the sequence's value.
constexpr const char* kTakeCheckIds =
    "SELECT setval(s, nextval(s) + $1::bigint - 1) FROM pg_get_serial_sequence('radcheck', 'id') s";
constexpr const char* kTakeReplyIds =
    "SELECT setval(s, nextval(s) + $1::bigint - 1) FROM pg_get_serial_sequence('radreply', 'id') s";

// The records of users the site held already, written over; and of the others, added.
constexpr const char* kRecordHeld =
    "UPDATE dialmate_users u SET digest = w.digest, generation = w.generation,"
    " check_ids = w.check_ids, reply_ids = w.reply_ids"
    " FROM dialmate_written w WHERE u.username = w.username;"
    "INSERT INTO dialmate_users (username, digest, generation, check_ids, reply_ids)"
    " SELECT w.username, w.digest, w.generation, w.check_ids, w.reply_ids"
    " FROM dialmate_written w WHERE NOT EXISTS"
    " (SELECT 1 FROM dialmate_users u WHERE u.username = w.username)";

void appendNumber(std::int64_t number, std::string& out) {
  // The longest 64-bit value, -9223372036854775808, has 20 characters, so to_chars cannot run out
  // of room and its error code needs no check.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

std::int64_t numberOf(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// An int4range of count ids from first, as COPY's text form has it.
void appendRange(std::int64_t first, std::size_t count, std::string& out) {
  if (count == 0) {
    out += "empty";
    return;
  }
  out += '[';
  appendNumber(first, out);
  out += ',';
  appendNumber(first + static_cast<std::int64_t>(count), out);
  out += ')';
}

}  // namespace

std::int64_t siteLockKey(std::string_view site) {
  // FNV-1a over a prefix of its own and the name: the same key for the name on every host.
  std::uint64_t hash = 14695981039346656037u;
  const std::string named = "dialmate site\n" + std::string(site);
  for (char c : named) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return static_cast<std::int64_t>(hash);
}

bool PostgresRadiusDatabase::examineSession(Record& record) {
  PostgresRows rows;
  if (!session_.query(kExamine, rows)) return false;
  if (rows.count() != 1) return session_.refuse("no answer to the look at the database");
  const std::string database(rows.value(0, 4));
  if (rows.value(0, 0) == "t") {
    return session_.refuse("the server at " + session_.serverName() +
                           " is a standby, which takes no changes -- name the primary in record "
                           "10, or add target_session_attrs=read-write");
  }
  if (rows.value(0, 1) == "t") {
    return session_.refuse("the database " + database + " at " + session_.serverName() +
                           " is read-only (default_transaction_read_only) and takes no changes");
  }
  if (!rows.value(0, 2).empty()) {
    return session_.refuse(
        "the database " + database + " has no table " + std::string(rows.value(0, 2)) +
        " -- load FreeRADIUS's schema into it: "
        "/etc/freeradius/3.0/mods-config/sql/main/postgresql/schema.sql");
  }
  const std::string_view state = rows.value(0, 3);
  record = state == "current"    ? Record::Current
           : state == "triggers" ? Record::WithoutTriggers
           : state == "buckets"  ? Record::WithoutBuckets
           : state == "earlier"  ? Record::Earlier
                                 : Record::Missing;
  const std::string role(rows.value(0, 5));
  PostgresRows missing;
  const bool made = record == Record::Current || record == Record::WithoutTriggers;
  if (!session_.query(kMissingRights, {made ? "t" : "f"}, missing)) {
    return false;
  }
  if (missing.count() == 1 && !missing.value(0, 0).empty()) {
    return session_.refuse("the role " + role + " lacks rights that a change needs: " +
                           std::string(missing.value(0, 0)) +
                           " -- grant them as dialmate.cfg(5) shows");
  }
  return true;
}

bool PostgresRadiusDatabase::examine(std::string_view connection, Waiter& waiter) {
  Record record;
  const bool fit = session_.open(connection, waiter) && session_.begin() && examineSession(record);
  session_.close();
  return fit;
}

bool PostgresRadiusDatabase::lockTables() {
  if (tablesLocked_) return true;
  tablesLocked_ = session_.lock(kTablesLock, "RADIUS tables") &&
                  session_.run("LOCK TABLE radcheck, radreply IN SHARE ROW EXCLUSIVE MODE");
  return tablesLocked_;
}

bool PostgresRadiusDatabase::makeRecord(Record record) {
  if (!lockTables()) return false;
  // Another program may have made them while this one waited for the lock.
  if (!examineSession(record)) return false;
  switch (record) {
    case Record::Current:
      return true;
    case Record::Missing:
      // The indexes once the first change has written its users.
      indexPending_ = true;
      return session_.run(kCreateRecord) && session_.run(kCreateBuckets) &&
             session_.run(kCreateTriggers);
    case Record::Earlier:
      return session_.run(kBringUpToDate) && session_.run(kCreateRecord) &&
             session_.run(kCreateBuckets) && session_.run(kTakeEarlier) &&
             session_.run(kIndexUsers) && session_.run(kFillBuckets) &&
             session_.run(kKeepBuckets) && session_.run(kCreateTriggers);
    case Record::WithoutBuckets:
      return session_.run(kCreateBuckets) && session_.run(kFillBuckets) &&
             session_.run(kKeepBuckets) && session_.run(kCreateTriggers);
    case Record::WithoutTriggers:
      return session_.run(kCreateTriggers);
  }
  return false;
}

bool PostgresRadiusDatabase::begin(std::string_view connection, std::string_view site,
                                   Waiter& waiter) {
  tablesLocked_ = false;
  indexPending_ = false;
  bucketsFilled_ = false;
  listDigest_.reset();
  tidied_ = false;
  const std::string siteName(site);
  PostgresRows rows;
  Record record;
  // Memory enough for the sorts of a large change, no time spent compiling its plans, and a
  // read by index costed as on the disks of today: a change of a few users looks them up in
  // the record rather than read the whole of it.
  if (!session_.open(connection, waiter) ||
      !session_.begin("SET LOCAL work_mem = '64MB'; SET LOCAL jit = off;"
                      " SET LOCAL random_page_cost = 1.1") ||
      !examineSession(record) ||
      !session_.query("SELECT set_config('dialmate.site', $1, true)", {siteName.c_str()}, rows) ||
      !session_.lock(siteLockKey(site), "change of site " + siteName) ||
      (record != Record::Current && !makeRecord(record))) {
    return false;
  }
  if (!session_.query("SELECT (SELECT list_digest FROM dialmate_sites"
                      "  WHERE site = current_setting('dialmate.site')),"
                      " (SELECT count(*) FROM dialmate_users WHERE old_reply_ids IS NOT NULL"
                      "  AND site = current_setting('dialmate.site'))",
                      rows)) {
    return false;
  }
  if (rows.count() == 1 && !rows.value(0, 0).empty()) {
    listDigest_ = static_cast<std::uint64_t>(numberOf(rows.value(0, 0)));
  }
  const std::int64_t setAside = rows.count() == 1 ? numberOf(rows.value(0, 1)) : 0;
  if (setAside > 0) {
    if (!lockTables() || !session_.run(kTidy)) return false;
    tidied_ = true;
  }
  return true;
}

bool PostgresRadiusDatabase::siteState(SiteState& state) {
  state = SiteState{};
  state.listDigest = listDigest_;
  state.tidied = tidied_;
  PostgresRows rows;
  if (!session_.query("SELECT username, holder FROM dialmate_skipped"
                      " WHERE site = current_setting('dialmate.site') ORDER BY username",
                      rows)) {
    return false;
  }
  for (int row = 0; row < rows.count(); ++row) {
    state.skipped.push_back({std::string(rows.value(row, 0)), std::string(rows.value(row, 1))});
  }
  if (!session_.query("DELETE FROM dialmate_edited WHERE site = current_setting('dialmate.site')"
                      " RETURNING username",
                      rows)) {
    return false;
  }
  for (int row = 0; row < rows.count(); ++row) state.edited.emplace_back(rows.value(row, 0));
  return true;
}

bool PostgresRadiusDatabase::recordedUsers(const RecordedUserVisitor& visitor) {
  return readRecorded("COPY (SELECT username, digest FROM dialmate_users"
                      " WHERE site = (SELECT current_setting('dialmate.site'))"
                      " AND digest IS NOT NULL) TO STDOUT",
                      visitor);
}

bool PostgresRadiusDatabase::recordedUsers(const std::vector<std::uint32_t>& buckets,
                                           const RecordedUserVisitor& visitor) {
  if (!session_.run("CREATE TEMP TABLE IF NOT EXISTS dialmate_differing (bucket integer)"
                    " ON COMMIT DROP;"
                    "TRUNCATE dialmate_differing")) {
    return false;
  }
  {
    PostgresSession::CopyIn copy(session_, "COPY dialmate_differing FROM STDIN");
    for (std::uint32_t bucket : buckets) {
      appendNumber(bucket, copy.line());
      copy.line() += '\n';
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }
  return session_.run("ANALYZE dialmate_differing") && readRecorded(kRecordedInBuckets, visitor);
}

bool PostgresRadiusDatabase::bucketDigests(std::vector<std::uint64_t>& digests) {
  digests.assign(kDigestBuckets, 0);
  PostgresSession::CopyOut copy(session_,
                                "COPY (SELECT bucket, digest FROM dialmate_buckets"
                                " WHERE site = (SELECT current_setting('dialmate.site'))"
                                " AND digest <> 0) TO STDOUT");
  for (std::string_view row; copy.next(row);) {
    const std::size_t tab = row.find('\t');
    const std::int64_t bucket = numberOf(row.substr(0, tab));
    if (bucket >= 0 && bucket < kDigestBuckets) {
      digests[static_cast<std::size_t>(bucket)] =
          static_cast<std::uint64_t>(numberOf(row.substr(tab + 1)));
    }
  }
  return !copy.failed();
}

bool PostgresRadiusDatabase::readRecorded(const char* query, const RecordedUserVisitor& visitor) {
  PostgresSession::CopyOut copy(session_, query);
  std::string name;
  for (std::string_view row; copy.next(row);) {
    const std::size_t tab = row.find('\t');
    const std::string_view field = row.substr(0, tab);
    // A name of plain characters comes as it is; one with a byte that COPY escapes is undone.
    if (field.find('\\') == std::string_view::npos) {
      name.assign(field);
    } else {
      name = copyFieldText(field);
    }
    visitor(name, static_cast<std::uint64_t>(numberOf(row.substr(tab + 1))));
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
  return copy.finish() && lockTables() && session_.run(kRemove);
}

bool PostgresRadiusDatabase::write(const RadiusUserSource& users,
                                   std::vector<SkippedUser>& skipped) {
  if (users.count() == 0) {
    return session_.run("DELETE FROM dialmate_skipped WHERE site = current_setting('dialmate.site')");
  }
  if (!session_.run("CREATE TEMP TABLE IF NOT EXISTS dialmate_new (username text)"
                    " ON COMMIT DROP;"
                    "TRUNCATE dialmate_new;"
                    "DROP TABLE IF EXISTS dialmate_taken")) {
    return false;
  }
  RadiusUser user;
  {
    PostgresSession::CopyIn copy(session_, "COPY dialmate_new FROM STDIN");
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      appendCopyField(user.name, copy.line());
      copy.line() += '\n';
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }
  PostgresRows rows;
  if (!lockTables() || !session_.run(kFindTaken) || !session_.query(kCountHeld, rows)) {
    return false;
  }
  const bool held = rows.count() == 1 && numberOf(rows.value(0, 0)) > 0;
  if (rows.count() == 1 && numberOf(rows.value(0, 1)) > 0) {
    return session_.refuse("a user to be written is recorded already");
  }
  if (!session_.query("SELECT username, holder FROM dialmate_taken ORDER BY username", rows)) {
    return false;
  }
  std::unordered_map<std::string, std::string> taken;
  for (int row = 0; row < rows.count(); ++row) {
    skipped.push_back({std::string(rows.value(row, 0)), std::string(rows.value(row, 1))});
    taken.emplace(skipped.back().name, skipped.back().holder);
  }
  const auto isTaken = [&taken](std::string_view name) {
    return !taken.empty() && taken.count(std::string(name)) != 0;
  };

  std::int64_t checkRows = 0;
  std::int64_t replyRows = 0;
  for (std::size_t i = 0; i < users.count(); ++i) {
    users.get(i, user);
    if (isTaken(user.name)) continue;
    checkRows += static_cast<std::int64_t>(user.checkItems) + 1;
    replyRows += static_cast<std::int64_t>(user.replyItems);
  }
  if (checkRows == 0) return true;
  if (!session_.query("SELECT nextval('dialmate_generation')", rows)) return false;
  const std::string generation(rows.value(0, 0));
  // The first id of each block: the last one, less the block.
  std::int64_t firstCheck = 0;
  std::int64_t firstReply = 0;
  const std::string checkCount = std::to_string(checkRows);
  if (!session_.query(kTakeCheckIds, {checkCount.c_str()}, rows)) return false;
  if (rows.count() != 1 || rows.value(0, 0).empty()) {
    return session_.refuse("radcheck.id has no sequence to take ids from");
  }
  firstCheck = numberOf(rows.value(0, 0)) - checkRows + 1;
  if (replyRows > 0) {
    const std::string replyCount = std::to_string(replyRows);
    if (!session_.query(kTakeReplyIds, {replyCount.c_str()}, rows)) return false;
    if (rows.count() != 1 || rows.value(0, 0).empty()) {
      return session_.refuse("radreply.id has no sequence to take ids from");
    }
    firstReply = numberOf(rows.value(0, 0)) - replyRows + 1;
  }

  // The rows, each table's in the order of the list, with the ids of the blocks.
  for (const bool reply : {false, true}) {
    PostgresSession::CopyIn copy(session_, reply
                                               ? "COPY radreply (id, username, attribute, op,"
                                                 " value) FROM STDIN"
                                               : "COPY radcheck (id, username, attribute, op,"
                                                 " value) FROM STDIN");
    std::int64_t id = reply ? firstReply : firstCheck;
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      if (isTaken(user.name)) continue;
      const std::size_t first = reply ? user.checkItems : 0;
      const std::size_t end = reply ? user.checkItems + user.replyItems : user.checkItems;
      std::string& line = copy.line();
      for (std::size_t item = first; item < end; ++item) {
        appendNumber(id++, line);
        line += '\t';
        appendCopyField(user.name, line);
        line += '\t';
        appendCopyField(user.items[item].attribute, line);
        line += '\t';
        appendCopyField(user.items[item].op, line);
        line += '\t';
        appendCopyField(user.items[item].value, line);
        line += '\n';
      }
      if (!reply) {
        appendNumber(id++, line);
        line += '\t';
        appendCopyField(user.name, line);
        line += '\t';
        line += kGenerationAttribute;
        line += "\t:=\t";
        line += generation;
        line += '\n';
      }
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }

  // The records, with the ranges of the ids: straight into the table when every name is new to
  // the site, as on its first change; otherwise through a table of their own.
  if (held && !session_.run("CREATE TEMP TABLE IF NOT EXISTS dialmate_written (username text,"
                            " digest bigint, generation text, check_ids int4range,"
                            " reply_ids int4range) ON COMMIT DROP;"
                            "TRUNCATE dialmate_written")) {
    return false;
  }
  // Into a record made by this change, the digests of the buckets too: those of the users
  // written, which are all it holds.
  std::vector<std::uint64_t> buckets(indexPending_ ? kDigestBuckets : 0, 0);
  {
    PostgresSession::CopyIn copy(session_, held ? "COPY dialmate_written FROM STDIN"
                                                : "COPY dialmate_users (username, digest,"
                                                  " generation, check_ids, reply_ids) FROM STDIN");
    std::int64_t checkId = firstCheck;
    std::int64_t replyId = firstReply;
    for (std::size_t i = 0; i < users.count(); ++i) {
      users.get(i, user);
      if (isTaken(user.name)) continue;
      std::string& line = copy.line();
      appendCopyField(user.name, line);
      line += '\t';
      appendNumber(static_cast<std::int64_t>(user.digest), line);
      line += '\t';
      line += generation;
      line += '\t';
      appendRange(checkId, user.checkItems + 1, line);
      line += '\t';
      appendRange(replyId, user.replyItems, line);
      line += '\n';
      checkId += static_cast<std::int64_t>(user.checkItems) + 1;
      replyId += static_cast<std::int64_t>(user.replyItems);
      if (!buckets.empty()) buckets[digestBucket(user.digest)] ^= user.digest;
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
  }
  if (!buckets.empty()) {
    PostgresSession::CopyIn copy(session_, "COPY dialmate_buckets (bucket, digest) FROM STDIN");
    for (std::uint32_t bucket = 0; bucket < kDigestBuckets; ++bucket) {
      if (buckets[bucket] == 0) continue;
      appendNumber(bucket, copy.line());
      copy.line() += '\t';
      appendNumber(static_cast<std::int64_t>(buckets[bucket]), copy.line());
      copy.line() += '\n';
      if (!copy.lineDone()) return false;
    }
    if (!copy.finish()) return false;
    bucketsFilled_ = true;
  }
  return (!held || session_.run(kRecordHeld)) && indexRecord();
}

bool PostgresRadiusDatabase::indexRecord() {
  if (!indexPending_) return true;
  indexPending_ = false;
  return session_.run(kIndexUsers) && (bucketsFilled_ || session_.run(kFillBuckets)) &&
         session_.run(kKeepBuckets);
}

bool PostgresRadiusDatabase::setListDigest(std::uint64_t digest) {
  std::string text;
  appendNumber(static_cast<std::int64_t>(digest), text);
  PostgresRows rows;
  return session_.query("INSERT INTO dialmate_sites (site, list_digest)"
                        " VALUES (current_setting('dialmate.site'), $1)"
                        " ON CONFLICT (site) DO UPDATE SET list_digest = excluded.list_digest",
                        {text.c_str()}, rows);
}

bool PostgresRadiusDatabase::commit() {
  const bool committed = indexRecord() && session_.commit();
  session_.close();
  return committed;
}

// The server ends a transaction whose connection ends; one whose statement is still under way
// is cancelled first.
void PostgresRadiusDatabase::rollback() { session_.close(); }

}  // namespace dialmate
