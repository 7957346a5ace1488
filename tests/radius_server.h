// A private FreeRADIUS for a test: a copy of Debian's packaged configuration below a test's
// directory with exactly the edits that the README's "Using FreeRADIUS" section tells an
// operator to make, run on loopback and talked to with radclient.
//
// Faults of the setting-up (a copy that fails, a server that does not get ready) throw
// HarnessError, as the harness does.
#ifndef DIALMATE_TESTS_RADIUS_SERVER_H_
#define DIALMATE_TESTS_RADIUS_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dialmate::e2e {

// The server, radclient and the packaged configuration are all there.
bool freeRadiusInstalled();

// The group of Debian's `freerad`, the account the packaged server runs as; throws HarnessError
// when the package made none.
gid_t freeradGroup();

// A UDP port on loopback that nothing is bound to just now.
int freeLoopbackPort();

// The settings of the packaged `sql` module that the README has an operator change on each
// server of a site of several, for the PostgreSQL database that the program keeps (record 10).
struct RadiusSqlSettings {
  std::string server;  // the database's host, or the directory of its socket
  int port = 5432;
  std::string login;
  std::string password;
  std::string database;
  // The README's reply query of the program's (packaging/freeradius-sql-queries.conf) in place
  // of the packaged one.
  bool programQueries = true;
};

// The site's files that the README's module instances name.
struct RadiusSiteFiles {
  std::filesystem::path users;   // the program's users file (record 2)
  // The one detail log of the README's own instance (record 5); empty for the packaged
  // `detail` module as it is, with its files radacct/<client address>/detail-YYYYMMDD.
  std::filesystem::path detail;
  bool detailLocking = true;     // the README's `locking = yes`; `no` also works
  // Loopback addresses (127.x.y.z) of clients besides the packaged one at 127.0.0.1, with its
  // secret, as an operator adds them to clients.conf.
  std::vector<std::string> moreClients = {};
  // The README's `sql` module on the database, in place of the users file's module instance.
  std::optional<RadiusSqlSettings> sql = std::nullopt;
  // Not 0: the README's set-up for the program's own account, this uid, beside a server that
  // runs as Debian's `freerad` (see RadiusConfiguration). An empty `users` then stands for the
  // README's mods-config/files/dialmate of the configuration.
  uid_t account = 0;
};

// The module instances of the README, for these files, as an operator writes them.
std::string usersModuleText(const std::filesystem::path& users);
std::string detailModuleText(const std::filesystem::path& detail, bool locking = true);
// The lines of the packaged `sql` module as the README has an operator change them.
std::string sqlModuleLines(const RadiusSqlSettings& settings);
// The README's commands that install the program's reply query (the file queries, as the
// package ships it) in the configuration in raddb, before the packaged queries.conf.
std::string sqlQueriesCommands(const std::filesystem::path& raddb,
                               const std::filesystem::path& queries);
// The README's commands (the walk-through's step 2) that add the users file's module instance,
// which reads users, and its line after files in the authorize section of the default site,
// for the configuration in raddb.
std::string filesInstanceCommands(const std::filesystem::path& raddb,
                                  const std::filesystem::path& users);
// The README's first check (the walk-through's step 6): radclient asks the server (an address,
// and a port after ':') whether the user gets in with the password.
std::string radclientLoginCommand(const std::string& name, const std::string& password,
                                  const std::string& server);
// Record 9 of the README for the program's own account: the users module reloaded through the
// server's control socket.
std::string radminReloadCommand(const std::filesystem::path& socket);
// The README's commands that let the program's account (a name, or a uid) at the server's files
// and its control socket, for the configuration in raddb and the server's log directory.
std::string accountSetUpCommands(const std::filesystem::path& raddb,
                                 const std::filesystem::path& logDirectory,
                                 const std::string& account);
// The README's drop-in for the server's unit (`systemctl edit freeradius`), whose umask lets
// the group freerad write the detail logs that the server creates.
inline constexpr const char* kRadiusUmaskDropIn = "[Service]\nUMask=0007\n";

