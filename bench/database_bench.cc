// The cost of keeping FreeRADIUS's SQL tables (record 10) on a private PostgreSQL cluster with
// FreeRADIUS's schema, fsync and synchronous_commit on: the first change of a list of generated
// users, each with a name of its own (the number of users the tables then hold is printed
// beside the figures), a change with nothing changed, and one with a hundredth of the passwords
// changed, then the next one, which removes the reply rows that it set aside; beside them, in
// the same run and on the same cluster, psql loading the same rows into an empty copy of the
// tables with \copy in one transaction, and again with each user's check row of its generation
// as the tables hold it; and whole cycles of the built program with and without record 10, with
// their peak memory.
//
//   database_bench [USERS [SEED]]   1,000,000 users by default; the input comes from the
//                                   repository's generator (tests/data/)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "control/database_sync.h"
#include "platform/file_system.h"
#include "platform/host_clock.h"
#include "platform/postgres_radius_database.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/database_user_list.h"
#include "users/user_list.h"

using namespace dialmate;
using namespace dialmate::bench;

namespace {

// One users pass in the FreeRADIUS form into the list, as the driver runs it; its seconds.
double pass(InProcess& program, const fs::path& input, const fs::path& output,
            DatabaseUserList* list) {
  RecordFile ipad(program.host, program.trap);
  RecordFile users(program.host, program.trap);
  TextField inputName = TextField::constant(dosNameFor(input));
  TextField outputName = TextField::constant(dosNameFor(output));
  TextField netmask = TextField::constant("255.255.255.0");
  double start = now();
  program.trap.TRAP(Handler::Output, program.info);
  ipad.OPEN(inputName);
  users.PREP(outputName);
  showSkippedRecords(program.console, writeUserList(ipad, users, netmask, program.console,
                                                    UsersFileForm::FreeRadius, nullptr, list));
  users.WEOF(Sequential);
  users.CLOSE();
  ipad.CLOSE();
  return now() - start;
}

void appendCopyField(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
  }
}

// The list's rows in COPY's text form, one file a table, and each user's check row of its
// generation in a third; the number of rows in the first two.
std::size_t writeRows(const DatabaseUserList& list, const fs::path& check, const fs::path& reply,
                      const fs::path& generations) {
  std::ofstream checkOut(check, std::ios::binary);
  std::ofstream replyOut(reply, std::ios::binary);
  std::ofstream generationOut(generations, std::ios::binary);
  std::string line;
  RadiusUser user;
  std::size_t rows = 0;
  for (std::size_t i = 0; i < list.count(); ++i) {
    list.get(i, user);
    for (std::size_t item = 0; item < user.checkItems + user.replyItems; ++item) {
      line.clear();
      appendCopyField(user.name, line);
      for (std::string_view field : {user.items[item].attribute, user.items[item].op,
                                     user.items[item].value}) {
        line += '\t';
        appendCopyField(field, line);
      }
      line += '\n';
      (item < user.checkItems ? checkOut : replyOut) << line;
      ++rows;
    }
    line.clear();
    appendCopyField(user.name, line);
    line += '\t';
    line += kGenerationAttribute;
    line += "\t:=\t1\n";
    generationOut << line;
  }
  return rows;
}

