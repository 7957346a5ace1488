// The program's output without a terminal, as the operator reads it in a log or the journal:
// every line whole and stamped (the local date and time, or under the journal its priority),
// one summary line after each cycle, and under each route's message the file and the host's
// reason.
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

using ::testing::HasSubstr;

using testing_support::kSleeping;
constexpr std::string_view kRecord =
    "Tue Dec 22 10:00:00 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n"
    "\tFramed-Address = 192.168.10.21\n\n";

void writeSite(const SiteDir& site, std::string_view inputFile = "IPAD\\SLIP.USR",
               std::string_view reload = "") {
  site.writeConfig({inputFile, "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL", "", reload});
  site.write("ipad/slip.usr",
             "jsmith secret 192.168.10.21 600 3600 PPP\r\n"
             "mjones pa55word dynamic 900 7200 PPP\r\n"
             "DEFAULT secret dynamic 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string localTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The line of the output that holds the text, stamp included; empty when there is none.
std::string lineWith(const std::string& raw, std::string_view text) {
  for (const std::string& line : linesOf(raw)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

// Elsewhere than the journal each line starts with the local date and time; every line is
// whole, the sleep prompt's too while the program waits at it; and each cycle ends with its
// summary.
TEST(ServiceLogTest, EachLineIsWholeAndStartsWithTheLocalTimeAndEachCycleIsSummed) {
  SiteDir site;
  writeSite(site);
  site.write("radius/detail", std::string(kRecord) + std::string(kRecord));
  const std::string before = localTime(std::time(nullptr));
  RunningProgram program(site.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping)) << program.rawOutput();
  EXPECT_EQ(program.rawOutput().back(), '\n') << "the prompt waits as a whole line";
  program.send("x");
  ASSERT_TRUE(program.waitForOutput("Cycle 2: ")) << program.rawOutput();
  program.send("*");
  RunResult run = program.wait();
  const std::string after = localTime(std::time(nullptr));
  ASSERT_EQ(run.exitStatus, 0) << run.raw;
  ASSERT_EQ(run.raw.back(), '\n');
  for (const std::string& line : linesOf(run.raw)) {
    ASSERT_GE(line.size(), 21u) << "an empty line: " << run.raw;
    const std::string stamp = line.substr(0, 19);
    EXPECT_LE(before, stamp) << line;
    EXPECT_GE(after, stamp) << line;
    EXPECT_EQ(line[19], ' ') << line;
  }
  EXPECT_THAT(run.output, HasSubstr("Cycle 1: 2 users written, 1 skipped, 2 billing lines, "
                                    "1 detail log taken, "));
  EXPECT_THAT(run.output, HasSubstr("Cycle 2: 2 users written, 1 skipped, 0 billing lines, "
                                    "0 detail logs taken, "));
  EXPECT_THAT(run.output, HasSubstr(" s, no detail log\n"));
  // The summary comes after the cycle's messages and before its prompt.
  const std::size_t summary = run.output.find("Cycle 1: ");
  EXPECT_LT(run.output.find("1 record of the user file skipped"), summary);
  EXPECT_GT(run.output.find(kSleeping), summary);
}

struct JournalCase {
  const char* name;
  std::string_view inputFile;
  bool detailLog;
  std::string_view reload;
  // Lines (without their prefix) and the prefix each must have.
  std::vector<std::pair<std::string, std::string>> lines;
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class JournalTest : public ::testing::TestWithParam<JournalCase> {};

// When standard output is the journal's stream, each line carries the priority that the
// journal files it under: <3> a route's error, <4> skipped records or a failed reload, <5> a
// cycle with no detail log, <6> the rest.
TEST_P(JournalTest, EachLineCarriesItsPriority) {
  const JournalCase& c = GetParam();
  SiteDir site;
  writeSite(site, c.inputFile, c.reload);
  if (c.detailLog) site.write("radius/detail", kRecord);
  Launch journal;
  journal.journalStream = true;
  RunResult run = runProgram(site.path(), "*", 20s, journal);
  ASSERT_EQ(run.exitStatus, 0) << run.raw;
  for (const std::string& line : linesOf(run.raw)) {
    ASSERT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
  }
  for (const auto& [text, prefix] : c.lines) {
    EXPECT_EQ(lineWith(run.raw, text).substr(0, 3), prefix) << text << "\n" << run.raw;
  }
  EXPECT_EQ(lineWith(run.raw, "DIALMATE - Dialmate").substr(0, 3), "<6>");
  EXPECT_EQ(lineWith(run.raw, "Cycle 1: ").substr(0, 3), "<6>");
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, JournalTest,
    ::testing::Values(
        JournalCase{"SkippedRecords",
                    "IPAD\\SLIP.USR",
                    true,
                    "",
                    {{"1 record of the user file skipped -- check the user file.", "<4>"},
                     {"Working ... ", "<6>"}}},
        JournalCase{"NoDetailLog",
                    "IPAD\\SLIP.USR",
                    false,
                    "",
                    {{"Radius INPUT file name error -- may be in use or nonexistant ...", "<5>"},
                     {"radius/DETAIL: No such file or directory.", "<5>"}}},
        JournalCase{"MissingInput",
                    "IPAD\\NONE.USR",
                    true,
                    "",
                    {{"INPUT file name error -- Check for actual existance", "<3>"},
                     {"ipad/NONE.USR: No such file or directory.", "<3>"}}},
        JournalCase{"FailedReload",
                    "IPAD\\SLIP.USR",
                    true,
                    "echo cannot reach the server; exit 3",
                    {{"Radius reload error -- exit status 3: cannot reach the server", "<4>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// JOURNAL_STREAM that names another file than standard output (a program started from a
// service, its output sent elsewhere) is not the journal: the lines carry the local time.
TEST(ServiceLogTest, AJournalStreamThatIsNotStandardOutputGivesTheLocalTime) {
  SiteDir site;
  writeSite(site);
  Launch elsewhere;
  elsewhere.environment = {"JOURNAL_STREAM=8:12345"};
  RunResult run = runProgram(site.path(), "*", 20s, elsewhere);
  ASSERT_EQ(run.exitStatus, 0) << run.raw;
  EXPECT_NE(run.raw[0], '<') << run.raw;
  EXPECT_EQ(withoutStamp(linesOf(run.raw)[0]), linesOf(run.output)[0]);
  EXPECT_NE(linesOf(run.raw)[0], linesOf(run.output)[0]) << "a stamp was there";
}

}  // namespace
}  // namespace dialmate::e2e
