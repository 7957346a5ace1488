// A real RADIUS server writes the detail log: a private FreeRADIUS on loopback, configured as
// the README says, takes accounting Starts and Stops from radclient while the accounting pass
// runs, through the README's detail module instance that writes one fixed file (with its
// locking off and on), or through the packaged detail module as it is, one file per client and
// day, with record 5 as a pattern; the billing log must then hold exactly one right line for
// every record the server acknowledged.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/accounting_pass.h"
#include "platform/posix_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "tests/harness.h"
#include "tests/radius_server.h"
#include "tests/support/accounting_cycle.h"
#include "tests/support/program_texts.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"

namespace dialmate::e2e {
namespace {

using testing_support::kSleeping;

namespace fs = std::filesystem;

// A private server configured as the README says, whose detail module instance writes the
// fixed file `detailPath`; with no such path, whose packaged detail module writes one file per
// client and day, for clients at 127.0.0.1 and 127.0.0.2.
class RadiusServer {
 public:
  RadiusServer(const fs::path& dir, const fs::path& detailPath, bool locking) : dir_(dir) {
    if (!fs::exists(dir / "users")) writeTextFile(dir / "users", "");
    RadiusConfiguration configuration(dir, {dir / "users", detailPath, locking, {"127.0.0.2"}});
    port_ = configuration.acctPort();
    radacct_ = configuration.radacctDirectory();
    server_ = std::make_unique<RunningRadius>(configuration, dir / "server.log");
  }

  // Where the packaged detail module writes.
  const fs::path& radacct() const { return radacct_; }

  // Sends one accounting record from the client at `client`; true when the server
  // acknowledged it.
  bool account(int number, bool start, const char* client = "127.0.0.1") {
    // radclient sends from 127.0.0.1 unless a request names another address.
    const std::string source = std::string_view(client) == "127.0.0.1"
                                   ? std::string()
                                   : "Packet-Src-IP-Address = " + std::string(client) + "\n";
    char packet[512];
    std::snprintf(packet, sizeof packet,
                  "User-Name = \"user%03d\"\nAcct-Status-Type = %s\nAcct-Session-Id = \"S%05d\"\n"
                  "NAS-IP-Address = %s\nNAS-Port = %d\nFramed-IP-Address = 10.1.%d.%d\n%s",
                  number, start ? "Start" : "Stop", number, client, number % 30, number / 200,
                  number % 200 + 1, source.c_str());
    const fs::path file = dir_ / ("packet" + std::to_string(number));
    writeTextFile(file, packet);
    return radclient(file, port_, "acct").find("Received Accounting-Response") !=
           std::string::npos;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  fs::path radacct_;
  std::unique_ptr<RunningRadius> server_;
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
// runs on this one, over and over; the list of acknowledged records when all are sent. Record
// i comes from clients[i % clients.size()], and all records from `first` on (those before it
// count as acknowledged already).
template <class Work>
std::vector<bool> sendWhile(RadiusServer& server, int count, Work whileSending, int first = 0,
                            const std::vector<const char*>& clients = {"127.0.0.1"}) {
  std::vector<bool> acknowledged(static_cast<std::size_t>(count), true);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = first; i < count; ++i) {
      acknowledged[static_cast<std::size_t>(i)] =
          server.account(i, i % 2 == 0, clients[static_cast<std::size_t>(i) % clients.size()]);
    }
    done = true;
  });
  while (!done) whileSending();
  sender.join();
  return acknowledged;
}

class FreeRadiusTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!freeRadiusInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
  }
};

