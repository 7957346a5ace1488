// The site's files as other programs and other users may leave them: what stands under a
// file's name is not always a regular file. Run as the built program in temporary sites.
#include <signal.h>
#include <sys/stat.h>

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

const std::string kUser = "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
const std::string kRecord =
    "Tue Dec 22 15:00:01 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n"
    "\tFramed-IP-Address = 10.0.0.1\n\tNAS-Port = 7\n\n";

// A site with accounting on, every file in place.
void writeSite(const SiteDir& site) {
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr", kUser);
  site.write("radius/users", "old\r\n");
  site.write("radius/detail", kRecord);
  site.write("ipad/billing.txt", "");
}

void makeFifo(const SiteDir& site, const std::string& name) {
  fs::remove_all(site / name);
  if (mkfifo((site / name).c_str(), 0600) != 0) throw HarnessError("mkfifo " + name);
}

std::string notRegular(const std::string& name, const std::string& what) {
  return name + " is " + what + ", not a regular file -- left alone.";
}

// Each site file in turn is a FIFO (or a directory): the cycle takes that file's route, with a
// line that names the file, and never waits on it; the sleep prompt comes, and SIGTERM there
// stops the program in order. The other files are untouched.
TEST(SiteFilesTest, AFileThatIsNoRegularFileTakesItsRouteAndNothingWaitsOnIt) {
  struct Case {
    const char* file;
    const char* what;  // "fifo" or "directory"
    const char* message;
  } cases[] = {
      {"ipad/slip.usr", "fifo", "INPUT file name error"},
      {"radius/users", "fifo", "OUTPUT file name error"},
      {"radius/users", "directory", "OUTPUT file name error"},
      {"radius/detail", "fifo", "Radius INPUT file name error"},
      {"ipad/billing.txt", "fifo", "Radius OUTPUT file name error"},
      {"radius/detail.work", "fifo", "Radius OUTPUT file name error"},
      {"radius/detail.work", "directory", "Radius OUTPUT file name error"},
      {"radius/detail.progress", "fifo", "Radius OUTPUT file name error"},
      {"radius/detail.progress", "directory", "Radius OUTPUT file name error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " a " + c.what);
    SiteDir site;
    writeSite(site);
    const bool fifo = std::string_view(c.what) == "fifo";
    if (fifo) {
      makeFifo(site, c.file);
    } else {
      fs::remove_all(site / c.file);
      fs::create_directory(site / c.file);
    }
    // A work file must stand beside its progress file for the progress file to be read.
    if (std::string_view(c.file) == "radius/detail.progress") site.write("radius/detail.work", "");

    RunningProgram program(site.path());
    ASSERT_TRUE(program.waitForOutput(kSleeping, 20s)) << program.output();
    program.signal(SIGTERM);
    RunResult run = program.wait(20s);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr(std::string(c.message) + " -- "));
    // Right under the route's message (plain output ends lines with LF alone).
    const std::string line = notRegular(c.file, fifo ? "a FIFO" : "a directory");
    std::size_t message = run.output.find(c.message);
    ASSERT_NE(message, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\n', message) + 1, run.output.find(line + "\n")) << run.output;
    EXPECT_TRUE(fifo ? fs::is_fifo(site / c.file) : fs::is_directory(site / c.file));
  }
}

// A DIALMATE.CFG that is no regular file is no missing one: no first-run questions (which could
// not write the file there), but the configuration error, a line naming what stands there, and
// the exit status of a configuration error.
TEST(SiteFilesTest, AConfigurationFileThatIsNoRegularFileIsTheConfigurationError) {
  for (const char* what : {"fifo", "directory"}) {
    SCOPED_TRACE(what);
    SiteDir site;
    if (std::string_view(what) == "fifo") {
      makeFifo(site, "DIALMATE.CFG");
    } else {
      fs::create_directory(site / "DIALMATE.CFG");
    }
    RunResult run = runProgram(site.path(), "y");
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 78) << run.output;
    EXPECT_THAT(run.output, HasSubstr("DIALMATE.CFG File Error -- "));
    EXPECT_THAT(run.output, HasSubstr(notRegular("DIALMATE.CFG", std::string_view(what) == "fifo"
                                                                     ? "a FIFO"
                                                                     : "a directory")));
    EXPECT_THAT(run.output, Not(HasSubstr("Build it now?")));
  }
}

// Settings that would name a wrong file stop the program before it touches any: a 64-character
// record 2 (cut at 60 it named another users file), a 65-character record 5 (cut, it named
// another detail log, and the real one was never billed), a users file that is the billing log,
// the IPAD user file or DIALMATE.CFG (the users list was written over it).
TEST(SiteFilesTest, SettingsThatWouldNameAWrongFileAreTheConfigurationError) {
  const std::string users64 = "RADIUS\\" + std::string(56, 'U') + ".";  // 64 characters
  const std::string detail65 = "RADIUS\\" + std::string(57, 'D') + ".";  // 65 characters
  struct Case {
    const char* name;
    std::string usersFile, detailLog;
    const char* line;
  } cases[] = {
      {"a 64-character record 2", users64, "RADIUS\\DETAIL.",
       "Record 2 is longer than its 60 characters -- a name is never cut."},
      {"a 65-character record 5", "RADIUS\\USERS.", detail65,
       "Record 5 is longer than its 60 characters -- a name is never cut."},
      {"the users file is the billing log", "ipad\\BILLING.TXT", "RADIUS\\DETAIL.",
       "Record 2 names the file of record 6 -- the users file would be written over it."},
      {"the users file is the IPAD user file", "IPAD\\SLIP.USR", "RADIUS\\DETAIL.",
       "Record 2 names the file of record 1 -- the users file would be written over it."},
      {"the users file is DIALMATE.CFG", "DIALMATE.CFG", "RADIUS\\DETAIL.",
       "Record 2 names DIALMATE.CFG itself -- the users file would be written over it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    writeSite(site);
    site.writeConfig({"IPAD\\SLIP.USR", c.usersFile, "255.255.255.0", "Y", c.detailLog,
                      "IPAD\\BILLING.TXT", "SL"});
    const std::string settings = site.read("DIALMATE.CFG");
    RunResult run = runProgram(site.path(), "*");
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 78) << run.output;
    EXPECT_THAT(run.output, HasSubstr("DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG "
                                      "file to repair.\n" + std::string(c.line) + "\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("Working")));
    // Nothing touched: no users file made or replaced, no detail log taken, no line billed.
    EXPECT_EQ(site.read("DIALMATE.CFG"), settings);
    EXPECT_EQ(site.read("ipad/slip.usr"), kUser);
    EXPECT_EQ(site.read("radius/users"), "old\r\n");
    EXPECT_EQ(site.read("radius/detail"), kRecord);
    EXPECT_EQ(site.read("ipad/billing.txt"), "");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(site / "radius")) ++entries;
    EXPECT_EQ(entries, 2u) << "the users file and the detail log only";
  }
}

}  // namespace
}  // namespace dialmate::e2e
