// The program as a whole: start-up, configuration, dialog, cycle, routes and stop, run as the
// built binary in a temporary site directory, through pipes (plain output) and through tmux.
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

using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::kSleeping;
constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";
constexpr std::string_view kBanner = "DIALMATE - Dialmate Text Formatter - Ver 2.2 961205";

// The last colour sequence that the screen capture shows before the text: the text's colour.
std::string colourOf(const std::string& screen, std::string_view text) {
  // Searches backwards from the first place the text occurs, so colour changes after it play no
  // part. With the sequence at 10 and its closing 'm' at 14, the result is the 14 - 10 + 1 = 5
  // characters "ESC[96m".
  std::size_t at = screen.find(text);
  // Text that is missing and text without a colour both give an empty string, so a caller that
  // looks for colour digits in the result fails instead of passing by accident.
  if (at == std::string::npos) return {};
  std::size_t sequence = screen.rfind("\x1b[", at);
  if (sequence == std::string::npos) return {};
  return screen.substr(sequence, screen.find('m', sequence) - sequence + 1);
}

// A site whose files all exist: three users, accounting off.
void writeSmallSite(const SiteDir& site, std::string_view accounting = "N") {
  // Records go by position: input path, output path, mask, accounting switch, detail log, billing
  // file and one more. The paths are in DOS form, with capitals, backslashes and a trailing dot,
  // while the files below are lower case with slashes; the program has to match the two.
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", accounting,
                    "RADIUS\\DETAIL.", "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr",
             "jsmith secret 192.168.10.21 600 3600 PPP\r\n"
             "mjones pa55word dynamic 900 7200 PPP\r\n");
  // This marker lets tests tell whether a cycle has replaced the users file: as long as it reads
  // "old", no new list was put in place.
  site.write("radius/users", "old\r\n");
  site.write("ipad/billing.txt", "");
}

TEST(ProgramTest, StarOnThePipeRunsOneCycleAndShowsTheClosingNotice) {
  SiteDir site;
  writeSmallSite(site);
  // The key is in the pipe before the program starts, yet it must not cut the first cycle short:
  // the prompt appears and the users file is rewritten before the star takes effect.
  RunResult run = runProgram(site.path(), "*");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr(kBanner));
  EXPECT_THAT(run.output, HasSubstr(kSleeping));
  EXPECT_THAT(run.output, HasSubstr(kClosing));
  EXPECT_THAT(site.read("radius/users"), HasSubstr("jsmith"));
  EXPECT_THAT(run.output, Not(HasSubstr("\x1b["))) << "plain output holds no control sequences";
}

TEST(ProgramTest, InterruptKeyStopsAtTheFirstCheckWithoutClosingNotice) {
  SiteDir site;
  writeSmallSite(site);
  // On a pipe no terminal driver turns byte 3 into SIGINT, so the program has to recognise the
  // byte itself. Unlike the star, it takes effect before the first cycle.
  RunResult run = runProgram(site.path(), "\x03");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr(kClosing)));
  EXPECT_THAT(site.read("radius/users"), "old\r\n") << "no cycle ran";
}

TEST(ProgramTest, ShortConfigurationFileShowsItsErrorAndStops) {
  SiteDir site;
  // Three records are too few; the other tests write at least seven. The input is empty, so the
  // program must end without waiting for a key.
  site.writeConfig({"A", "B", "C"});
  RunResult run = runProgram(site.path(), "");
  EXPECT_EQ(run.exitStatus, 1) << "a run that could not start is no clean stop";
  EXPECT_THAT(run.output,
              HasSubstr("DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair."));
  EXPECT_THAT(run.output, Not(HasSubstr(kClosing)));
  EXPECT_THAT(run.output, Not(HasSubstr(kSleeping)));
}

// One faulty set-up: both paths and the accounting switch replace records 1, 2 and 4 of the small
// site's configuration, and message is a part of the output that the fault must produce.
struct RouteCase {
  const char* name;
  const char* inputPath;
  const char* outputPath;
  const char* accounting;
  const char* message;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// RouteCase; otherwise a failure would show the row as raw bytes.
void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.name; }

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

// Each route shows its message and then a prompt; "*" there ends the program in order.
TEST_P(RouteTest, MessageThenPromptThenStarEnds) {
  const RouteCase& row = GetParam();
  SiteDir site;
  writeSmallSite(site);
  // Overwrites the configuration just written but keeps the site's files, so the row's own values
  // are what leads to the message. For NoDetailLog that is the switch "Y", as the small site has
  // no radius/detail.
  site.writeConfig({row.inputPath, row.outputPath, "255.255.255.0", row.accounting,
                    "RADIUS\\DETAIL.", "IPAD\\BILLING.TXT", "SL"});
  RunResult run = runProgram(site.path(), "*");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::size_t message = run.output.find(row.message);
  ASSERT_NE(message, std::string::npos) << run.output;
  // The search starts at the message, so a prompt shown before it does not count.
  EXPECT_NE(run.output.find(kSleeping, message), std::string::npos) << run.output;
  EXPECT_THAT(run.output, HasSubstr(kClosing));
}