// The pass itself, run over and over in this process while the server logs.
TEST_P(FreeRadiusTest, PassesRunWhileTheServerLogsBillEachAcknowledgedRecordOnce) {
  SiteDir site;
  site.write("ipad/billing.txt", "");
  site.write("radius/.keep", "");
  RadiusServer server(site.path(), site / "radius" / "detail", GetParam());

  PosixFileSystem host;
  IoTrap trap;
  TextField trapInfo(22);
  AppendLog billingLog(host, trap);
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
  AccountingPass accounting(host, trap, console, terminalDesignation);
  testing_support::AccountingCycle cycle{accounting,     trap,           trapInfo,
                                         billingLog,     radiusLogPath,  billingLogPath,
                                         console};
  auto pass = [&] {
    Handler handler = cycle.run();
    if (handler != Handler::None) {
      EXPECT_EQ(handler, Handler::RadiusInput) << "only a missing detail log may route";
    }
    ++passes;
  };

  // A locking server's record is never cut off from the pass, however fast the passes come. A
  // server that does not lock can still be writing into the taken file when the next pass
  // removes it; the next cycle comes minutes later at a site, so here it comes long after any
  // write of a loaded machine, not 3 ms later.
  const auto between = std::chrono::milliseconds(GetParam() ? 3 : 100);
  std::vector<bool> acknowledged = sendWhile(server, 60, [&] {
    pass();
    std::this_thread::sleep_for(between);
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
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  std::size_t cycles = program.count(kSleeping);
  // As above: a server that does not lock is given time to end its write before the next cycle.
  const auto between = std::chrono::milliseconds(GetParam() ? 0 : 100);
  auto cycle = [&] {
    std::this_thread::sleep_for(between);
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

// The day before a detail-YYYYMMDD file's date, in its name.
std::string dayBefore(const std::string& name) {
  using namespace std::chrono;
  const std::string date = name.substr(name.size() - 8);
  const year_month_day day{year(std::stoi(date.substr(0, 4))),
                           month(unsigned(std::stoi(date.substr(4, 2)))),
                           std::chrono::day(unsigned(std::stoi(date.substr(6, 2))))};
  const year_month_day before{sys_days(day) - days(1)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", int(before.year()), unsigned(before.month()),
                unsigned(before.day()));
  return name.substr(0, name.size() - 8) + text;
}

// Where the billing log holds record `number`'s line; npos when it does not.
std::size_t lineOf(const std::string& billing, int number) {
  char user[16];
  std::snprintf(user, sizeof user, "[user%03d]", number);
  return billing.find(user);
}

// The packaged detail module as Debian ships it, with record 5 the pattern of its files
// (radacct/<client address>/detail-YYYYMMDD): two clients, each with a file of yesterday and
// one of today, which goes on growing while the program's cycles take it. The module names its
// files by the server's clock, so yesterday's are the server's own files of today, renamed to
// the day before and dated back (127.0.0.2's the older one, against the order of the names).
TEST(FreeRadiusDetailLayoutTest, TwoClientsFilesOfTwoDaysAreBilledOnceOldestFirst) {
  if (!freeRadiusInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
  if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
  SiteDir site;
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                    "LOG\\RADACCT\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");
  RadiusServer server(site.path(), {}, false);
  const std::vector<const char*> clients = {"127.0.0.1", "127.0.0.2"};

  std::vector<bool> acknowledged;
  auto send = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const char* client = clients[static_cast<std::size_t>(i % 2)];
      acknowledged.push_back(server.account(i, i % 2 == 0, client));
    }
  };
  send(0, 10);
  for (std::size_t c = 0; c < clients.size(); ++c) {
    const fs::path directory = server.radacct() / clients[c];
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u) << directory;
    const fs::path yesterday = directory / dayBefore(files[0].filename().string());
    fs::rename(files[0], yesterday);
    fs::last_write_time(yesterday, fs::file_time_type::clock::now() - std::chrono::hours(24 + c));
  }
  send(10, 20);

  RunningProgram program(site.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  std::size_t cycles = program.count(kSleeping);
  // The packaged module does not lock: the server is given time to end its write before the
  // next cycle, as a site's cycle comes minutes later.
  auto cycle = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.send("x");
    for (int i = 0; i < 200 && program.count(kSleeping) <= cycles; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(program.count(kSleeping), cycles) << program.output();
    cycles = program.count(kSleeping);
  };
  std::vector<bool> later = sendWhile(server, 40, cycle, 20, clients);
  acknowledged.insert(acknowledged.end(), later.begin() + 20, later.end());
  for (int i = 0; i < 3; ++i) cycle();
  program.send("*");
  RunResult result = program.wait();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(program.count("Radius OUTPUT"), 0u) << result.output;

  const std::string billing = site.read("ipad/billing.txt");
  expectOneRightLineEach(billing, acknowledged);
  // The first cycle took the four files, oldest first: each one's records in their order.
  const std::vector<int> firstCycle = {1,  3,  5,  7,  9,  0,  2,  4,  6,  8,
                                       10, 12, 14, 16, 18, 11, 13, 15, 17, 19};
  for (std::size_t i = 1; i < firstCycle.size(); ++i) {
    EXPECT_LT(lineOf(billing, firstCycle[i - 1]), lineOf(billing, firstCycle[i]))
        << "record " << firstCycle[i - 1] << " before " << firstCycle[i];
  }
  // Nothing is left but the clients' directories.
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(server.radacct())) {
    left.push_back(fs::relative(entry.path(), server.radacct()).string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

INSTANTIATE_TEST_SUITE_P(Locking, FreeRadiusTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LockingYes") : std::string("LockingNo");
                         });

}  // namespace
}  // namespace dialmate::e2e
