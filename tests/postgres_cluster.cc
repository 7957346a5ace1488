/*
 * Builds and runs a throwaway database server by starting PostgreSQL's own programs as child
 * processes and judging each by its exit status. Both constructors make the directory, fill its
 * data subdirectory (with initdb, or with a copy of a running primary) and end in start(). The
 * server's programs run under the unprivileged account, while psql keeps the caller's. The one
 * directory holds the data, the socket, the server log and the SQL handed to psql, so removing it
 * removes everything. running_ tells the destructor whether a server still has to be stopped
 * first.
 */
#include "tests/postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/harness.h"

namespace dialmate::e2e {

namespace fs = std::filesystem;

namespace {

// Debian keeps the server's programs in a directory of their major version.
fs::path serverPrograms() {
  fs::path best;
  std::error_code error;
  // With the error code, a missing directory gives an empty loop instead of an exception, and best
  // stays empty, which callers read as not installed.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    fs::path bin = entry.path() / "bin";
    // Versions are compared as numbers: as text, "9" would beat "15". best ends in "bin", so its
    // version is the name of its parent directory.
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && fs::exists(bin / "psql") &&
        (best.empty() || std::stoi(entry.path().filename().string()) >
                             std::stoi(best.parent_path().filename().string()))) {
      best = bin;
    }
  }
  return best;
}

// status is the exit code, or -1 when a signal ended the program; output mixes standard output and
// standard error.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs a program with standard input from a file (or /dev/null) and its output gathered: as
// nobody when this process is root, since the server refuses to run as root.
Outcome runProgram(const std::vector<std::string>& arguments, bool unprivileged,
                   const std::string& input = "/dev/null") {
  int pipeFds[2];
  // Close-on-exec drops the original descriptors in the started program; the copies that dup2
  // makes on 1 and 2 lack the flag and stay open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw HarnessError("pipe");
  pid_t pid = fork();
  if (pid < 0) throw HarnessError("fork");
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    // The child leaves by _exit, so it neither flushes stdio buffers copied from the parent nor
    // runs its exit handlers. 126 means no input, 125 no change of account, 127 no exec.
    if (in < 0) _exit(126);
    dup2(in, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    if (unprivileged && geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      // The groups go first and the user last, because after setuid the process no longer has the
      // right to change its groups.
      if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0) {
        _exit(125);
      }
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must give up its write end, or the read loop below would never see the end of the
  // output.
  close(pipeFds[1]);
  Outcome outcome;
  char buffer[65536];
  ssize_t n;
  // Reading to the end comes before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Leaves a space at the end, so callers append "failed:" directly.
std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + " ";
  return text;
}

}  // namespace

bool postgresInstalled() { return !serverPrograms().empty(); }

void PostgresCluster::makeDirectory() {
  std::string pattern = "/tmp/dialmate-pg-XXXXXX";
  // mkdtemp replaces the X's in place and makes a directory only its owner can enter, hence the
  // chown below when the server runs as nobody.
  if (mkdtemp(pattern.data()) == nullptr) throw HarnessError("mkdtemp failed");
  directory_ = pattern;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw HarnessError("cannot give " + directory_.string() + " to nobody");
    }
  }
}

// The primary must be running, and is used only during construction. settings_ stays empty, so
// options given to the primary on its command line are not passed on.
PostgresCluster::PostgresCluster(StandbyOf standby) {
  const fs::path bin = serverPrograms();
  makeDirectory();
  std::vector<std::string> backup = {(bin / "pg_basebackup").string(),
                                     "-D", (directory_ / "data").string(), "-R",
                                     "-h", standby.primary.socketDirectory().string(),
                                     "-U", "postgres", "--checkpoint=fast", "--no-sync"};
  Outcome made = runProgram(backup, true);
  if (made.status != 0) throw HarnessError(describe(backup) + "failed:\n" + made.output);
  start();
}

PostgresCluster::PostgresCluster(const std::map<std::string, std::string>& settings)
    : settings_(settings) {
  const fs::path bin = serverPrograms();
  if (bin.empty()) throw HarnessError("no PostgreSQL server programs in /usr/lib/postgresql");
  makeDirectory();
  std::vector<std::string> initdb = {(bin / "initdb").string(),
                                     "-D", (directory_ / "data").string(),
                                     "-A", "trust", "-U", "postgres", "-E", "UTF8",
                                     "--locale=C", "--no-sync"};
  Outcome made = runProgram(initdb, true);
  if (made.status != 0) throw HarnessError(describe(initdb) + "failed:\n" + made.output);
  start();
}

