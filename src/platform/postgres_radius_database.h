// The RADIUS database on a PostgreSQL server, through libpq (see radius_database.h for the
// contract).
//
// Each change has a connection of its own, opened by begin and closed by commit or rollback, so
// that no connection waits idle between cycles for a server or a firewall to drop it. The
// connection string is libpq's: its own files (a service file, ~/.pgpass) and environment
// (PGHOST and the like) fill in what it leaves out; the program adds only a connect timeout of
// 10 seconds and its application name, which the string may override. Nothing of a user's goes
// into the text of a statement: the rows travel by COPY and the one value by a parameter.
//
// The program's record is two tables beside radcheck and radreply, created where missing:
// dialmate_users (a user's name, the digest of its rows, whether it was skipped, and the ids of
// its rows in radcheck and radreply) and dialmate_list (the digest of the whole list that the
// last change wrote). The lock is a transaction-level advisory lock of a key of its own; a
// change that waits longer than 60 seconds for it fails with the server's reason.
#ifndef DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
#define DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_

#include <string>

#include "platform/radius_database.h"

struct pg_conn;
struct pg_result;

namespace dialmate {

class PostgresRadiusDatabase : public RadiusDatabase {
 public:
  PostgresRadiusDatabase() = default;
  ~PostgresRadiusDatabase() override;
  PostgresRadiusDatabase(const PostgresRadiusDatabase&) = delete;
  PostgresRadiusDatabase& operator=(const PostgresRadiusDatabase&) = delete;

  bool begin(std::string_view connection) override;
  bool listDigest(std::optional<std::uint64_t>& digest) override;
  bool recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) override;
  bool remove(const std::vector<std::string_view>& names) override;
  bool write(const RadiusUserSource& users, std::vector<std::string>& skipped) override;
  bool setListDigest(std::uint64_t digest) override;
  bool commit() override;
  void rollback() override;
  std::string_view failure() const override { return failure_; }

 private:
  class CopyIn;

  // Runs statements without parameters; false, with the reason, unless the last one succeeded.
  bool run(const char* statements);
  // Runs one statement; on success *result holds its rows (the caller clears it).
  bool query(const char* statement, int parameters, const char* const* values,
             pg_result** result);
  // True for a result of success; otherwise notes its reason (or the connection's, for none).
  // Clears it, with whatever follows it.
  bool take(pg_result* result);
  void disconnect();

  pg_conn* connection_ = nullptr;
  std::string failure_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSTGRES_RADIUS_DATABASE_H_