// dir/raddb: the packaged configuration with the README's edits (its two module instances in
// mods-enabled, and their two lines in the packaged `default` site: the users instance after
// `files` in `authorize`, the detail instance after `detail` in `accounting`; only the users
// instance and its line for the packaged detail module's layout; or, for a site of several
// servers, the packaged `sql` module's lines changed and the module enabled in place of the
// users instance, which the packaged site then calls), and nothing else
// of it changed but what a test needs for itself: dir/run and dir/log as its own directories,
// no change of user (the files stay in the test's hands), no delay before a refusal, and every
// listener of the packaged sites (`default` and `inner-tunnel`) on a loopback port of its own.
//
// For the program's own account (files.account) the server runs as `freerad` as packaged, and
// its files are laid out as Debian lays them out: the configuration in dir/freeradius/3.0
// (dir/freeradius as /etc/freeradius, freerad's and mode 2750), dir/run as systemd makes the
// unit's run directory (freerad's, mode 0775), dir/log as the package makes /var/log/freeradius
// (freerad:adm, 0755); dir is opened to everyone's search. Then the README's steps for the
// account: the `control-socket` site enabled with `mode = rw`, the packaged `detail` module's
// permissions 0660, mods-config/files writable by the group freerad, radacct made by freerad,
// mode 0770, the users file made the account's, group freerad, mode 0640, and the server's
// umask that of kRadiusUmaskDropIn.
class RadiusConfiguration {
 public:
  RadiusConfiguration(const std::filesystem::path& dir, const RadiusSiteFiles& files);

  const std::filesystem::path& directory() const { return raddb_; }
  const std::filesystem::path& usersFile() const { return users_; }
  // Where the `control-socket` site listens, when it is enabled (for the program's account).
  std::filesystem::path controlSocket() const;
  bool forAccount() const { return account_ != 0; }
  // The loopback ports of the `default` site's IPv4 listeners.
  int authPort() const { return authPort_; }
  // Where the packaged `detail` module writes: the packaged radacctdir, below dir/log.
  std::filesystem::path radacctDirectory() const;
  int acctPort() const { return acctPort_; }
  // freeradius -XC: whether the server accepts the configuration with every file it names;
  // output gets what it printed.
  bool check(std::string& output) const;
  // What the packaged systemd unit's reload runs (check the configuration, then HUP the
  // server), for the server with this process id: record 9 for a test.
  std::string reloadCommand(pid_t server) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path raddb_;
  std::filesystem::path users_;
  uid_t account_ = 0;
  int authPort_ = 0;
  int acctPort_ = 0;
};

// freeradius -X on the configuration, its output in logPath, from its "Ready to process
// requests" until the object goes.
class RunningRadius {
 public:
  RunningRadius(const RadiusConfiguration& configuration, const std::filesystem::path& logPath);
  ~RunningRadius();
  RunningRadius(const RunningRadius&) = delete;
  RunningRadius& operator=(const RunningRadius&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class PostgresCluster;

// FreeRADIUS's PostgreSQL schema and role set-up, as Debian installs them, are there.
bool freeRadiusSchemaInstalled();

// What the README has an operator run in the database after FreeRADIUS's schema.sql and
// setup.sql: the program's role and what it may do.
std::string programRoleText();

// A new database of the cluster set up as the README shows: FreeRADIUS's schema.sql and
// setup.sql (its role radius), then programRoleText.
void setUpRadiusDatabase(const PostgresCluster& cluster, const std::string& database);

// Writes a text file (for the configuration and radclient's requests).
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Whether the server on the auth port lets the user in with this password: one Access-Request
// through radclient, written to the file `request`. Throws HarnessError when no answer comes.
bool radiusAccepts(const std::filesystem::path& request, int authPort, const std::string& name,
                   const std::string& password);

// radclient -x with the requests of the file (separated by blank lines, sent one after the
// other) to 127.0.0.1:port, type "auth" or "acct", secret testing123 (the packaged client
// for localhost); returns what it printed of the packets sent and received. A request with
// `Packet-Src-IP-Address = 127.0.0.2` is sent from that address.
std::string radclient(const std::filesystem::path& requests, int port, const std::string& type);

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_RADIUS_SERVER_H_
