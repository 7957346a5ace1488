#include "tests/radius_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/harness.h"

namespace dialmate::e2e {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServer = "/usr/sbin/freeradius";
constexpr const char* kClient = "/usr/bin/radclient";
constexpr const char* kPackagedConfig = "/etc/freeradius/3.0";

}  // namespace

bool freeRadiusInstalled() {
  return fs::exists(kServer) && fs::exists(kClient) && fs::exists(kPackagedConfig);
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

RadiusConfiguration::RadiusConfiguration(const fs::path& dir) : raddb_(dir / "raddb") {
  const fs::path& conf = raddb_;
  shell("cp -a " + std::string(kPackagedConfig) + " '" + conf.string() + "' && mkdir -p '" +
        (dir / "run").string() + "' '" + (dir / "log").string() + "'");
  // Its own directories, and no change of user: the files stay in the test's hands. A refused
  // login is answered at once, not a second later, so that a test can try many.
  shell("sed -i -e 's|^raddbdir = .*|raddbdir = " + conf.string() + "|' -e 's|^logdir = .*|logdir = " +
        (dir / "log").string() + "|' -e 's|^run_dir = .*|run_dir = " + (dir / "run").string() +
        "|' -e 's|^\\(\\s*\\)user = |\\1#user = |' -e 's|^\\(\\s*\\)group = |\\1#group = |' "
        "-e 's|^\\(\\s*\\)reject_delay = .*|\\1reject_delay = 0|' '" +
        (conf / "radiusd.conf").string() + "'");
  shell("rm -f '" + (conf / "sites-enabled").string() + "'/* '" + (conf / "mods-enabled").string() +
        "'/*");
  enableModule("always");
}

void RadiusConfiguration::enableModule(const std::string& name) const {
  shell("ln -s ../mods-available/" + name + " '" + (raddb_ / "mods-enabled" / name).string() + "'");
}

void RadiusConfiguration::addModule(const std::string& name, const std::string& text) const {
  writeTextFile(raddb_ / "mods-enabled" / name, text);
}

void RadiusConfiguration::addSite(const std::string& name, const std::string& text) const {
  writeTextFile(raddb_ / "sites-enabled" / name, text);
}

bool RadiusConfiguration::check(std::string& output) const {
  std::string command = std::string(kServer) + " -XC -d '" + raddb_.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw HarnessError("cannot run " + command);
  output.clear();
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return pclose(pipe) == 0;
}

RunningRadius::RunningRadius(const RadiusConfiguration& configuration, const fs::path& logPath) {
  const std::string log = logPath.string();
  const std::string conf = configuration.directory().string();
  pid_ = fork();
  if (pid_ < 0) throw HarnessError("fork");
  if (pid_ == 0) {
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr) _exit(127);
    dup2(fileno(stdout), 2);
    execl(kServer, kServer, "-X", "-d", conf.c_str(), static_cast<char*>(nullptr));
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

}  // namespace dialmate::e2e
