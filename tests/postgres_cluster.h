// A private PostgreSQL cluster for a test or a benchmark: initdb in a new temporary directory,
// the server run by an unprivileged user (nobody, when the test runs as root) and listening on
// a Unix socket in that directory only, stopped and removed with the object.
//
// Uses nothing of the test framework, so that the benchmarks build it too. Faults of the
// setting-up throw HarnessError.
#ifndef DIALMATE_TESTS_POSTGRES_CLUSTER_H_
#define DIALMATE_TESTS_POSTGRES_CLUSTER_H_

#include <filesystem>
#include <map>
#include <string>

namespace dialmate::e2e {

// The server's programs (initdb, pg_ctl, psql) are there.
bool postgresInstalled();

// The settings of a test's cluster: nothing of it need survive a crash of the host, and many
// clusters run side by side.
inline const std::map<std::string, std::string> kTestClusterSettings = {{"fsync", "off"},
                                                                        {"shared_buffers", "16MB"}};

class PostgresCluster {
 public:
  // Settings for the server (name, value) beyond the cluster's own.
  explicit PostgresCluster(const std::map<std::string, std::string>& settings = {});
  // A standby of the running primary, as an operator makes one: pg_basebackup -R of it, started
  // on a socket of its own; it follows the primary and takes no changes.
  struct StandbyOf {
    const PostgresCluster& primary;
  };
  explicit PostgresCluster(StandbyOf standby);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // The directory of the socket: what libpq takes as host.
  const std::filesystem::path& socketDirectory() const { return directory_; }
  // A libpq connection string for the database as the role (the superuser by default).
  std::string connection(const std::string& database, const std::string& role = "postgres") const;

  // Runs SQL through psql -v ON_ERROR_STOP=1 on the database as the superuser; returns what
  // it printed, rows unaligned with "|" between the fields (-At). Throws when it fails.
  std::string psql(const std::string& database, const std::string& sql) const;
  // The same with a file of SQL, as an operator runs psql -f.
  std::string psqlFile(const std::string& database, const std::filesystem::path& file) const;
  // psql with these arguments after the connection; the time it took, in seconds.
  double timedPsql(const std::string& database, const std::string& arguments) const;

  void stop();
  void start();

 private:
  std::string postgresOptions() const;
  // A new temporary directory of the server's account.
  void makeDirectory();
  std::filesystem::path directory_;
  std::map<std::string, std::string> settings_;
  bool running_ = false;
};

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_POSTGRES_CLUSTER_H_