PostgresCluster::~PostgresCluster() {
  if (running_) {
    // An immediate stop skips the orderly shutdown, which is pointless for data about to be
    // deleted.
    runProgram({(serverPrograms() / "pg_ctl").string(), "-D", (directory_ / "data").string(),
                "-m", "immediate", "-w", "stop"},
               true);
  }
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

// With fsync=off and shared_buffers=16MB the text ends in " -c fsync=off -c shared_buffers=16MB".
// Values are not quoted, so they must hold no spaces or shell characters.
std::string PostgresCluster::postgresOptions() const {
  std::string options = "-k " + directory_.string() + " -c listen_addresses=''";
  for (const auto& [name, value] : settings_) options += " -c " + name + "=" + value;
  return options;
}

void PostgresCluster::start() {
  // -w returns only once the server accepts connections, or fails after 60 seconds. -l also
  // matters to runProgram: a server that kept the pipe as its output would hold the read loop
  // open.
  std::vector<std::string> start = {(serverPrograms() / "pg_ctl").string(),
                                    "-D", (directory_ / "data").string(),
                                    "-l", (directory_ / "server.log").string(),
                                    "-o", postgresOptions(), "-w", "-t", "60", "start"};
  Outcome started = runProgram(start, true);
  if (started.status != 0) {
    std::string log;
    std::ifstream in(directory_ / "server.log");
    // Reads the whole log at once, as the text holds no NUL to stop at.
    std::getline(in, log, '\0');
    throw HarnessError(describe(start) + "failed:\n" + started.output + log);
  }
  running_ = true;
}

void PostgresCluster::stop() {
  // A fast stop ends open sessions but shuts down in order, so start() can bring the same data up
  // again.
  std::vector<std::string> stop = {(serverPrograms() / "pg_ctl").string(), "-D",
                                   (directory_ / "data").string(), "-m", "fast", "-w", "stop"};
  Outcome stopped = runProgram(stop, true);
  if (stopped.status != 0) throw HarnessError(describe(stop) + "failed:\n" + stopped.output);
  running_ = false;
}

std::string PostgresCluster::connection(const std::string& database,
                                        const std::string& role) const {
  return "host=" + directory_.string() + " dbname=" + database + " user=" + role;
}

// ON_ERROR_STOP turns a failed statement into a nonzero exit status, and -X keeps the user's
// psqlrc from altering the output.
std::string PostgresCluster::psqlFile(const std::string& database, const fs::path& file) const {
  std::vector<std::string> psql = {(serverPrograms() / "psql").string(), "-X", "-q", "-At",
                                   "-v", "ON_ERROR_STOP=1", "-d", connection(database),
                                   "-f", file.string()};
  Outcome ran = runProgram(psql, false);
  if (ran.status != 0) throw HarnessError(describe(psql) + "failed:\n" + ran.output);
  return ran.output;
}

// Calls on one cluster must not overlap, since they share one file name.
std::string PostgresCluster::psql(const std::string& database, const std::string& sql) const {
  fs::path file = directory_ / "statements.sql";
  // The temporary stream closes at the end of this statement, so the file is complete before psql
  // opens it. Notices are silenced because standard error is part of the returned text.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "SET client_min_messages = warning;\n" << sql;
  std::string output = psqlFile(database, file);
  fs::remove(file);
  return output;
}

double PostgresCluster::timedPsql(const std::string& database, const std::string& arguments) const {
  // The shell splits arguments, so they may hold quotes and redirections; exec makes the exit
  // status psql's own. The time includes starting psql and connecting.
  std::vector<std::string> psql = {"/bin/sh", "-c",
                                   "exec '" + (serverPrograms() / "psql").string() +
                                       "' -X -q -v ON_ERROR_STOP=1 -d '" + connection(database) +
                                       "' " + arguments};
  auto start = std::chrono::steady_clock::now();
  Outcome ran = runProgram(psql, false);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ran.status != 0) throw HarnessError(describe(psql) + "failed:\n" + ran.output);
  return seconds;
}

}  // namespace dialmate::e2e
