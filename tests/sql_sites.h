// What the end-to-end tests of record 10 share: a private PostgreSQL cluster with FreeRADIUS's
// schema and roles and the program's role, set up as the README shows, and stock FreeRADIUS
// servers that read it through the packaged `sql` module with the README's edits (the
// program's reply query among them, or the packaged one for a server that lacks it).
//
// Faults of the setting-up throw HarnessError.
#ifndef DIALMATE_TESTS_SQL_SITES_H_
#define DIALMATE_TESTS_SQL_SITES_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"
#include "tests/radius_users.h"

namespace dialmate::e2e {

// Why these tests cannot run here (a peer not installed, the program not built); empty when
// they can.
std::string sqlSitesMissing();

class SqlSites {
 public:
  // The cluster, fsync off, with the database radius set up.
  SqlSites();

  PostgresCluster& cluster() { return *cluster_; }
  // Record 10 of a site: the database as the program's role.
  std::string connection() const { return cluster_->connection("radius", "dialmate"); }

  // A server of its own in dir, read through the program's reply query or the packaged one;
  // its index.
  int startServer(const std::filesystem::path& dir, bool programQueries = true);
  int authPort(int server) const {
    return configurations_[static_cast<std::size_t>(server)]->authPort();
  }
  // One request per login to the server, through a file in its directory.
  std::vector<Answer> ask(int server, const Logins& logins);

  // Everything that a server's login or the next change could see, but for row ids and the
  // values of the generations: each user's check rows, the reply rows that the program's
  // reply query gives a login of those check rows, and the program's record.
  std::string snapshot();

 private:
  std::unique_ptr<PostgresCluster> cluster_;
  std::vector<std::filesystem::path> directories_;
  std::vector<std::unique_ptr<RadiusConfiguration>> configurations_;
  std::vector<std::unique_ptr<RunningRadius>> servers_;
};

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_SQL_SITES_H_
