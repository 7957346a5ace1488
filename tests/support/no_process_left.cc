// No test leaves a process behind: once its tests have run, every test program looks for the
// processes it started that still run, fails naming each, and ends them, so that the failure
// leaves nothing either. Linked into every test program (CTest runs one test a process).
//
// What the program started is what still descends from it, or what carries the mark that it
// puts into its environment before the first test: a daemon that left for init, a server in a
// session of its own, a tmux server, a command's background child all inherit it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dialmate::testing_support {
namespace {

using Steady = std::chrono::steady_clock;

// A process that is being stopped (a server told to go, a killed child on a busy host) is given
// this long to go.
constexpr auto kTimeToGo = std::chrono::seconds(5);

// What a file of /proc holds, or as much as could be read: a process that ends meanwhile fails
// the read (ESRCH).
std::string contents(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

// The running processes, each with its parent; zombies, which only wait to be reaped, left out.
std::map<pid_t, pid_t> runningProcesses() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parents;
  while (dirent* entry = readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state parent ...", where the name may hold blanks and parentheses.
    std::string stat = contents("/proc/" + name + "/stat");
    std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;  // gone meanwhile
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && state != 'Z' && state != 'X') {
      parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
  }
  closedir(proc);
  return parents;
}

// Whether one of the process's environment variables, each ended by a null, is the mark.
bool carries(pid_t process, const std::string& mark) {
  std::string variables = '\0' + contents("/proc/" + std::to_string(process) + "/environ");
  return variables.find('\0' + mark + '\0') != std::string::npos;
}

std::vector<pid_t> processesStartedBy(pid_t self, const std::string& mark) {
  std::map<pid_t, pid_t> parents = runningProcesses();
  std::vector<pid_t> started;
  for (const auto& [process, parent] : parents) {
    if (process == self) continue;
    bool descends = false;
    // Bounded: numbers taken again while /proc was read could make a loop of parents.
    pid_t up = parent;
    for (int hops = 0; up > 1 && !descends && hops < 100; ++hops) {
      descends = up == self;
      auto next = parents.find(up);
      up = next == parents.end() ? 0 : next->second;
    }
    if (descends || carries(process, mark)) started.push_back(process);
  }
  return started;
}

std::string commandLine(pid_t process) {
  std::string line = contents("/proc/" + std::to_string(process) + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

class NoProcessLeft : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process number alone could be one that an earlier test program had.
    std::string value = std::to_string(getpid()) + "." +
                        std::to_string(Steady::now().time_since_epoch().count());
    setenv(kName, value.c_str(), 1);
    mark_ = std::string(kName) + "=" + value;
  }

  void TearDown() override {
    std::vector<pid_t> left = processesStartedBy(getpid(), mark_);
    for (auto deadline = Steady::now() + kTimeToGo; !left.empty() && Steady::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = processesStartedBy(getpid(), mark_);
    }
    for (pid_t process : left) {
      ADD_FAILURE() << "process " << process << " still runs after the test: "
                    << commandLine(process);
      kill(process, SIGKILL);
    }
  }

 private:
  static constexpr const char* kName = "DIALMATE_TEST_PROCESS";
  std::string mark_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new NoProcessLeft);

}  // namespace
}  // namespace dialmate::testing_support
