// What the service manager hears from the program (sd_notify(3)), on a notification socket that
// the test holds, as systemd holds one for a Type=notify unit: READY=1 once the settings are
// loaded, each cycle's summary as its STATUS, WATCHDOG=1 at half the watchdog's interval while
// it waits at its prompt or for a peer (and none when no watchdog is set), STOPPING=1 at the
// stop.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Steady = std::chrono::steady_clock;

using testing_support::kSleeping;

// A datagram socket bound in the site directory, as systemd's notification socket is, or in the
// abstract namespace ("@name" in NOTIFY_SOCKET), as systemd may bind it too.
class NotifySocket {
 public:
  explicit NotifySocket(const SiteDir& site, bool abstract = false)
      : path_(abstract ? "@dialmate-notify-" + std::to_string(::getpid()) + "-" +
                             site.path().filename().string()
                       : (site / "notify").string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path) throw HarnessError("no socket");
    path_.copy(address.sun_path, path_.size());
    socklen_t length = sizeof address;
    if (abstract) {
      address.sun_path[0] = '\0';
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      throw HarnessError("cannot bind " + path_);
    }
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // The messages that come within the time, each datagram one.
  std::vector<std::string> receive(std::chrono::milliseconds within) {
    std::vector<std::string> messages;
    const auto deadline = Steady::now() + within;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return messages;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

void writeSite(const SiteDir& site) {
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("radius/users", "");
}

std::size_t countOf(const std::vector<std::string>& messages, std::string_view message) {
  std::size_t count = 0;
  for (const std::string& m : messages) count += m == message ? 1 : 0;
  return count;
}

TEST(ServiceNotifyTest, TheManagerHearsReadyEachCycleAliveAndStopping) {
  SiteDir site;
  writeSite(site);
  NotifySocket socket(site);
  Launch launch;
  // A watchdog of 400 ms: the program says it is alive every 200 ms.
  launch.environment = {"NOTIFY_SOCKET=" + socket.path(), "WATCHDOG_USEC=400000"};
  RunningProgram program(site.path(), launch);
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  std::vector<std::string> heard = socket.receive(std::chrono::milliseconds(1500));
  program.send("*");
  RunResult run = program.wait();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  std::vector<std::string> atStop = socket.receive(std::chrono::milliseconds(200));
  heard.insert(heard.end(), atStop.begin(), atStop.end());

  ASSERT_FALSE(heard.empty());
  auto ready = std::find(heard.begin(), heard.end(), "READY=1");
  ASSERT_NE(ready, heard.end());
  auto status = std::find_if(heard.begin(), heard.end(),
                             [](const std::string& m) { return m.starts_with("STATUS="); });
  ASSERT_NE(status, heard.end());
  EXPECT_LT(ready, status) << "ready before the first cycle's end";
  EXPECT_THAT(*status, HasSubstr("STATUS=Cycle 1: 1 user written, 0 skipped, accounting off"));
  // About seven in 1.5 s at the prompt; the count is bounded loosely, the machine may be busy.
  EXPECT_GE(countOf(heard, "WATCHDOG=1"), 4u);
  EXPECT_LE(countOf(heard, "WATCHDOG=1"), 12u);
  EXPECT_EQ(heard.back(), "STOPPING=1");
}

// A wait for a peer longer than half the watchdog's interval (a reload command that hangs, as a
// database that does not answer) does not starve the watchdog: the program says it is alive
// during it as at its prompt.
TEST(ServiceNotifyTest, TheManagerHearsAliveWhileTheProgramWaitsForAPeer) {
  SiteDir site;
  writeSite(site);
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "", "",
                    "echo started > reload.started; exec sleep 300"});
  NotifySocket socket(site);
  Launch launch;
  launch.environment = {"NOTIFY_SOCKET=" + socket.path(), "WATCHDOG_USEC=400000"};
  RunningProgram program(site.path(), launch);
  std::vector<std::string> heard;
  for (int i = 0; i < 100 && !fs::exists(site / "reload.started"); ++i) {
    std::vector<std::string> more = socket.receive(std::chrono::milliseconds(50));
    heard.insert(heard.end(), more.begin(), more.end());
  }
  ASSERT_TRUE(fs::exists(site / "reload.started")) << program.output();
  const std::size_t before = countOf(heard, "WATCHDOG=1");
  heard = socket.receive(std::chrono::milliseconds(1500));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait().exitStatus, 0);
  EXPECT_EQ(program.count(kSleeping), 0u) << "the reload still ran";
  EXPECT_GE(countOf(heard, "WATCHDOG=1"), 4u) << before << " before the reload";
}

// With no watchdog set, or one set for another process (WATCHDOG_PID), the program says nothing
// while it waits: its prompt wakes for nothing. The manager still hears it on a socket of the
// abstract namespace.
TEST(ServiceNotifyTest, WithoutAWatchdogOfItsOwnTheWaitIsSilent) {
  struct Case {
    const char* what;
    bool abstract;
    std::vector<std::string> watchdog;
  } cases[] = {
      {"none", false, {"WATCHDOG_USEC", "WATCHDOG_PID"}},
      {"another process's", false, {"WATCHDOG_USEC=400000", "WATCHDOG_PID=1"}},
      {"none, an abstract socket", true, {"WATCHDOG_USEC", "WATCHDOG_PID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteDir site;
    writeSite(site);
    NotifySocket socket(site, c.abstract);
    Launch launch;
    launch.environment = c.watchdog;
    launch.environment.push_back("NOTIFY_SOCKET=" + socket.path());
    RunningProgram program(site.path(), launch);
    ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
    std::vector<std::string> heard = socket.receive(std::chrono::milliseconds(1000));
    program.send("*");
    EXPECT_EQ(program.wait().exitStatus, 0);
    EXPECT_EQ(countOf(heard, "WATCHDOG=1"), 0u);
    EXPECT_EQ(countOf(heard, "READY=1"), 1u);
  }
}

}  // namespace
}  // namespace dialmate::e2e
