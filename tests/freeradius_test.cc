// A real RADIUS server writes the detail log: a private FreeRADIUS on loopback whose detail
// module writes one fixed file, with its locking off and on, takes accounting Starts and Stops
// from radclient while the accounting pass runs; the billing log must then hold exactly one
// right line for every record the server acknowledged.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/accounting_pass.h"
#include "platform/fake_clock.h"
#include "platform/file_system.h"
#include "platform/memory_terminal.h"
#include "tests/harness.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "/usr/sbin/freeradius";
constexpr const char* kClient = "/usr/bin/radclient";
constexpr const char* kPackagedConfig = "/etc/freeradius/3.0";

bool serverInstalled() {
  return fs::exists(kServer) && fs::exists(kClient) && fs::exists(kPackagedConfig);
}

// A UDP port on loopback that nothing is bound to just now.
int freePort() {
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

// A private server: a copy of the packaged configuration with one accounting listener and a
// detail module that writes the fixed file `detailPath`.
class RadiusServer {
 public:
  RadiusServer(const fs::path& dir, const fs::path& detailPath, bool locking)
      : dir_(dir), port_(freePort()) {
    const fs::path conf = dir / "raddb";
    shell("cp -a " + std::string(kPackagedConfig) + " '" + conf.string() + "' && mkdir -p '" +
          (dir / "run").string() + "' '" + (dir / "log").string() + "'");
    // Its own directories, and no change of user: the files stay in the test's hands.
    shell("sed -i -e 's|^raddbdir = .*|raddbdir = " + conf.string() + "|' -e 's|^logdir = .*|logdir = " +
          (dir / "log").string() + "|' -e 's|^run_dir = .*|run_dir = " + (dir / "run").string() +
          "|' -e 's|^\\(\\s*\\)user = |\\1#user = |' -e 's|^\\(\\s*\\)group = |\\1#group = |' '" +
          (conf / "radiusd.conf").string() + "'");
    shell("rm -f '" + (conf / "sites-enabled").string() + "'/* '" + (conf / "mods-enabled").string() +
          "'/* && ln -s ../mods-available/always '" + (conf / "mods-enabled/always").string() + "'");
    SiteFile(conf / "mods-enabled" / "dialmate_detail",
             "detail dialmate_detail {\n"
             "\tfilename = " + detailPath.string() + "\n"
             "\tescape_filenames = no\n"
             "\tpermissions = 0600\n"
             "\theader = \"%t\"\n"
             "\tlocking = " + std::string(locking ? "yes" : "no") + "\n"
             "}\n");
    SiteFile(conf / "sites-enabled" / "dialmate",
             "server dialmate {\n"
             "\tlisten {\n\t\ttype = acct\n\t\tipaddr = 127.0.0.1\n\t\tport = " +
                 std::to_string(port_) +
                 "\n\t}\n"
                 "\tpreacct {\n\t}\n"
                 "\taccounting {\n\t\tdialmate_detail\n\t\tok\n\t}\n"
                 "}\n");
    const std::string log = (dir / "server.log").string();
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

  ~RadiusServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Sends one accounting record; true when the server acknowledged it.
  bool account(int number, bool start) {
    char packet[512];
    std::snprintf(packet, sizeof packet,
                  "User-Name = \"user%03d\"\nAcct-Status-Type = %s\nAcct-Session-Id = \"S%05d\"\n"
                  "NAS-IP-Address = 127.0.0.1\nNAS-Port = %d\nFramed-IP-Address = 10.1.%d.%d\n",
                  number, start ? "Start" : "Stop", number, number % 30, number / 200,
                  number % 200 + 1);
    const fs::path file = dir_ / ("packet" + std::to_string(number));
    SiteFile(file, packet);
    FILE* pipe = popen(("'" + std::string(kClient) + "' -x -r 3 -t 2 -f '" + file.string() +
                        "' 127.0.0.1:" + std::to_string(port_) + " acct testing123 2>&1")
                           .c_str(),
                       "r");
    if (pipe == nullptr) throw HarnessError("popen radclient");
    std::string output;
    char buffer[1024];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output.find("Received Accounting-Response") != std::string::npos;
  }

 private:
  static void SiteFile(const fs::path& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) throw HarnessError("cannot write " + path.string());
    std::fputs(text.c_str(), out);
    std::fclose(out);
  }

  fs::path dir_;
  int port_;
  pid_t pid_ = -1;
};

// The line that record `number` must give, without its date and time (the server's clock).
std::string expectedTail(int number, bool start) {
  int octet = number % 200 + 1;
  char port[8];
  std::snprintf(port, sizeof port, "%02d", octet < 10 ? octet : octet < 100 ? octet : octet % 100);
  char text[256];
  if (start) {
    std::snprintf(text, sizeof text,
                  " [SL%s-ANS] [user%03d] Connected (PPP) (Assigned IP adr 10.1.%d.%d)\r", port,
                  number, number / 200, octet);
  } else {
    std::snprintf(text, sizeof text, " [SL%s-ANS] [user%03d] Disconnected (hangup)\r", port,
                  number);
  }
  return text;
}

// Checks the billing log: one line per acknowledged record, each right, none for others.
void expectOneRightLineEach(const std::string& billing, const std::vector<bool>& acknowledged) {
  // On loopback every record is acknowledged; a server that answers none proves nothing.
  EXPECT_EQ(std::count(acknowledged.begin(), acknowledged.end(), true),
            static_cast<long>(acknowledged.size()));
  const std::regex line(R"(\[B\] [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}( \[SL[0-9]{2}-ANS\] \[user([0-9]{3})\] .*\r))");
  std::map<int, int> seen;
  std::size_t at = 0;
  while (at < billing.size()) {
    std::size_t end = billing.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut line at the end of the billing log";
    std::string text = billing.substr(at, end - at);
    at = end + 1;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    int number = std::stoi(match[2]);
    ASSERT_LT(number, static_cast<int>(acknowledged.size())) << text;
    EXPECT_EQ(match[1].str(), expectedTail(number, number % 2 == 0));
    ++seen[number];
  }
  for (std::size_t i = 0; i < acknowledged.size(); ++i) {
    if (acknowledged[i]) {
      EXPECT_EQ(seen[int(i)], 1) << "record " << i;
    }
  }
}

// Sends records 0 .. count-1 (even ones Starts) from a second thread while `whileSending`
// runs on this one, over and over; the list of acknowledged records when all are sent.
template <class Work>
std::vector<bool> sendWhile(RadiusServer& server, int count, Work whileSending) {
  std::vector<bool> acknowledged(count, false);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) acknowledged[i] = server.account(i, i % 2 == 0);
    done = true;
  });
  while (!done) whileSending();
  sender.join();
  return acknowledged;
}

class FreeRadiusTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!serverInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
  }
};

// The pass itself, run over and over in this process while the server logs.
TEST_P(FreeRadiusTest, PassesRunWhileTheServerLogsBillEachAcknowledgedRecordOnce) {
  SiteDir site;
  site.write("ipad/billing.txt", "");
  site.write("radius/.keep", "");
  RadiusServer server(site.path(), site / "radius" / "detail", GetParam());

  FileSystem& host = hostFileSystem();
  IoTrap trap;
  TextField trapInfo(22);
  RecordFile detailLog(host, trap);
  RecordFile billingLog(host, trap);
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  console.start();
  auto dosName = [](const fs::path& path) {
    std::string name = path.string();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  };
  const TextField radiusLogPath = TextField::constant(dosName(site / "radius" / "detail") + ".");
  const TextField billingLogPath = TextField::constant(dosName(site / "ipad" / "billing.txt"));
  const TextField terminalDesignation = TextField::constant("SL");
  int passes = 0;
  auto pass = [&] {
    try {
      runAccountingPass(trap, trapInfo, detailLog, billingLog, radiusLogPath, billingLogPath,
                        terminalDesignation, console);
    } catch (const IoError& error) {
      EXPECT_EQ(error.handler, Handler::RadiusInput) << "only a missing detail log may route";
    }
    ++passes;
  };

  std::vector<bool> acknowledged = sendWhile(server, 60, [&] {
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  });
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_FALSE(site.exists("radius/detail"));
  EXPECT_FALSE(site.exists("radius/detail.work"));
  expectOneRightLineEach(site.read("ipad/billing.txt"), acknowledged);
  EXPECT_GT(passes, 3);
}

// The built program, its cycles started by keys through a pipe, while the server logs.
TEST_P(FreeRadiusTest, TheProgramBillsEachAcknowledgedRecordOnceOverManyCycles) {
  if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
  SiteDir site;
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");
  RadiusServer server(site.path(), site / "radius" / "detail", GetParam());

  RunningProgram program(site.path());
  constexpr std::string_view kSleeping = "Sleeping ... (Press [*] to discontinue program)";
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  std::size_t cycles = program.count(kSleeping);
  auto cycle = [&] {
    program.send("x");
    for (int i = 0; i < 200 && program.count(kSleeping) <= cycles; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(program.count(kSleeping), cycles) << program.output();
    cycles = program.count(kSleeping);
  };
  std::vector<bool> acknowledged = sendWhile(server, 40, cycle);
  for (int i = 0; i < 3; ++i) cycle();
  program.send("*");
  RunResult result = program.wait();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // Some cycles found a detail log (the others show the Radius INPUT message).
  EXPECT_LT(program.count("Radius INPUT file name error"), program.count(kSleeping));
  EXPECT_FALSE(site.exists("radius/detail.work"));
  expectOneRightLineEach(site.read("ipad/billing.txt"), acknowledged);
}

INSTANTIATE_TEST_SUITE_P(Locking, FreeRadiusTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LockingYes") : std::string("LockingNo");
                         });

}  // namespace
}  // namespace dialmate::e2e