// The records with a hundredth of them given another password: each hundredth record's second
// field.
void changePasswords(const fs::path& input, const fs::path& output) {
  std::ifstream in(input, std::ios::binary);
  std::ofstream out(output, std::ios::binary);
  std::string line;
  for (long n = 0; std::getline(in, line); ++n) {
    if (n % 100 == 0) line.insert(line.find(' ') + 1, "x");
    out << line << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (!e2e::postgresInstalled() || !e2e::freeRadiusSchemaInstalled()) {
    std::fprintf(stderr, "the PostgreSQL server or FreeRADIUS's schema is not installed\n");
    return 1;
  }
  fs::path root = makeScratchRoot("database");
  if (root.empty()) return 1;
  fs::path input = root / "slip.usr";
  fs::path changed = root / "changed.usr";
  if (!generate("users", records, seed, input, 0, true)) return 1;
  changePasswords(input, changed);

  // Every commit on the disk, as a site's server has it.
  e2e::PostgresCluster cluster({{"fsync", "on"}, {"synchronous_commit", "on"}});
  e2e::setUpRadiusDatabase(cluster, "radius");
  cluster.psql("postgres", "CREATE DATABASE copied TEMPLATE radius");
  cluster.psql("postgres", "CREATE DATABASE generations TEMPLATE radius");
  cluster.psql("postgres", "CREATE DATABASE cycles TEMPLATE radius");

  // Whole cycles of the built program, run first while this process is small (a child's peak
  // memory counts the pages it shares with its parent until it starts the program): without
  // record 10; with it, the first change of a database of its own; and with nothing to change.
  const std::string programPath = programBesideBench().string();
  if (programPath.empty()) return 1;
  ChildRun cycles[3];
  for (int run = 0; run < 3; ++run) {
    // The run with nothing to change is the same site's again.
    fs::path site = root / ("site" + std::to_string(run == 2 ? 1 : run));
    fs::create_directories(site);
    std::ofstream(site / "DIALMATE.CFG", std::ios::binary)
        << dosNameFor(input) << "\r\nusers.\r\n255.255.255.0\r\nN\r\n\r\n\r\n\r\nFREERADIUS\r\n\r\n"
        << (run == 0 ? std::string() : cluster.connection("cycles", "dialmate")) << "\r\n";
    std::ofstream(site / "star", std::ios::binary) << "*";
    const char* const cycle[] = {programPath.c_str(), nullptr};
    cycles[run] = runChild(site, cycle, (site / "star").c_str(), (site / "screen").c_str());
    std::ifstream screen(site / "screen");
    std::string text((std::istreambuf_iterator<char>(screen)), {});
    if (cycles[run].status != 0 || text.find("Radius database error") != std::string::npos) {
      std::fprintf(stderr, "the cycle failed:\n%s\n", text.c_str());
      return 1;
    }
  }

  InProcess program;
  TextField connection = TextField::constant(cluster.connection("radius", "dialmate"));
  PostgresRadiusDatabase database(hostClock());
  DatabaseSync sync(connection, &database, program.console);
  sync.setSite("bench");

  double passSeconds = pass(program, input, root / "users", sync.passList());
  DatabaseUserList list;
  pass(program, input, root / "users", &list);
  std::size_t rows =
      writeRows(list, root / "check.copy", root / "reply.copy", root / "generations.copy");
  const auto copyFrom = [&root](const char* table, const char* file) {
    return " -c \"\\copy " + std::string(table) + " (username, attribute, op, value) from '" +
           (root / file).string() + "'\"";
  };
  double copySeconds = cluster.timedPsql(
      "copied", "-1" + copyFrom("radcheck", "check.copy") + copyFrom("radreply", "reply.copy"));
  // The same with the rows of the generations, as the program's tables hold them.
  double generationsSeconds = cluster.timedPsql(
      "generations", "-1" + copyFrom("radcheck", "check.copy") +
                         copyFrom("radcheck", "generations.copy") +
                         copyFrom("radreply", "reply.copy"));

  double start = now();
  sync.afterUsersPass();
  double firstSeconds = now() - start;
  double sameSeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    start = now();
    sync.afterUsersPass();
    sameSeconds = std::min(sameSeconds, now() - start);
  }
  pass(program, changed, root / "users", sync.passList());
  start = now();
  sync.afterUsersPass();
  double changeSeconds = now() - start;
  // The next one removes the reply rows that the change set aside.
  start = now();
  sync.afterUsersPass();
  double tidySeconds = now() - start;

  std::string counted = cluster.psql(
      "radius", "SELECT (SELECT count(*) FROM radcheck) + (SELECT count(*) FROM radreply)");
  // The users the tables hold, told apart by name as the servers look them up.
  const std::string stored = cluster.psql("radius", "SELECT count(DISTINCT username) FROM radcheck");
  std::printf("%10s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", "users", "stored",
              "rows", "pass s", "\\copy s", "first s", "first/cp", "same s", "same/cp", "1% s",
              "1%/cp");
  std::printf("%10zu %10lu %10zu %10.3f %10.3f %10.3f %10.2f %10.4f %10.4f %10.3f %10.2f\n",
              list.count(), std::stoul(stored), rows, passSeconds, copySeconds, firstSeconds,
              firstSeconds / copySeconds, sameSeconds, sameSeconds / copySeconds, changeSeconds,
              changeSeconds / copySeconds);
  std::printf("\\copy with each user's row of its generation too: %.3f s; the first change %.2f"
              " times that\n",
              generationsSeconds, firstSeconds / generationsSeconds);
  std::printf("the cycle after the 1%% change, which removes the reply rows it set aside: %.3f s\n",
              tidySeconds);
  std::printf("whole cycles: without record 10 %.3f s, %ld KiB; the first change %.3f s, %ld KiB;"
              " nothing to change %.3f s, %ld KiB\n",
              cycles[0].seconds, cycles[0].maxRssKiB, cycles[1].seconds, cycles[1].maxRssKiB,
              cycles[2].seconds, cycles[2].maxRssKiB);
  // Each user's rows and the check row of its generation.
  if (std::stoul(counted) != rows + list.count()) {
    std::fprintf(stderr, "the tables hold %s rows, not %zu\n", counted.c_str(),
                 rows + list.count());
    return 1;
  }
  std::string shown = program.terminal.screen();
  if (shown.find("Radius database error") != std::string::npos) {
    std::fprintf(stderr, "%s\n", shown.c_str());
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
