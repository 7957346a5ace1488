// The server in step with the IPAD user file, with nobody touching it: a private FreeRADIUS
// configured as the README says, and record 9 set to what the packaged systemd unit's reload
// runs (check the configuration, then HUP the server). A user added to the IPAD user file is let
// in after the next cycle and one removed is refused; a cycle with an unchanged list sends no
// HUP; the original form of the users file, which the server refuses, fails the reload with its
// message, and the next cycle tries again.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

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
constexpr std::string_view kReloaded = "Reloaded module \"dialmate_users\"";
constexpr std::string_view kHup = "Received HUP signal";
constexpr std::string_view kDropped = "Ignoring HUP (less than 5s since last one)";
constexpr std::string_view kFailed = "Radius reload error -- exit status 1: ";
// A reload sooner than this after the last one waits for a later cycle (the server ignores a
// HUP within 5 seconds of the one before): the test lets it pass before each cycle.
constexpr auto kSpacing = std::chrono::milliseconds(6500);
constexpr auto kServerSettles = std::chrono::milliseconds(3500);

class FreeRadiusReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!freeRadiusInstalled()) GTEST_SKIP() << "freeradius and radclient are not installed";
    if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
    // The list the server starts with, older than any the program writes: the server reloads
    // a file on a HUP only when its modification time moved.
    site_.write("radius/users", "");
    fs::last_write_time(site_ / "radius/users",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    configuration_ = std::make_unique<RadiusConfiguration>(
        site_.path(), RadiusSiteFiles{site_ / "radius/users", site_ / "radius/detail"});
    server_ = std::make_unique<RunningRadius>(*configuration_, site_ / "server.log");
    // The server does not reload a module within about 2 seconds of loading it, and takes the
    // file's change as seen all the same: the program's first reload comes after that.
    std::this_thread::sleep_for(kServerSettles);
  }

  void writeConfig(std::string_view form) {
    site_.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                       form, configuration_->reloadCommand(server_->pid())});
  }

  std::string serverLog() { return readFile(site_ / "server.log"); }

  // Waits, bounded, until the server's log holds the text `count` times.
  bool waitForLog(std::string_view text, std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (occurrences(serverLog(), text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A key after the spacing, then the next sleep prompt.
  void nextCycle(RunningProgram& program) {
    std::this_thread::sleep_for(kSpacing);
    std::size_t prompts = program.count(kSleeping);
    program.send("x");
    for (int i = 0; i < 500 && program.count(kSleeping) <= prompts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(program.count(kSleeping), prompts) << program.output();
  }

  // Whether the server lets the user in with this password.
  bool accepted(const std::string& name, const std::string& password) {
    return radiusAccepts(site_ / "request", configuration_->authPort(), name, password);
  }

  SiteDir site_;
  std::unique_ptr<RadiusConfiguration> configuration_;
  std::unique_ptr<RunningRadius> server_;
};

TEST_F(FreeRadiusReloadTest, TheServerFollowsTheIpadUserFileAndAFailedReloadIsRetried) {
  writeConfig("FREERADIUS");
  site_.write("ipad/slip.usr",
              "jsmith secret DYNAMIC 600 3600 PPP\r\nmary marypw 10.0.0.2 60 60 X\r\n");
  EXPECT_FALSE(accepted("jsmith", "secret")) << "the server's list starts empty";

  RunningProgram program(site_.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  // The first pass after start-up counts as a change.
  ASSERT_TRUE(waitForLog(kReloaded, 1)) << serverLog();
  EXPECT_TRUE(accepted("jsmith", "secret"));
  EXPECT_TRUE(accepted("mary", "marypw"));
  EXPECT_FALSE(accepted("bob", "bobpw"));

  // One user removed, one added.
  site_.write("ipad/slip.usr",
              "jsmith secret DYNAMIC 600 3600 PPP\r\nbob bobpw DYNAMIC 60 60 X\r\n");
  nextCycle(program);
  ASSERT_TRUE(waitForLog(kReloaded, 2)) << serverLog();
  EXPECT_TRUE(accepted("bob", "bobpw"));
  EXPECT_FALSE(accepted("mary", "marypw"));
  EXPECT_TRUE(accepted("jsmith", "secret"));

  // The same list: no reload.
  std::size_t hups = occurrences(serverLog(), kHup);
  nextCycle(program);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(occurrences(serverLog(), kHup), hups);
  program.send("*");
  RunResult result = program.wait();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.output, Not(HasSubstr("Radius reload error"))) << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("Reloaded"))) << "the command's output stays off the screen";

  // The original form, which the server refuses: the reload fails with its message, the server
  // keeps the list it has, and the next cycle runs the reload again.
  writeConfig("");
  RunningProgram original(site_.path());
  ASSERT_TRUE(original.waitForOutput(kSleeping)) << original.output();
  EXPECT_EQ(original.count(kFailed), 1u) << original.output();
  nextCycle(original);
  EXPECT_EQ(original.count(kFailed), 2u) << original.output();
  EXPECT_EQ(occurrences(serverLog(), kHup), hups) << "a failed check sends no HUP";
  EXPECT_TRUE(accepted("bob", "bobpw"));
  original.send("*");
  EXPECT_EQ(original.wait().exitStatus, 0);
}

// Someone else reloads the server a moment before the program does (an operator, a configuration
// tool): the server drops the program's HUP with a line of its log, and the command succeeds all
// the same. The program's run once more, 6 seconds later, lets the new user in; a cycle with the
// same list after it runs nothing.
TEST_F(FreeRadiusReloadTest, AReloadThatTheServerDroppedIsMadeAgain) {
  writeConfig("FREERADIUS");
  std::string users = "jsmith secret DYNAMIC 600 3600 PPP\r\n";
  site_.write("ipad/slip.usr", users);
  RunningProgram program(site_.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.output();
  ASSERT_TRUE(waitForLog(kHup, 1)) << serverLog();
  ASSERT_TRUE(accepted("jsmith", "secret"));
  // The first pass's run again, 6 seconds later (a program that runs it once runs no more).
  waitForLog(kHup, 2);

  // The foreign HUP comes this long before the key that starts the program's cycle; the
  // program's HUP follows the key by its pass and the command's check of the configuration.
  for (auto before : {300ms, 3000ms}) {
    SCOPED_TRACE(before.count());
    const std::string name = "user" + std::to_string(before.count());
    users += name + " pw DYNAMIC 600 3600 PPP\r\n";
    site_.write("ipad/slip.usr", users);
    // The server takes a HUP 5 seconds after the last one it took.
    std::this_thread::sleep_for(kSpacing);
    const std::size_t dropped = occurrences(serverLog(), kDropped);
    const std::size_t hups = occurrences(serverLog(), kHup);
    const auto foreign = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(server_->pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLog(kHup, hups + 1)) << serverLog();
    std::this_thread::sleep_until(foreign + before);
    program.send("x");
    ASSERT_TRUE(waitForLog(kDropped, dropped + 1)) << serverLog();
    const auto gap = std::chrono::steady_clock::now() - foreign;
    EXPECT_LT(gap, 5s) << "the program's HUP came too late to be dropped";
    EXPECT_FALSE(accepted(name, "pw")) << "the server dropped the change";

    ASSERT_NO_FATAL_FAILURE(nextCycle(program));
    EXPECT_TRUE(accepted(name, "pw")) << serverLog();
  }
  const std::size_t hups = occurrences(serverLog(), kHup);
  ASSERT_NO_FATAL_FAILURE(nextCycle(program));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(occurrences(serverLog(), kHup), hups);
  program.send("*");
  RunResult result = program.wait();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.output, Not(HasSubstr("Radius reload error"))) << result.output;
}

// The configuration that these tests give the server is the one the README shows an operator.
TEST(FreeRadiusReadme, ShowsTheEditsThatTheTestsMake) {
  const std::string readme = readFile(fs::path(DIALMATE_SOURCE_DIR) / "README.md");
  // The walk-through's steps, each command in a numbered list.
  auto listed = [](const std::string& lines) {
    return "   ```sh\n" + std::regex_replace(lines, std::regex("(^|\n)(.)"), "$1   $2");
  };
  EXPECT_THAT(readme, HasSubstr(listed(filesInstanceCommands(
                                    "/etc/freeradius/3.0",
                                    "/etc/freeradius/3.0/mods-config/files/dialmate")) +
                                "   ```\n"));
  EXPECT_THAT(readme, HasSubstr("```\n" + detailModuleText("/var/log/freeradius/radacct/detail") +
                                "```\n"));
  EXPECT_THAT(readme, HasSubstr("authorize {\n\t...\n\tfiles\n\tdialmate_users\n"));
  EXPECT_THAT(readme, HasSubstr("accounting {\n\t...\n\tdetail\n\tdialmate_detail\n"));
  EXPECT_THAT(readme, HasSubstr("\n   " + radminReloadCommand("/run/freeradius/freeradius.sock") +
                                "\n   EOF\n"));
  EXPECT_THAT(readme, HasSubstr(listed(accountSetUpCommands("/etc/freeradius/3.0",
                                                            "/var/log/freeradius", "dialmate")) +
                                "   ```\n"));
  EXPECT_THAT(readme, HasSubstr("printf '" +
                                std::regex_replace(kRadiusUmaskDropIn, std::regex("\n"), "\\n") +
                                "' > /etc/systemd/system/freeradius.service.d/dialmate.conf\n"));
  EXPECT_THAT(readme,
              HasSubstr("\n   cd /var/lib/dialmate && runuser -u dialmate -- dialmate --check\n"));
  EXPECT_THAT(readme, HasSubstr("\n   " + radclientLoginCommand("jsmith", "secret", "127.0.0.1") +
                                "\n"));
}

}  // namespace
}  // namespace dialmate::e2e