// The last argument turns the name of each row into the test's suffix, as in
// Routes/RouteTest.MessageThenPromptThenStarEnds/MissingInput. Names must therefore be unique and
// hold only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        RouteCase{"MissingInput", "IPAD\\NONE.USR", "RADIUS\\USERS.", "N",
                  "INPUT file name error -- Check for actual existance of input file name."},
        RouteCase{"OutputDirectoryMissing", "IPAD\\SLIP.USR", "NOWHERE\\USERS.", "N",
                  "OUTPUT file name error -- Check for actual existance of output file path."},
        RouteCase{"NoDetailLog", "IPAD\\SLIP.USR", "RADIUS\\USERS.", "Y",
                  "Radius INPUT file name error -- may be in use or nonexistant ..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramTest, MissingInputCostsOneCycleEachTimeWithoutEnd) {
  SiteDir site;
  writeSmallSite(site);
  site.writeConfig({"IPAD\\NONE.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""});
  // Each 'x' ends one wait at the prompt and starts another cycle; the star ends the last wait.
  RunResult run = runProgram(site.path(), std::string(20, 'x') + "*");
  EXPECT_EQ(run.exitStatus, 0);
  std::size_t messages = 0;
  // Going on from at + 1 moves past the match just counted, so the loop ends.
  for (std::size_t at = run.output.find("INPUT file name error"); at != std::string::npos;
       at = run.output.find("INPUT file name error", at + 1)) {
    ++messages;
  }
  // The first cycle needs no key and the 20 'x' keys bring one each: 1 + 20 = 21 messages.
  EXPECT_EQ(messages, 21u) << run.output;
}

// The first-run dialog, answered key by key from the pipe (longer than the type-ahead queue).
TEST(DialogTest, WritesTheConfigurationFileFromTheAnswers) {
  SiteDir site;
  RunResult run = runProgram(site.path(), testing_support::kExampleKeys);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Configuration file written.  Re-run DIALMATE to process files."));
  EXPECT_EQ(site.read("DIALMATE.CFG"), testing_support::kExampleFile);
  // Its owner's alone, whatever the umask: a record 10 added later may hold a password.
  EXPECT_EQ(std::filesystem::status(site / "DIALMATE.CFG").permissions(),
            std::filesystem::perms(0600));
  EXPECT_THAT(run.output, Not(HasSubstr(kSleeping))) << "a dialog run converts nothing";
}

TEST(DialogTest, ConfirmationAnsweredNoAsksAgainAndSwitchOffLeavesLogRecordsEmpty) {
  SiteDir site;
  RunResult run = runProgram(site.path(),
                             "y" "a\r" "b\r" "c\r" "n"      // first pass, not confirmed
                             "Y" "in\r" "out\r" "mask\r" "y"  // shifted Y counts as yes
                             "n");                           // switch off: saved at once
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // Answers are stored in capitals, "in" as "IN". The file still has seven records: three answers,
  // the switch "N" and three empty lines.
  EXPECT_EQ(site.read("DIALMATE.CFG"), "IN\r\nOUT\r\nMASK\r\nN\r\n\r\n\r\n\r\n");
  std::size_t first = run.output.find("Build it now? (Y/N)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(run.output.find("Build it now? (Y/N)", first + 1), std::string::npos);
}

TEST(DialogTest, DecliningShowsTheClosingNoticeAndWritesNothing) {
  SiteDir site;
  // Enter alone counts as declining; the small site is not written here, so the missing
  // configuration file brings up the question.
  RunResult run = runProgram(site.path(), "\r");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(run.output, HasSubstr("Configuration file not found.  Build it now? (Y/N)"));
  EXPECT_THAT(run.output, HasSubstr(kClosing));
  EXPECT_FALSE(site.exists("DIALMATE.CFG"));
}

TEST(ProgramTest, TerminationSignalDuringACycleStopsInOrder) {
  SiteDir site;
  writeSmallSite(site);
  std::string users;
  // The long list keeps the cycle busy, so that the signal sent after "Working" appears has a good
  // chance of arriving in the middle of it.
  for (int i = 0; i < 200000; ++i) {
    users += "user" + std::to_string(i) + " pw" + std::to_string(i) + " dynamic 600 3600 PPP\r\n";
  }
  site.write("ipad/slip.usr", users);
  RunningProgram program(site.path());
  ASSERT_TRUE(program.waitForOutput("Working", 20s)) << program.output();
  program.signal(SIGTERM);
  RunResult run = program.wait(20s);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr(kClosing)));
  // The users file is whole: the old list, or the new one if the pass had ended.
  std::string after = site.read("radius/users");
  // Signal and cycle race, so both outcomes pass. user199999 is the last record of the input, so a
  // new list cut short would lack it and fail.
  EXPECT_TRUE(after == "old\r\n" || after.find("user199999") != std::string::npos);
  // A stopped cycle must not leave a partly written file beside the list; the set-up put nothing
  // but "users" in this directory.
  for (const auto& entry : std::filesystem::directory_iterator(site / "radius")) {
    EXPECT_EQ(entry.path().filename(), "users") << "left behind: " << entry.path();
  }
}

TEST(ProgramTest, StatusLinesDoNotFloodPlainOutput) {
  SiteDir site;
  writeSmallSite(site);
  std::string users;
  for (int i = 0; i < 5000; ++i) users += "u" + std::to_string(i) + " p dynamic 1 2 3\r\n";
  site.write("ipad/slip.usr", users);
  RunResult run = runProgram(site.path(), "*");
  EXPECT_EQ(run.exitStatus, 0);
  // One line of status per record would give 5000 line ends or more, far above the limit of 100.
  EXPECT_LT(std::count(run.output.begin(), run.output.end(), '\n'), 100) << run.output.substr(0, 2000);
}

// Through a real terminal.
TEST(TerminalTest, BannerAtTheBottomCyanPromptOnRow24AndStarEnds) {
  SiteDir site;
  writeSmallSite(site);
  TmuxSession tmux(site.path());
  ASSERT_TRUE(tmux.waitForText(kSleeping)) << tmux.screen();
  std::vector<std::string> rows = tmux.rows();
  // Stops the test before rows[23] is read out of range; rows count from 0, so index 23 is row 24.
  ASSERT_GE(rows.size(), 24u);
  EXPECT_THAT(rows[23], HasSubstr(kSleeping)) << tmux.screen();
  EXPECT_THAT(tmux.screen(), HasSubstr(kBanner));
  // Bright cyan: SGR 96, or 36 with bold, depending on how the terminal reports it.
  std::string colour = colourOf(tmux.screenWithColours(), kSleeping);
  EXPECT_TRUE(colour.find("96") != std::string::npos || colour.find("36") != std::string::npos)
      << colour;
  tmux.sendText("*");
  EXPECT_EQ(tmux.waitForExit(), 0);
  EXPECT_THAT(tmux.screen(), HasSubstr(kClosing));
  // Whatever terminal modes the program changes for reading single keys must be put back by the
  // time it exits.
  EXPECT_EQ(tmux.modesBefore(), tmux.modesAfter());
}

TEST(TerminalTest, MissingInputShowsTheRedRoutePromptAndCtrlCStopsWithoutNotice) {
  SiteDir site;
  writeSmallSite(site);
  site.writeConfig({"IPAD\\NONE.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""});
  TmuxSession tmux(site.path());
  ASSERT_TRUE(tmux.waitForText(kSleeping)) << tmux.screen();
  std::string colour = colourOf(tmux.screenWithColours(), kSleeping);
  // The prompt's text is the same as after a good cycle, so its colour is what tells them apart:
  // SGR 91 is bright red, and 31 is red, which a terminal may show with bold.
  EXPECT_TRUE(colour.find("91") != std::string::npos || colour.find("31") != std::string::npos)
      << colour;
  EXPECT_THAT(tmux.screen(), HasSubstr("INPUT file name error"));
  tmux.sendKey("C-c");
  EXPECT_EQ(tmux.waitForExit(), 0);
  EXPECT_THAT(tmux.screen(), Not(HasSubstr(kClosing)));
  EXPECT_EQ(tmux.modesBefore(), tmux.modesAfter());
}

// A terminal that takes no control sequences (TERM dumb or unset) gets the log, as a pipe does:
// no colour, no cursor movement, each line at the left margin; a key is read as it is typed.
TEST(TerminalTest, ATerminalWithoutControlSequencesGetsThePlainLog) {
  for (std::string_view term : {"dumb", ""}) {
    SCOPED_TRACE(std::string("TERM=") + std::string(term));
    SiteDir site;
    writeSmallSite(site);
    site.writeConfig({"IPAD\\NONE.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""});
    TmuxSession tmux(site.path(), 80, 25, term);
    ASSERT_TRUE(tmux.waitForText(kSleeping)) << tmux.screen();
    EXPECT_THAT(tmux.screen(), HasSubstr("INPUT file name error"));
    // The history is included so that a control sequence in lines already scrolled off is found
    // too, and the capture with colours because a plain one would hide them.
    const std::string all = tmux.history() + tmux.screenWithColours();
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    // "2027-01-04 12:00:00 Sleeping ...": the stamp at the margin, then the prompt.
    std::vector<std::string> rows = tmux.rows();
    // The stamp takes 10 + 1 + 8 characters and a space follows, so the prompt starts at index 20.
    // A line that did not begin at the left margin would shift it.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
      return row.find(kSleeping) == 20;
    })) << all;
    tmux.sendText("*");
    EXPECT_EQ(tmux.waitForExit(), 0);
    EXPECT_THAT(tmux.screen(), HasSubstr(kClosing));
    EXPECT_EQ(tmux.modesBefore(), tmux.modesAfter());
  }
}

}  // namespace
}  // namespace dialmate::e2e
