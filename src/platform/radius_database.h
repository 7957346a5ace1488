// The database that FreeRADIUS's `sql` module reads the users from (record 10 of DIALMATE.CFG):
// its tables radcheck and radreply, beside a record of the program's own of the rows it wrote
// (README: "Several RADIUS servers").
//
// Sites. Several sites, each a copy of the program with its own IPAD user file, may keep their
// users in one database, each change under the name of its site. A site owns the rows that it
// wrote, and only those; a user's name belongs to whoever had it first: a site that holds it, or
// rows that no site wrote (by hand). A site's user whose name is another's is skipped: nothing of
// it is written, and the site's record says so until the name is free. No change of a site
// touches a row or a record of another site's, nor a row that no site wrote.
//
// Generations. FreeRADIUS reads a user's check items and its reply items in two statements, and
// a change may commit between them. So each user's rows carry the generation they were written
// in, as one more check row (kGenerationAttribute := the generation) that the server puts in its
// control list, and the reply query that each server is given (README) reads only the reply
// rows of that generation, beside every reply row that no site wrote. A change writes a user's
// new rows beside its old ones: the old check rows go at once, the old reply rows stay for the
// logins that read the old check rows, until the site's next change removes them.
//
// Buckets. A change finds what differs without reading every user the site holds: the users
// fall into buckets by the low bits of their digests (digestBucket), and the database keeps, for
// each bucket of each site, the exclusive or of its users' digests, which the change compares
// with its list's; only the users of the buckets that differ are read.
//
// Hand edits. A row of a site's that someone else changes or removes is noted by the database;
// the site's next change is told the user's name (SiteState::edited), to write it again.
//
// A change is one transaction under a lock of its site's: begin, which connects, the reads and
// changes, then commit, which makes all of it seen at once, or rollback, which leaves the tables
// as they were; both end the connection. Every call but rollback returns false on a failure (the
// database unreachable or unfit for the change, a refused statement, a lost connection);
// failure() then names the host's reason, and the only call left to make is rollback. Every
// wait for the database goes through the waiter that begin is given (waiter.h), which must
// outlive the change; a wait that the waiter ends Stopped fails the call as the program stops,
// and one that runs out of time fails it with the reason. The PostgreSQL implementation is
// PostgresRadiusDatabase (postgres_radius_database.h), which says the deadlines and the tables;
// tests use MemoryRadiusDatabase.
#ifndef DIALMATE_PLATFORM_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_RADIUS_DATABASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/waiter.h"

namespace dialmate {

// The check item that carries a user's generation: an attribute of the server's own that no
// packet carries, which its `sql` module puts in the control list.
inline constexpr std::string_view kGenerationAttribute = "Tmp-String-9";

// The buckets of the users' digests, and the one that a digest falls into.
inline constexpr std::uint32_t kDigestBuckets = 1u << 17;
inline constexpr std::uint32_t digestBucket(std::uint64_t digest) {
  return static_cast<std::uint32_t>(digest & (kDigestBuckets - 1));
}

// One row of radcheck or radreply as the program writes it.
struct RadiusItem {
  std::string_view attribute;
  std::string_view op;
  std::string_view value;
};

// A user's rows: its check items, then its reply items, each in the order they get their ids.
// The generation's check row is the database's, after the user's own.
struct RadiusUser {
  static constexpr std::size_t kItemCapacity = 8;

  std::string_view name;
  std::uint64_t digest = 0;  // of the rows: tells a changed user from an unchanged one
  std::size_t checkItems = 0;
  std::size_t replyItems = 0;
  std::array<RadiusItem, kItemCapacity> items{};
};

// The users a change writes, handed out one at a time: the views of one stay valid until the
// next call.
class RadiusUserSource {
 public:
  virtual ~RadiusUserSource() = default;
  virtual std::size_t count() const = 0;
  virtual void get(std::size_t index, RadiusUser& user) const = 0;
};

// A user of the site's that a change did not write, and who holds its name: the name of
// another site, or empty for rows that no site wrote.
struct SkippedUser {
  std::string name;
  std::string holder;
  bool operator==(const SkippedUser&) const = default;
};

// What the database holds of the site, as begin found it.
struct SiteState {
  // The digest of the user list that the site's last change wrote; none when none is recorded.
  std::optional<std::uint64_t> listDigest;
  // The site's users that its last change skipped.
  std::vector<SkippedUser> skipped;
  // The site's users whose rows someone else changed or removed since, by name.
  std::vector<std::string> edited;
  // begin removed the reply rows that the site's last change had set aside: the change is to
  // be committed even if nothing else changes.
  bool tidied = false;
};

class RadiusDatabase {
 public:
  // The site's users as recorded, one at a time: the name is valid during the call.
  using RecordedUserVisitor = std::function<void(std::string_view name, std::uint64_t digest)>;

  virtual ~RadiusDatabase() = default;

  // Connects with the libpq connection string, checks that the database can take a change
  // (examine), starts the transaction of the site's change and takes the site's lock, waiting a
  // while for another program that holds it; creates the program's own tables where they are
  // missing and brings those of an earlier version of the program up to date (their users then
  // become this site's); then removes the reply rows that the site's last change set aside.
  virtual bool begin(std::string_view connection, std::string_view site, Waiter& waiter) = 0;
  virtual bool siteState(SiteState& state) = 0;
  // Hands each user that the site holds to the visitor, with its digest: the users written and
  // not removed since, skipped ones apart.
  virtual bool recordedUsers(const RecordedUserVisitor& visitor) = 0;
  // The same for the users in the buckets given (ascending) alone.
  virtual bool recordedUsers(const std::vector<std::uint32_t>& buckets,
                             const RecordedUserVisitor& visitor) = 0;
  // For each bucket (kDigestBuckets of them), the exclusive or of the digests of the users
  // that the site holds in it: 0 for none.
  virtual bool bucketDigests(std::vector<std::uint64_t>& digests) = 0;
  // Sets aside the rows of the site's users of these names: their check rows go, their reply
  // rows stay until the site's next change, and so does their hold on the name; they are no
  // longer recorded (recordedUsers). A name that the site does not hold is passed over.
  virtual bool remove(const std::vector<std::string_view>& names) = 0;
  // Writes the rows of each user whose name the site holds (none of them recorded: a change
  // removes a user it writes again) or is free, under one new generation, and records it with
  // its digest; the others are skipped, in skipped with their holders, and become the site's
  // skipped users in place of the last change's.
  virtual bool write(const RadiusUserSource& users, std::vector<SkippedUser>& skipped) = 0;
  virtual bool setListDigest(std::uint64_t digest) = 0;
  // Makes the change seen; on a failure nothing of it is.
  virtual bool commit() = 0;
  // Ends the transaction without a change; never fails.
  virtual void rollback() = 0;

  // Connects and checks, without a change, that the database can take one: a server that takes
  // changes (no standby), FreeRADIUS's tables there, every right that a change needs granted to
  // the role; false with the reason, which names what is wrong, then ends the connection.
  virtual bool examine(std::string_view connection, Waiter& waiter) = 0;

  // The host's reason for the last failure, one line.
  virtual std::string_view failure() const = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_RADIUS_DATABASE_H_
