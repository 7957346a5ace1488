// The program under an account of its own beside a stock FreeRADIUS, both set up as the README's
// walk-through has it: the server runs as Debian's `freerad`, the program as an account that is
// not root (an unused uid, as the package's system user would be) and a member of the groups
// `freerad` and IPAD's, and of nothing else. A user added to the IPAD user file is let in after
// the next cycle and the reload through the server's control socket, one removed is refused, and
// a users file that the server refuses fails the reload with radmin's message; a live accounting
// session is billed once through the packaged detail module and record 5's pattern; the files
// replaced or appended to keep their owner, group and mode.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/radius_server.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::kSleeping;
// The server reloads no module within 2 seconds of loading it, and the program runs no reload
// within 6 seconds of its last: the test lets each pass before a cycle that must reload.
constexpr auto kServerSettles = std::chrono::milliseconds(3500);
constexpr auto kSpacing = std::chrono::milliseconds(6500);
// systemd's PATH for a service, where record 9 finds radmin.
constexpr const char* kServicePath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";

// An id that no account and no group of the host has, from `from` on.
uid_t unusedId(uid_t from) {
  for (uid_t id = from;; ++id) {
    if (getpwuid(id) == nullptr && getgrgid(gid_t(id)) == nullptr) return id;
  }
}

struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ownership& o) {
  return out << o.owner << ":" << o.group << " " << std::oct << o.mode << std::dec;
}

Ownership ownershipOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw HarnessError("cannot stat " + path.string());
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

void give(const fs::path& path, uid_t owner, mode_t mode) {
  if (chown(path.c_str(), owner, gid_t(owner)) != 0 || chmod(path.c_str(), mode) != 0) {
    throw HarnessError("cannot give " + path.string());
  }
}

class FreeRadiusAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!freeRadiusInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
    if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the server and the program as others";
    account_ = unusedId(61000);
    ipad_ = unusedId(account_ + 1);
    RadiusSiteFiles files;
    files.account = account_;
    configuration_ = std::make_unique<RadiusConfiguration>(site_.path(), files);
    // IPAD's files, its account's and group's; the program reaches them through that group.
    site_.write("ipad/slip.usr", "");
    site_.write("ipad/billing.txt", "");
    give(site_ / "ipad", ipad_, 02770);
    give(site_ / "ipad/slip.usr", ipad_, 0660);
    give(site_ / "ipad/billing.txt", ipad_, 0660);
    server_ = std::make_unique<RunningRadius>(*configuration_, site_ / "server.log");
    std::this_thread::sleep_for(kServerSettles);
  }

  // DIALMATE.CFG, the account's own, mode 0600, with record 8 as given.
  void writeConfig(std::string_view form) {
    site_.writeConfig({"IPAD\\SLIP.USR", "FREERADIUS\\3.0\\MODS-CONFIG\\FILES\\DIALMATE.",
                       "255.255.255.0", "Y", "LOG\\RADACCT\\*\\DETAIL-*.", "IPAD\\BILLING.TXT",
                       "SL", form, radminReloadCommand(configuration_->controlSocket())});
    give(site_ / "DIALMATE.CFG", account_, 0600);
  }

  // The program as the packaged unit runs it: as the account, in the groups that the README
  // adds it to.
  Launch asTheUnit() const {
    Launch launch;
    launch.environment = {kServicePath};
    launch.user = account_;
    launch.groups = {freeradGroup(), gid_t(ipad_)};
    return launch;
  }
  std::unique_ptr<RunningProgram> start() {
    return std::make_unique<RunningProgram>(site_.path(), asTheUnit());
  }

  // IPAD rewrites its user file in place.
  void writeUsers(const std::string& text) { writeTextFile(site_ / "ipad/slip.usr", text); }

  // A key, then the next sleep prompt.
  static void nextCycle(RunningProgram& program) {
    std::size_t prompts = program.count(kSleeping);
    program.send("x");
    for (int i = 0; i < 1000 && program.count(kSleeping) <= prompts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(program.count(kSleeping), prompts) << program.output();
  }

  std::string serverLog() { return readFile(site_ / "server.log"); }

  bool accepted(const std::string& name, const std::string& password) {
    return radiusAccepts(site_ / "request", configuration_->authPort(), name, password);
  }

  // Waits, bounded, for the server to let the user in: a reload that the server takes is done
  // when radmin returns, one run again later (after the server's guard time) a little after.
  bool becomesAccepted(const std::string& name, const std::string& password) {
    for (int i = 0; i < 50; ++i) {
      if (accepted(name, password)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // One accounting record of jsmith's session from the packaged client; true when the server
  // acknowledged it.
  bool account(bool start) {
    writeTextFile(site_ / "packet",
                  std::string("User-Name = \"jsmith\"\nAcct-Status-Type = ") +
                      (start ? "Start" : "Stop") +
                      "\nAcct-Session-Id = \"S00001\"\nNAS-IP-Address = 127.0.0.1\n"
                      "NAS-Port = 1\nFramed-IP-Address = 10.1.0.1\n");
    return radclient(site_ / "packet", configuration_->acctPort(), "acct")
               .find("Received Accounting-Response") != std::string::npos;
  }

  SiteDir site_;
  uid_t account_ = 0;
  uid_t ipad_ = 0;
  std::unique_ptr<RadiusConfiguration> configuration_;
  std::unique_ptr<RunningRadius> server_;
};

TEST_F(FreeRadiusAccountTest, KeepsTheStockServerInStepAndBillsASessionOnce) {
  const Ownership users = ownershipOf(configuration_->usersFile());
  EXPECT_EQ(users, (Ownership{account_, freeradGroup(), 0640})) << "the README's users file";
  const Ownership ipadFile{ipad_, gid_t(ipad_), 0660};
  writeConfig("FREERADIUS");
  writeUsers("jsmith secret DYNAMIC 600 3600 PPP\r\nmary marypw 10.0.0.2 60 60 X\r\n");
  // The walk-through's look before the start finds nothing wrong.
  Launch check = asTheUnit();
  check.arguments = {"--check"};
  RunResult looked = runProgram(site_.path(), "", 30s, check);
  EXPECT_EQ(looked.exitStatus, 0) << looked.output;

  std::unique_ptr<RunningProgram> program = start();
  ASSERT_TRUE(program->waitForOutput(kSleeping)) << program->output();
  EXPECT_TRUE(becomesAccepted("jsmith", "secret")) << serverLog();
  // The walk-through's first check, as it stands but for the test server's port.
  const std::string server = "127.0.0.1:" + std::to_string(configuration_->authPort());
  EXPECT_THAT(shell(radclientLoginCommand("jsmith", "secret", server)),
              HasSubstr("Received Access-Accept"));
  EXPECT_TRUE(accepted("mary", "marypw"));
  EXPECT_FALSE(accepted("bob", "bobpw"));

  // A session starts; meanwhile one user goes and one comes.
  ASSERT_TRUE(account(true));
  writeUsers("jsmith secret DYNAMIC 600 3600 PPP\r\nbob bobpw DYNAMIC 60 60 X\r\n");
  std::this_thread::sleep_for(kSpacing);
  nextCycle(*program);
  EXPECT_TRUE(becomesAccepted("bob", "bobpw")) << serverLog();
  EXPECT_FALSE(accepted("mary", "marypw"));
  EXPECT_TRUE(accepted("jsmith", "secret"));
  // The session ends, and the next cycle takes its Stop.
  ASSERT_TRUE(account(false));
  nextCycle(*program);
  program->send("*");
  RunResult result = program->wait();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  for (const char* refusal : {"Radius reload error", "Permission denied", "may be written by"}) {
    EXPECT_THAT(result.output, Not(HasSubstr(refusal))) << result.output;
  }

  // The original form, which the server refuses: radmin says so, and the server keeps the list
  // it has. (The module's guard time has passed since the last reload.)
  std::this_thread::sleep_for(kSpacing);
  writeConfig("");
  program = start();
  ASSERT_TRUE(program->waitForOutput(kSleeping)) << program->output();
  EXPECT_THAT(program->output(),
              HasSubstr("Radius reload error -- exit status 1: ERROR: Failed to reload module"));
  EXPECT_TRUE(accepted("bob", "bobpw"));
  program->send("*");
  EXPECT_EQ(program->wait().exitStatus, 0);

  // Once each, over both runs.
  const std::string billing = site_.read("ipad/billing.txt");
  EXPECT_EQ(occurrences(billing, "\r\n"), 2u) << billing;
  for (const char* line : {" [SL01-ANS] [jsmith] Connected (PPP) (Assigned IP adr 10.1.0.1)\r\n",
                           " [SL01-ANS] [jsmith] Disconnected (hangup)\r\n"}) {
    EXPECT_EQ(occurrences(billing, line), 1u) << billing;
  }
  // The users file replaced keeps its owner, group and mode; IPAD's files keep theirs; nothing of
  // the program's is left beside the detail logs.
  EXPECT_EQ(ownershipOf(configuration_->usersFile()), users);
  EXPECT_EQ(ownershipOf(site_ / "ipad/slip.usr"), ipadFile);
  EXPECT_EQ(ownershipOf(site_ / "ipad/billing.txt"), ipadFile);
  std::vector<std::string> left;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(configuration_->radacctDirectory())) {
    left.push_back(fs::relative(entry.path(), configuration_->radacctDirectory()).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace dialmate::e2e
