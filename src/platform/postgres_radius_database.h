// The RADIUS database on a PostgreSQL server, through libpq (see radius_database.h for the
// contract, and the README's "Several RADIUS servers" for the tables as an operator sees them).
//
// Each change has a session of its own (postgres_session.h, which says the deadlines), opened
// by begin and closed by commit or rollback, so that no connection waits idle between cycles
// for a server or a firewall to drop it. Nothing of a user's goes into the text of a statement:
// the rows travel by COPY, the site's name and single values as parameters.
//
// The program's record is its own tables beside radcheck and radreply, in the schema where the
// role creates tables, made where missing (those of the earlier version, dialmate_users with
// arrays of ids and dialmate_list, are brought into them, for the site that comes first):
// - dialmate_sites: each site's name and the digest of the list that its last change wrote;
// - dialmate_users: each user name that a site holds, its site, the digest of its rows, its
//   generation and the ranges of the ids of its rows in radcheck and radreply, and the range of
//   its reply rows of the generation before with that generation, set aside until the site's
//   next change (a user removed keeps only those, and its hold on the name, until then);
// - dialmate_skipped: each site's users that its last change skipped, and who holds the names;
// - dialmate_edited: the users whose rows someone else changed or removed, noted by triggers on
//   radcheck and radreply (dialmate_edited, and dialmate_truncated for a TRUNCATE) that call
//   dialmate_note_edit(), which runs as the program's role;
// - dialmate_buckets: for each site and bucket of the users' digests (radius_database.h), the
//   exclusive or of the digests of the users it holds there, kept by statement triggers on
//   dialmate_users (dialmate_buckets_inserted, _updated, _deleted, which call
//   dialmate_count_buckets());
// - dialmate_generation: the sequence of the generations.
// The session of a change says its site in the setting dialmate.site; the triggers pass over
// the changes of such sessions, and every other session's change of dialmate_sites,
// dialmate_users and dialmate_skipped is refused (trigger dialmate_keep_record), so that the
// record is only ever the program's.
//
// A change writes a user's rows in one piece: under the lock of the RADIUS tables (below),
// which also locks radcheck and radreply against other writers (SHARE ROW EXCLUSIVE: the
// servers read on), it takes a block of ids from each table's sequence, sends the rows with
// those ids by COPY and records each user's ids as a range. Each site's changes are in turn
// under an advisory lock of the site's (siteLockKey), and every change that writes radcheck or
// radreply, or the program's tables, takes the lock of the RADIUS tables too (classid
// 1684632425, objid 3844285541 in pg_locks); each is tried until lock_timeout has passed, and a
// change that does not get one fails with a reason that names the server process that holds it.
#ifndef DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/postgres_session.h"
#include "platform/radius_database.h"

namespace dialmate {

// The key of the advisory lock of a site's changes.
std::int64_t siteLockKey(std::string_view site);

class PostgresRadiusDatabase : public RadiusDatabase {
 public:
  // The deadlines are measured on the clock, which must outlive the database.
  explicit PostgresRadiusDatabase(Clock& clock) : session_(clock) {}
  PostgresRadiusDatabase(const PostgresRadiusDatabase&) = delete;
  PostgresRadiusDatabase& operator=(const PostgresRadiusDatabase&) = delete;

  bool begin(std::string_view connection, std::string_view site, Waiter& waiter) override;
  bool siteState(SiteState& state) override;
  bool recordedUsers(const RecordedUserVisitor& visitor) override;
  bool recordedUsers(const std::vector<std::uint32_t>& buckets,
                     const RecordedUserVisitor& visitor) override;
  bool bucketDigests(std::vector<std::uint64_t>& digests) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<SkippedUser>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  bool examine(std::string_view connection, Waiter& waiter) override;
  std::string_view failure() const override { return session_.failure(); }

 private:
  // What the program's own tables are in the database.
  enum class Record { Missing, Earlier, Current, WithoutTriggers, WithoutBuckets };

  // On the open session: the server takes changes, FreeRADIUS's tables are there and the role
  // has every right a change needs; record receives the state of the program's tables.
  bool examineSession(Record& record);
  // The lock of the RADIUS tables, once a change: radcheck and radreply locked with it.
  bool lockTables();
  // Makes the program's tables current, under the lock of the RADIUS tables.
  bool makeRecord(Record record);
  // Hands the users that the COPY ... TO STDOUT query gives (name, digest) to the visitor.
  bool readRecorded(const char* query, const RecordedUserVisitor& visitor);
  // Makes the indexes of a record made by this change, once.
  bool indexRecord();

  PostgresSession session_;
  bool tablesLocked_ = false;
  bool indexPending_ = false;
  bool bucketsFilled_ = false;  // by this change's write, into a record it made
  std::optional<std::uint64_t> listDigest_;
  bool tidied_ = false;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
