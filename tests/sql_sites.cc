/*
 * Runs FreeRADIUS servers against one shared PostgreSQL cluster and reads back what its database
 * holds. The constructor prepares the database before a server can be started on it. Each start
 * appends to three parallel vectors, and the index it returns picks the same server's entry when a
 * test asks for logins or its port.
 */
#include "tests/sql_sites.h"

#include "tests/harness.h"

namespace dialmate::e2e {

namespace fs = std::filesystem;

std::string sqlSitesMissing() {
  // The first unmet need gives the reason, so a later one shows only once the earlier are met.
  if (!freeRadiusInstalled() || !fs::exists("/usr/lib/freeradius/rlm_sql_postgresql.so")) {
    return "freeradius, its PostgreSQL module and radclient are not installed";
  }
  if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
    return "the PostgreSQL server or FreeRADIUS's schema is not installed";
  }
  if (!fs::exists(programPath())) return "the program is not built";
  return {};
}

SqlSites::SqlSites()
    : cluster_(std::make_unique<PostgresCluster>(
          kTestClusterSettings)) {
  setUpRadiusDatabase(*cluster_, "radius");
}

int SqlSites::startServer(const fs::path& dir, bool programQueries) {
  fs::create_directories(dir);
  RadiusSqlSettings sql{cluster_->socketDirectory().string(), 5432, "radius", "radpass",
                        "radius"};
  sql.programQueries = programQueries;
  // The server is built from this object by reference; the unique_ptr keeps its address fixed as
  // the vector grows.
  configurations_.push_back(std::make_unique<RadiusConfiguration>(
      dir, RadiusSiteFiles{.users = dir / "users", .detail = {}, .sql = sql}));
  directories_.push_back(dir);
  servers_.push_back(std::make_unique<RunningRadius>(*configurations_.back(), dir / "server.log"));
  // The first server gets 0, the second 1.
  return static_cast<int>(servers_.size()) - 1;
}

std::vector<Answer> SqlSites::ask(int server, const Logins& logins) {
  return authenticate(directories_[static_cast<std::size_t>(server)], authPort(server), logins);
}

std::string SqlSites::snapshot() {
  // A reply row is hidden when its id lies in a range whose generation differs from the user's
  // Tmp-String-9 check value, a missing one counting as ''. With check value 6, generation 7 and
  // old_generation 6, rows in reply_ids drop out and those only in old_reply_ids stay. Ids set the
  // order but are not printed.
  return cluster_->psql(
      "radius",
      "SELECT 'c', username, attribute, op, value FROM radcheck"
      " WHERE attribute <> 'Tmp-String-9' ORDER BY username, id;"
      "SELECT 'r', r.username, r.attribute, r.op, r.value FROM radreply r"
      " LEFT JOIN radcheck g ON g.username = r.username AND g.attribute = 'Tmp-String-9'"
      " WHERE NOT EXISTS (SELECT 1 FROM dialmate_users u WHERE u.username = r.username"
      "  AND ((r.id <@ u.reply_ids AND u.generation <> coalesce(g.value, ''))"
      "  OR (r.id <@ u.old_reply_ids AND u.old_generation <> coalesce(g.value, ''))))"
      " ORDER BY r.username, r.id;"
      "SELECT 'u', username, site, digest FROM dialmate_users WHERE digest IS NOT NULL"
      " ORDER BY username;"
      "SELECT 's', site, username, holder FROM dialmate_skipped ORDER BY site, username;"
      "SELECT 'l', site, list_digest FROM dialmate_sites ORDER BY site");
}

}  // namespace dialmate::e2e
