#include "tests/radius_server.h"

#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/support/freeradius_check.h"

namespace dialmate::e2e {

namespace fs = std::filesystem;

namespace {

using testing_support::kFreeRadiusServer;
using testing_support::kPackagedFreeRadiusConfiguration;
constexpr const char* kClient = "/usr/bin/radclient";
constexpr const char* kPostgresSchema = "/etc/freeradius/3.0/mods-config/sql/main/postgresql";

}  // namespace

bool freeRadiusSchemaInstalled() {
  return fs::exists(fs::path(kPostgresSchema) / "schema.sql") &&
         fs::exists(fs::path(kPostgresSchema) / "setup.sql");
}

std::string programRoleText() {
  return "CREATE ROLE dialmate LOGIN;\n"
         "GRANT SELECT, INSERT, DELETE, TRIGGER ON radcheck, radreply TO dialmate;\n"
         "GRANT USAGE, UPDATE ON SEQUENCE radcheck_id_seq, radreply_id_seq TO dialmate;\n"
         "GRANT SELECT ON radacct TO dialmate;\n"
         "GRANT CREATE ON SCHEMA public TO dialmate;\n"
         "ALTER DEFAULT PRIVILEGES FOR ROLE dialmate GRANT SELECT ON TABLES TO radius;\n";
}

void setUpRadiusDatabase(const PostgresCluster& cluster, const std::string& database) {
  cluster.psql("postgres", "CREATE DATABASE " + database);
  cluster.psqlFile(database, fs::path(kPostgresSchema) / "schema.sql");
  cluster.psqlFile(database, fs::path(kPostgresSchema) / "setup.sql");
  cluster.psql(database, programRoleText());
}

bool freeRadiusInstalled() {
  return fs::exists(kFreeRadiusServer) && fs::exists(kClient) &&
         fs::exists(kPackagedFreeRadiusConfiguration);
}

gid_t freeradGroup() {
  const group* entry = getgrnam("freerad");
  if (entry == nullptr) throw HarnessError("the FreeRADIUS package made no group freerad");
  return entry->gr_gid;
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw HarnessError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw HarnessError("bind");
  }
  close(fd);
  return ntohs(address.sin_port);
}

