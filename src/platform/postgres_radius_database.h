// The RADIUS database on a PostgreSQL server, through libpq (see radius_database.h for the
// contract).
//
// Each change has a session of its own (postgres_session.h, which says the deadlines), opened
// by begin and closed by commit or rollback, so that no connection waits idle between cycles
// for a server or a firewall to drop it. Nothing of a user's goes into the text of a statement:
// the rows travel by COPY and the one value by a parameter.
//
// The program's record is two tables beside radcheck and radreply, created where missing:
// dialmate_users (a user's name, the digest of its rows, whether it was skipped, and the ids of
// its rows in radcheck and radreply) and dialmate_list (the digest of the whole list that the
// last change wrote). The lock is a transaction-level advisory lock of a key of its own, tried
// until lock_timeout has passed; a change that does not get it fails with a reason that names
// the server process that holds it.
#ifndef DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_

#include "platform/clock.h"
#include "platform/postgres_session.h"
#include "platform/radius_database.h"

namespace dialmate {

class PostgresRadiusDatabase : public RadiusDatabase {
 public:
  // The deadlines are measured on the clock, which must outlive the database.
  explicit PostgresRadiusDatabase(Clock& clock) : session_(clock) {}
  PostgresRadiusDatabase(const PostgresRadiusDatabase&) = delete;
  PostgresRadiusDatabase& operator=(const PostgresRadiusDatabase&) = delete;

  bool begin(std::string_view connection, Waiter& waiter) override;
  bool listDigest(std::optional<std::uint64_t>& digest) override;
  bool recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<std::string>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return session_.failure(); }

 private:
  PostgresSession session_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
