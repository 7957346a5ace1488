// The cost of billing the accounting database (record 11): sessions in FreeRADIUS's radacct on
// a private PostgreSQL cluster with FreeRADIUS's schema, fsync and synchronous_commit on, billed
// by one whole cycle of the built program (record 5 empty) into an empty billing log; beside it,
// in the same run and on the same cluster, psql writing the same rows into a file with \copy
// (SELECT ...) TO and the file put on the disk (fdatasync). The cycle runs at a tenth of the
// sessions and at all of them, with its peak memory: memory that stays flat in the number of
// sessions.
//
//   radacct_bench [SESSIONS]   1,000,000 sessions by default
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"

using namespace dialmate;
using namespace dialmate::bench;

namespace {

// Sessions first to last as the servers' sql module writes them: one a second up to now, 5 to
// 125 minutes long, those of the last two hours still under way when their stop is yet to come.
void insertSessions(const e2e::PostgresCluster& cluster, long first, long last, long all) {
  cluster.psql(
      "radius",
      "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid,"
      " nasporttype, acctstarttime, acctupdatetime, acctstoptime, acctsessiontime,"
      " acctinputoctets, acctoutputoctets, calledstationid, callingstationid,"
      " acctterminatecause, servicetype, framedprotocol, framedipaddress)"
      " SELECT to_hex(i), md5(i::text), 'user' || i % 20000, ('10.0.' || i % 4 || '.1')::inet,"
      "  (i % 48 + 1)::text, 'Async', s, s, CASE WHEN e < now() THEN e END,"
      "  CASE WHEN e < now() THEN (5 + i % 121) * 60 END, i * 37, i * 91, '5551000',"
      "  '555' || i % 10000, CASE WHEN e < now() THEN 'User-Request' END, 'Framed-User', 'PPP',"
      "  ('10.' || i / 65536 % 256 || '.' || i / 256 % 256 || '.' || i % 256)::inet"
      " FROM generate_series(" + std::to_string(first) + ", " + std::to_string(last) +
      ") i, LATERAL (SELECT now() - " + std::to_string(all) + " * interval '1 second' + i *"
      " interval '1 second' AS s) t, LATERAL (SELECT s + (5 + i % 121) * interval '1 minute'"
      " AS e) u");
}

// One cycle of the program in a site of its own that bills the database.
bool cycle(const fs::path& site, const std::string& connection, ChildRun& run) {
  fs::create_directories(site);
  std::ofstream(site / "slip.usr", std::ios::binary) << "jsmith secret DYNAMIC 600 3600 PPP\r\n";
  std::ofstream(site / "billing.txt", std::ios::binary);
  std::ofstream(site / "DIALMATE.CFG", std::ios::binary)
      << "SLIP.USR\r\nUSERS.\r\n255.255.255.0\r\nY\r\n\r\nBILLING.TXT\r\nSL\r\n\r\n\r\n\r\n"
      << connection << "\r\n";
  std::ofstream(site / "star", std::ios::binary) << "*";
  const std::string programPath = programBesideBench().string();
  if (programPath.empty()) return false;
  const char* const argv[] = {programPath.c_str(), nullptr};
  run = runChild(site, argv, (site / "star").c_str(), (site / "screen").c_str());
  std::ifstream screen(site / "screen");
  const std::string text((std::istreambuf_iterator<char>(screen)), {});
  if (run.status != 0 || text.find("Radius accounting database error") != std::string::npos) {
    std::fprintf(stderr, "the cycle failed:\n%s\n", text.c_str());
    return false;
  }
  return true;
}

std::size_t linesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const long sessions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
  if (!e2e::postgresInstalled() || !e2e::freeRadiusSchemaInstalled()) {
    std::fprintf(stderr, "the PostgreSQL server or FreeRADIUS's schema is not installed\n");
    return 1;
  }
  fs::path root = makeScratchRoot("radacct");
  if (root.empty()) return 1;
  // Every commit on the disk, as a site's server has it.
  e2e::PostgresCluster cluster({{"fsync", "on"}, {"synchronous_commit", "on"}});
  e2e::setUpRadiusDatabase(cluster, "radius");
  const long tenth = sessions / 10;
  insertSessions(cluster, 1, tenth, sessions);
  cluster.psql("radius", "VACUUM ANALYZE radacct");

  // The tenth first, then the rest added and all of them billed by a site of its own.
  ChildRun small;
  if (!cycle(root / "small", cluster.connection("radius", "dialmate"), small)) return 1;
  cluster.psql("radius", "DROP TABLE dialmate_takes, dialmate_open, dialmate_accounting CASCADE");
  insertSessions(cluster, tenth + 1, sessions, sessions);
  cluster.psql("radius", "VACUUM ANALYZE radacct");

  // psql's \copy of what a line needs of each session, in the order of the start times, into
  // a file put on the disk.
  const fs::path copied = root / "copied.txt";
  double copySeconds = cluster.timedPsql(
      "radius", "-c \"\\copy (SELECT radacctid, username, nasportid, acctstarttime, acctstoptime,"
                " host(framedipaddress) FROM radacct ORDER BY acctstarttime, radacctid) TO '" +
                    copied.string() + "'\"");
  double start = now();
  const int fd = open(copied.c_str(), O_RDONLY);
  if (fd < 0 || fdatasync(fd) != 0) return 1;
  close(fd);
  copySeconds += now() - start;

  ChildRun all;
  if (!cycle(root / "all", cluster.connection("radius", "dialmate"), all)) return 1;
  const std::size_t lines = linesOf(root / "all" / "billing.txt");
  const std::size_t expected = static_cast<std::size_t>(
      sessions + std::stol(cluster.psql("radius", "SELECT count(acctstoptime) FROM radacct")));
  std::printf("%10s %10s %10s %10s %10s %12s %12s\n", "sessions", "lines", "\\copy s", "cycle s",
              "cycle/cp", "RSS KiB 10%", "RSS KiB all");
  std::printf("%10ld %10zu %10.3f %10.3f %10.2f %12ld %12ld\n", sessions, lines, copySeconds,
              all.seconds, all.seconds / copySeconds, small.maxRssKiB, all.maxRssKiB);
  std::printf("a tenth of the sessions: %.3f s\n", small.seconds);
  if (lines != expected) {
    std::fprintf(stderr, "the billing log has %zu lines, not %zu\n", lines, expected);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