void writeTextFile(const fs::path& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw HarnessError("cannot write " + path.string());
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

std::string usersModuleText(const fs::path& users) {
  return "files dialmate_users {\n"
         "    filename = " + users.string() + "\n"
         "}\n";
}

std::string detailModuleText(const fs::path& detail, bool locking) {
  return "detail dialmate_detail {\n"
         "    filename = " + detail.string() + "\n"
         "    escape_filenames = no\n"
         "    permissions = 0660\n"
         "    header = \"%t\"\n"
         "    locking = " + std::string(locking ? "yes" : "no") + "\n"
         "}\n";
}

std::string filesInstanceCommands(const fs::path& raddb, const fs::path& users) {
  return "cd " + raddb.string() + "\n"
         "cat > mods-enabled/dialmate_users <<'EOF'\n" + usersModuleText(users) + "EOF\n"
         "sed -i '/^authorize {$/,/^}$/s/^\\tfiles$/&\\n\\tdialmate_users/'"
         " sites-available/default\n";
}

std::string radclientLoginCommand(const std::string& name, const std::string& password,
                                  const std::string& server) {
  return "echo 'User-Name = \"" + name + "\", User-Password = \"" + password +
         "\"' | radclient -x -r 3 -t 2 " + server + " auth testing123";
}

std::string radminReloadCommand(const fs::path& socket) {
  return "radmin -f " + socket.string() + " -e \"hup dialmate_users\"";
}

std::string accountSetUpCommands(const fs::path& raddb, const fs::path& logDirectory,
                                 const std::string& account) {
  const std::string radacct = (logDirectory / "radacct").string();
  return "cd " + raddb.string() + "\n"
         "sed -i 's/^#\\tmode = rw$/\\tmode = rw/' sites-available/control-socket\n"
         "ln -s ../sites-available/control-socket sites-enabled/control-socket\n"
         "sed -i 's/^\\tpermissions = 0600$/\\tpermissions = 0660/' mods-available/detail\n"
         "chmod 1775 mods-config/files\n"
         "install -m 0640 -o " + account + " -g freerad /dev/null mods-config/files/dialmate\n"
         "install -d -o freerad -g freerad -m 0770 " + radacct + "\n"
         "chmod -R g+rwX " + radacct + "\n";
}

std::string sqlQueriesCommands(const fs::path& raddb, const fs::path& queries) {
  return "cd " + raddb.string() + "\n"
         "install -m 0640 -g freerad " + queries.string() +
         " mods-config/sql/main/postgresql/dialmate.conf\n"
         "sed -i 's|^\\t\\$INCLUDE \\${modconfdir}/\\${.:name}/main/\\${dialect}/queries.conf$|"
         "\\t$INCLUDE ${modconfdir}/${.:name}/main/${dialect}/dialmate.conf\\n&|'"
         " mods-available/sql\n";
}

std::string sqlModuleLines(const RadiusSqlSettings& settings) {
  return "\tdialect = \"postgresql\"\n"
         "\tdriver = \"rlm_sql_${dialect}\"\n"
         "\tserver = \"" + settings.server + "\"\n"
         "\tport = " + std::to_string(settings.port) + "\n"
         "\tlogin = \"" + settings.login + "\"\n"
         "\tpassword = \"" + settings.password + "\"\n"
         "\tradius_db = \"" + settings.database + "\"\n";
}

namespace {

// The packaged `sql` module with the README's lines in place of the packaged ones (the
// dialect, the driver, and the connection's settings, which are commented out there).
void changeSqlModule(const fs::path& module, const RadiusSqlSettings& settings) {
  static const char* const packaged[] = {
      "\tdialect = \"sqlite\"", "\tdriver = \"rlm_sql_null\"", "#\tserver = \"localhost\"",
      "#\tport = 3306",          "#\tlogin = \"radius\"",       "#\tpassword = \"radpass\"",
      "\tradius_db = \"radius\"",
  };
  std::string text = "\n" + readFile(module);
  std::istringstream lines(sqlModuleLines(settings));
  std::string line;
  for (const char* old : packaged) {
    std::getline(lines, line);
    std::size_t at = text.find("\n" + std::string(old) + "\n");
    if (at == std::string::npos) throw HarnessError(module.string() + " has no line " + old);
    text.replace(at + 1, std::string(old).size(), line);
  }
  writeTextFile(module, text.substr(1));
}

// Puts `line` after the first line that is exactly `after` inside the section that begins
// with the line `section`.
void addLineAfter(std::string& site, const std::string& section, const std::string& after,
                  const std::string& line) {
  std::size_t start = site.find("\n" + section + "\n");
  std::size_t at = start == std::string::npos ? start : site.find("\n" + after + "\n", start);
  if (at == std::string::npos) {
    throw HarnessError("the packaged default site has no " + after + " in " + section);
  }
  site.insert(at + after.size() + 2, line + "\n");
}

bool hasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

bool ipv6PortFree(int port) {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// A port for a listener: free on loopback just now, and not handed out before in this process
// (freeLoopbackPort may give one twice).
int unusedPort(bool ipv6) {
  static std::set<int> given;
  for (;;) {
    int port = freeLoopbackPort();
    if ((!ipv6 || ipv6PortFree(port)) && given.insert(port).second) return port;
  }
}

// Every listener of a packaged site on loopback and a port of its own; an IPv6 one on ::1
// where the host has it, else on 127.0.0.1. Returns the ports in the order of the listeners.
std::vector<int> moveListeners(const fs::path& site) {
  static const std::regex listenStart(R"(^listen\s*\{.*)");
  static const std::regex address(R"(^\s*(ipaddr|ipv4addr|ipv6addr)\s*=.*)");
  static const std::regex port(R"(^\s*port\s*=.*)");
  const bool ipv6 = hasIpv6Loopback();
  std::istringstream in(readFile(site));
  std::string out;
  std::vector<int> ports;
  std::string line;
  int depth = 0;
  bool six = false;  // the listener's address is ::1
  while (std::getline(in, line)) {
    bool starts = depth == 0 && std::regex_match(line, listenStart);
    if (starts) {
      ports.push_back(0);
      six = false;
    }
    if (starts || depth > 0) {
      if (std::regex_match(line, address)) {
        six = line.find("ipv6addr") != std::string::npos && ipv6;
        line = six ? "\tipv6addr = ::1" : "\tipaddr = 127.0.0.1";
      } else if (std::regex_match(line, port)) {
        ports.back() = unusedPort(six);
        line = "\tport = " + std::to_string(ports.back());
      }
      std::string code = line.substr(0, line.find('#'));
      depth += int(std::count(code.begin(), code.end(), '{')) -
               int(std::count(code.begin(), code.end(), '}'));
    }
    out += line + "\n";
  }
  // A listener without a port line would take the standard one, which the host's own server
  // may hold.
  if (std::count(ports.begin(), ports.end(), 0) > 0) {
    throw HarnessError("a listener without a port in " + site.string());
  }
  writeTextFile(site, out);
  return ports;
}

}  // namespace

RadiusConfiguration::RadiusConfiguration(const fs::path& dir, const RadiusSiteFiles& files)
    : dir_(dir),
      raddb_(files.account != 0 ? dir / "freeradius" / "3.0" : dir / "raddb"),
      users_(files.users.empty() ? raddb_ / "mods-config" / "files" / "dialmate" : files.users),
      account_(files.account) {
  const fs::path& conf = raddb_;
  const std::string run = "'" + (dir / "run").string() + "'";
  const std::string log = "'" + (dir / "log").string() + "'";
  if (account_ != 0) {
    shell("chmod 0755 '" + dir.string() + "' && install -d -o freerad -g freerad -m 2750 '" +
          conf.parent_path().string() + "' && cp -a " + kPackagedFreeRadiusConfiguration + " '" +
          conf.string() + "' && install -d -o freerad -g freerad -m 0775 " + run +
          " && install -d -o freerad -g adm -m 0755 " + log);
  } else {
    shell("cp -a " + std::string(kPackagedFreeRadiusConfiguration) + " '" + conf.string() +
          "' && mkdir -p " + run + " " + log);
  }
  // For the test alone: its own directories, and a refused login answered at once, not a second
  // later, so that a test can try many. Unless the server is to run as freerad, no change of
  // user either, so that the files stay in the test's hands.
  shell("sed -i -e 's|^raddbdir = .*|raddbdir = " + conf.string() + "|' -e 's|^logdir = .*|logdir = " +
        (dir / "log").string() + "|' -e 's|^run_dir = .*|run_dir = " + (dir / "run").string() +
        "|' " +
        (account_ != 0 ? std::string()
                       : "-e 's|^\\(\\s*\\)user = |\\1#user = |' "
                         "-e 's|^\\(\\s*\\)group = |\\1#group = |' ") +
        "-e 's|^\\(\\s*\\)reject_delay = .*|\\1reject_delay = 0|' '" +
        (conf / "radiusd.conf").string() + "'");

  // The README's edits.
  if (files.sql) {
    changeSqlModule(conf / "mods-available" / "sql", *files.sql);
    fs::create_symlink("../mods-available/sql", conf / "mods-enabled" / "sql");
    if (files.sql->programQueries) {
      shell(sqlQueriesCommands(conf, fs::path(DIALMATE_SOURCE_DIR) / "packaging" /
                                         "freeradius-sql-queries.conf"));
      // A sed that finds no line changes nothing and still succeeds.
      if (readFile(conf / "mods-available" / "sql").find("/dialmate.conf\n") == std::string::npos) {
        throw HarnessError("the packaged sql module has no include of queries.conf to change");
      }
    }
  } else {
    shell(filesInstanceCommands(conf, users_));
  }
  const fs::path site = conf / "sites-enabled" / "default";
  std::string text = readFile(site);
  // A sed that finds no line changes nothing and still succeeds; one that replaced the link
  // with a copy would leave the server reading the copy's text all the same.
  if (!files.sql && (text.find("\n\tfiles\n\tdialmate_users\n") == std::string::npos ||
                     !fs::is_symlink(site))) {
    throw HarnessError("the packaged default site has no files line in authorize to follow");
  }
  if (!files.detail.empty()) {
    writeTextFile(conf / "mods-enabled" / "dialmate_detail",
                  detailModuleText(files.detail, files.detailLocking));
    addLineAfter(text, "accounting {", "\tdetail", "\tdialmate_detail");
  }
  writeTextFile(site, text);
  std::string clients = readFile(conf / "clients.conf");
  for (const std::string& address : files.moreClients) {
    clients += "\nclient " + address + " {\n\tipaddr = " + address +
               "\n\tsecret = testing123\n}\n";
  }
  writeTextFile(conf / "clients.conf", clients);
  if (account_ != 0) {
    shell(accountSetUpCommands(conf, dir / "log", std::to_string(account_)));
    // A sed that finds no line changes nothing and still succeeds.
    if (readFile(conf / "sites-available" / "control-socket").find("\n\tmode = rw\n") ==
            std::string::npos ||
        readFile(conf / "mods-available" / "detail").find("\n\tpermissions = 0660\n") ==
            std::string::npos) {
      throw HarnessError("the packaged control-socket or detail has no line to change");
    }
  }

  // The listeners, for the test alone: auth and acct over IPv4 first in the default site.
  std::vector<int> ports = moveListeners(site);
  moveListeners(conf / "sites-enabled" / "inner-tunnel");
  if (ports.size() < 2) throw HarnessError("the packaged default site has no two listeners");
  authPort_ = ports[0];
  acctPort_ = ports[1];
}

fs::path RadiusConfiguration::controlSocket() const {
  // The packaged site's ${run_dir}/${name}.sock.
  return dir_ / "run" / "freeradius.sock";
}

fs::path RadiusConfiguration::radacctDirectory() const {
  return dir_ / "log" / "radacct";
}

bool RadiusConfiguration::check(std::string& output) const {
  return testing_support::freeRadiusAccepts(raddb_, &output);
}

std::string RadiusConfiguration::reloadCommand(pid_t server) const {
  // The packaged unit's ExecReload lines, joined as systemctl runs them: a configuration that
  // does not load fails the reload, and no HUP is sent.
  return std::string(kFreeRadiusServer) + " -Cxm -lstdout -d " + raddb_.string() + " && kill -HUP " +
         std::to_string(server);
}

RunningRadius::RunningRadius(const RadiusConfiguration& configuration, const fs::path& logPath) {
  const std::string log = logPath.string();
  const std::string conf = configuration.directory().string();
  pid_ = fork();
  if (pid_ < 0) throw HarnessError("fork");
  if (pid_ == 0) {
    // The umask of the README's drop-in for the server's unit.
    if (configuration.forAccount()) umask(0007);
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr) _exit(127);
    dup2(fileno(stdout), 2);
    execl(kFreeRadiusServer, kFreeRadiusServer, "-X", "-d", conf.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // A bounded wait for the server to say it listens; a server that never does is a harness
  // fault, not a failed test.
  for (int i = 0; i < 300; ++i) {
    if (fs::exists(log) && readFile(log).find("Ready to process requests") != std::string::npos) {
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw HarnessError("freeradius ended at start-up:\n" + readFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw HarnessError("freeradius did not get ready:\n" + readFile(log));
}

RunningRadius::~RunningRadius() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string radclient(const fs::path& requests, int port, const std::string& type) {
  // A request that was refused makes radclient end with a failure; what it printed on its
  // standard output is the answer, its complaints on standard error are not.
  FILE* pipe = popen(("'" + std::string(kClient) + "' -x -r 3 -t 2 -f '" + requests.string() +
                      "' 127.0.0.1:" + std::to_string(port) + " " + type + " testing123 2>/dev/null")
                         .c_str(),
                     "r");
  if (pipe == nullptr) throw HarnessError("popen radclient");
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool radiusAccepts(const fs::path& request, int authPort, const std::string& name,
                   const std::string& password) {
  writeTextFile(request, "User-Name = \"" + name + "\"\nUser-Password = \"" + password + "\"\n");
  std::string answer = radclient(request, authPort, "auth");
  if (answer.find("Received Access-Accept") != std::string::npos) return true;
  if (answer.find("Received Access-Reject") != std::string::npos) return false;
  throw HarnessError("no answer from the server:\n" + answer);
}

}  // namespace dialmate::e2e
