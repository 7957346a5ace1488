// The database that FreeRADIUS's `sql` module reads the users from (record 10 of DIALMATE.CFG):
// its tables radcheck and radreply, beside a record of the program's own of the rows it wrote.
//
// The program owns the rows that it wrote, and only those: each user it wrote is recorded with
// the digest of its rows and the ids of the rows, and rows of other origins are never changed
// or removed. A user whose name has other rows when the program comes to write it is recorded
// as skipped instead, with no rows of its own.
//
// A change is one transaction under a lock that every program of this kind takes for it: begin,
// which connects, the reads and changes, then commit, which makes all of it seen at once, or
// rollback, which leaves the tables as they were; both end the connection. Every call but
// rollback returns false on a failure (the database unreachable, a refused statement, a lost
// connection); failure() then names the host's reason, and the only call left to make is
// rollback. Every wait for the database goes through the waiter that begin is given (waiter.h),
// which must outlive the change; a wait that the waiter ends Stopped fails the call as the
// program stops, and one that runs out of time fails it with the reason. The PostgreSQL
// implementation is PostgresRadiusDatabase (postgres_radius_database.h), which says the
// deadlines; tests use MemoryRadiusDatabase.
#ifndef DIALMATE_PLATFORM_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_RADIUS_DATABASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/waiter.h"

namespace dialmate {

// One row of radcheck or radreply as the program writes it.
struct RadiusItem {
  std::string_view attribute;
  std::string_view op;
  std::string_view value;
};

// A user's rows: its check items, then its reply items, each in the order they get their ids.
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

// A user as the program's record holds it.
struct RecordedUser {
  std::string name;
  std::uint64_t digest = 0;
  bool skipped = false;  // its name had other rows: nothing of it was written
};

class RadiusDatabase {
 public:
  virtual ~RadiusDatabase() = default;

  // Connects with the libpq connection string, starts the transaction of a change and takes
  // the lock for it, waiting a while for another program that holds it; creates the program's
  // own tables where they are missing.
  virtual bool begin(std::string_view connection, Waiter& waiter) = 0;
  // The digest of the user list that the last change committed; none when none is recorded.
  virtual bool listDigest(std::optional<std::uint64_t>& digest) = 0;
  // Replaces users with the users recorded: all of them, or only the skipped ones.
  virtual bool recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) = 0;
  // Removes the rows that the program wrote for the users of these names, and their records.
  // A name that is not recorded is passed over.
  virtual bool remove(const std::vector<std::string_view>& names) = 0;
  // Writes the rows of each user, none of which may be recorded, and records it with its
  // digest; a user whose name has rows in radcheck or radreply already is recorded as skipped,
  // and its name added to skipped.
  virtual bool write(const RadiusUserSource& users, std::vector<std::string>& skipped) = 0;
  virtual bool setListDigest(std::uint64_t digest) = 0;
  // Makes the change seen; on a failure nothing of it is.
  virtual bool commit() = 0;
  // Ends the transaction without a change; never fails.
  virtual void rollback() = 0;

  // The host's reason for the last failure, one line.
  virtual std::string_view failure() const = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_RADIUS_DATABASE_H_
