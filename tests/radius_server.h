// A private FreeRADIUS for a test: a copy of Debian's packaged configuration below a test's
// directory, with the sites and modules that the test gives it, run on loopback and talked to
// with radclient.
//
// Faults of the setting-up (a copy that fails, a server that does not get ready) throw
// HarnessError, as the harness does.
#ifndef DIALMATE_TESTS_RADIUS_SERVER_H_
#define DIALMATE_TESTS_RADIUS_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace dialmate::e2e {

// The server, radclient and the packaged configuration are all there.
bool freeRadiusInstalled();

// A UDP port on loopback that nothing is bound to just now.
int freeLoopbackPort();

// dir/raddb: the packaged configuration with dir/run and dir/log as its own directories, no
// change of user (the files stay in the test's hands), and no site and no module but
// `always`; the test adds its own.
class RadiusConfiguration {
 public:
  explicit RadiusConfiguration(const std::filesystem::path& dir);

  const std::filesystem::path& directory() const { return raddb_; }
  // Enables a packaged module as it is (a link to mods-available/name).
  void enableModule(const std::string& name) const;
  // A module or site of the test's own: mods-enabled/name, sites-enabled/name.
  void addModule(const std::string& name, const std::string& text) const;
  void addSite(const std::string& name, const std::string& text) const;
  // freeradius -XC: whether the server accepts the configuration with every file it names;
  // output gets what it printed.
  bool check(std::string& output) const;

 private:
  std::filesystem::path raddb_;
};

// freeradius -X on the configuration, its output in logPath, from its "Ready to process
// requests" until the object goes.
class RunningRadius {
 public:
  RunningRadius(const RadiusConfiguration& configuration, const std::filesystem::path& logPath);
  ~RunningRadius();
  RunningRadius(const RunningRadius&) = delete;
  RunningRadius& operator=(const RunningRadius&) = delete;

 private:
  pid_t pid_ = -1;
};

// Writes a text file (for the configuration and radclient's requests).
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// radclient -x with the requests of the file (separated by blank lines, sent one after the
// other) to 127.0.0.1:port, type "auth" or "acct", secret testing123 (the packaged client
// for localhost); returns what it printed of the packets sent and received.
std::string radclient(const std::filesystem::path& requests, int port, const std::string& type);

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_RADIUS_SERVER_H_
