// The command line and the exit status, as a timer, a monitor or a shell script meets them:
// --help and --version touch nothing, a wrong command line says how to use the program and
// touches nothing, --once runs one cycle and tells by its status whether it went through, and
// every stop that is no orderly one says so on standard error when the screen goes elsewhere.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::kSleeping;
constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";
constexpr std::string_view kFileError =
    "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.";

std::size_t entriesIn(const SiteDir& site) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(site.path())) {
    ++entries;
  }
  return entries;
}

void writeSite(const SiteDir& site, std::string_view usersFile = "RADIUS\\USERS.") {
  site.writeConfig({"IPAD\\SLIP.USR", usersFile, "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "old\r\n");
}

Launch withArguments(std::vector<std::string> arguments) {
  Launch launch;
  launch.arguments = std::move(arguments);
  launch.separateErrors = true;
  return launch;
}

// In an empty directory, where any run would start the first-run questions.
TEST(CommandLineProgramTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> arguments;
    const char* text;
  } cases[] = {
      {{"--help"}, "Usage: dialmate [OPTION]..."},
      {{"--version"}, "dialmate 2.2"},
      {{"--once", "--vers"}, "dialmate 2.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    SiteDir site;
    RunResult run = runProgram(site.path(), "y", 20s, withArguments(c.arguments));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.output, ::testing::StartsWith(c.text));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(entriesIn(site), 0u) << "no file made";
  }
}

TEST(CommandLineProgramTest, AWrongCommandLineShowsTheUsageAndTouchesNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus"}, {"run"}, {"--once", "now"}, {"-h"}}) {
    SCOPED_TRACE(arguments.back());
    SiteDir site;
    writeSite(site);
    site.write("radius/detail", "Tue Dec 22 10:00:00 2026\n\tUser-Name = \"jsmith\"\n\n");
    RunResult run = runProgram(site.path(), "*", 20s, withArguments(arguments));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_THAT(run.errors, HasSubstr("dialmate: "));
    EXPECT_THAT(run.errors, HasSubstr("Usage: dialmate [--once]"));
    EXPECT_EQ(site.read("radius/users"), "old\r\n");
    EXPECT_TRUE(site.exists("radius/detail")) << "the detail log was not taken";
  }
}

// --once: the cycle, then the closing notice instead of the prompt; status 1 only when a
// route's error stopped the cycle. A missing detail log is the quiet cycle's normal state.
TEST(CommandLineProgramTest, OnceRunsOneCycleAndItsStatusSaysWhetherItWentThrough) {
  struct Case {
    const char* name;
    const char* usersFile;
    bool detailLog;
    int status;
    const char* message;
  } cases[] = {
      {"a whole cycle", "RADIUS\\USERS.", true, 0, nullptr},
      {"no detail log", "RADIUS\\USERS.", false, 0, "Radius INPUT file name error"},
      {"no users file directory", "NOWHERE\\USERS.", true, 1, "OUTPUT file name error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    writeSite(site, c.usersFile);
    if (c.detailLog) {
      site.write("radius/detail",
                 "Tue Dec 22 10:00:00 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = "
                 "Start\n\tFramed-Address = 192.168.10.21\n\n");
    }
    // No key comes: a prompt would wait its 255 seconds, past the harness's time-out.
    RunResult run = runProgram(site.path(), "", 20s, Launch{{"--once"}, {}, false});
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(kClosing));
    EXPECT_THAT(run.output, Not(HasSubstr(kSleeping)));
    if (c.message != nullptr) {
      EXPECT_THAT(run.output, HasSubstr(c.message));
    }
    if (c.detailLog && c.status == 0) {
      EXPECT_THAT(site.read("ipad/billing.txt"), HasSubstr("[jsmith] Connected"));
    }
  }
}

// A DIALMATE.CFG that ends too early fails the run: status 1, and the message on standard
// error too when standard output is not a terminal (here a pipe of its own).
TEST(CommandLineProgramTest, AFileThatEndsTooEarlyEndsWithStatusOneAndSaysSoOnStandardError) {
  SiteDir site;
  site.writeConfig({"A", "B", "C"});
  RunResult run = runProgram(site.path(), "", 20s, withArguments({}));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.output, HasSubstr(kFileError));
  EXPECT_EQ(run.errors, "dialmate: " + std::string(kFileError) + "\n");
}

// Standard error that is standard output's own file (a log, the journal) has the message
// already: it is not written twice.
TEST(CommandLineProgramTest, TheStopMessageIsNotWrittenTwiceToOneFile) {
  SiteDir site;
  site.writeConfig({"A", "B", "C"});
  RunResult run = runProgram(site.path(), "");
  EXPECT_EQ(run.exitStatus, 1);
  std::size_t first = run.output.find(kFileError);
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kFileError, first + 1), std::string::npos) << run.output;
}

}  // namespace
}  // namespace dialmate::e2e
