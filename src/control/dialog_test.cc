#include "control/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "control/configuration.h"
#include "platform/file_system.h"
#include "tests/support/program_texts.h"
#include "tests/support/text_services.h"
#include "text/record_file.h"
#include "text/stop.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

const std::string kBuildIt = "Configuration file not found.  Build it now? (Y/N)";
using testing_support::kExampleFile;
using testing_support::kExampleKeys;

// The driver's values as they stand when the dialog handler has fired in load: the trap
// disarmed, every setting null, DIALMATE.CFG missing from the in-memory host, whose root
// stands for the current directory. The operator types on an in-memory keyboard, one key
// after another as a person would.
struct DialogRun : testing_support::TextServices {

  // Each key arrives a quarter of a second after the one before it.
  void typeSlowly(const std::string& keys) {
    Clock::TimePoint at = clock.now();
    for (char key : keys) {
      at += 250ms;
      terminal.typeAt(at, std::string(1, key));
    }
  }

  // Runs the dialog to its end. The exit route records its call and returns, which the dialog
  // must turn into the stop all the same.
  void runToTheEnd() {
    try {
      runDialog(configuration, answer, configFile, console, [this] { ++exitRoutes; });
    } catch (const StopRequest&) {
      stopped = true;
    }
  }

  int countLines(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : terminal.history()) count += line.rfind(prefix, 0) == 0;
    return count;
  }

  // The lowest row of the visible screen that begins with the text, or 0.
  int rowStartingWith(const std::string& text) const {
    for (int row = 25; row >= 1; --row) {
      if (terminal.row(row).rfind(text, 0) == 0) return row;
    }
    return 0;
  }

  Colour colourOfRow(const std::string& text) const {
    int row = rowStartingWith(text);
    if (row == 0) {
      ADD_FAILURE() << text << " is not on the screen:\n" << terminal.screen();
      return Colour::Black;
    }
    return terminal.cell(row, 1).attribute.foreground;
  }

  std::optional<std::string> configFileBytes() const {
    if (!host.exists("DIALMATE.CFG")) return std::nullopt;
    return host.contents("DIALMATE.CFG");
  }

  RecordFile configFile{files, trap};
  Configuration configuration;
  TextField answer{1};
  int exitRoutes = 0;
  bool stopped = false;
};

TEST(DialogTest, AnswersAndLoops) {
  struct Case {
    const char* name;
    std::string keys;
    std::optional<std::string> file;  // nullopt: declined, nothing written
    int buildItQuestions;
    int bells = 0;
  } cases[] = {
      {"every setting, lower case saved upper", kExampleKeys, kExampleFile, 1},
      {"Enter alone at Build it now", "\r", std::nullopt, 1},
      {"n at Build it now", "n", std::nullopt, 1},
      {"shifted N at Build it now", "N", std::nullopt, 1},
      {"another key at Build it now", "*", std::nullopt, 1},
      {"shifted Y counts as yes everywhere", "Ya\rb\rc\rYYd\re\rSL\rY",
       "A\r\nB\r\nC\r\nY\r\nD\r\nE\r\nsl\r\n", 1},
      {"first confirmation no asks Build it now again, then no", "ya\rb\rc\rnn", std::nullopt, 2},
      {"first confirmation no, the second pass replaces the answers",
       "ya\rb\rc\rnYin\rout\rmask\ryn", "IN\r\nOUT\r\nMASK\r\nN\r\n\r\n\r\n\r\n", 2},
      {"Enter alone at the first confirmation is no", "ya\rb\rc\r\r\r", std::nullopt, 2},
      {"switch no skips the log settings", "ya\rb\rc\ryn", "A\r\nB\r\nC\r\nN\r\n\r\n\r\n\r\n", 1},
      {"switch answered with another letter", "ya\rb\rc\ryq", "A\r\nB\r\nC\r\nQ\r\n\r\n\r\n\r\n",
       1},
      {"switch answered by Enter alone", "ya\rb\rc\ry\r", "A\r\nB\r\nC\r\n\r\n\r\n\r\n\r\n", 1},
      {"second confirmation no asks the switch again",
       "ya\rb\rc\ryyd\re\rsl\rnyf\rg\rhi\ry", "A\r\nB\r\nC\r\nY\r\nF\r\nG\r\nHI\r\n", 1},
      {"second confirmation no, then switch no keeps the earlier log settings",
       "ya\rb\rc\ryyd\re\rsl\rnn", "A\r\nB\r\nC\r\nN\r\nD\r\nE\r\nSL\r\n", 1},
      {"Enter alone at question 2", "y\rb\rc\ryn", "\r\nB\r\nC\r\nN\r\n\r\n\r\n\r\n", 1},
      {"the 61st character of a path is refused",
       "y" + std::string(61, 'p') + "\rb\rc\ryn",
       std::string(60, 'P') + "\r\nB\r\nC\r\nN\r\n\r\n\r\n\r\n", 1, 1},
      {"the third letter of the designation is refused", "ya\rb\rc\ryyd\re\rslx\ry",
       "A\r\nB\r\nC\r\nY\r\nD\r\nE\r\nSL\r\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run;
    run.typeSlowly(c.keys);

    run.runToTheEnd();

    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.terminal.keysLeft(), 0u) << "the dialog ended before the operator did";
    EXPECT_EQ(run.configFileBytes(), c.file);
    EXPECT_EQ(run.exitRoutes, c.file ? 0 : 1);
    EXPECT_EQ(run.countLines(kBuildIt), c.buildItQuestions);
    EXPECT_EQ(run.terminal.bellCount(), c.bells);
    EXPECT_FALSE(run.configFile.isOpen());
  }
}

// Every prompt, heading and closing line in its place, with the echo of what was typed.
TEST(DialogTest, TheScreenOfAWholeDialog) {
  DialogRun run;
  run.typeSlowly(kExampleKeys);
  run.runToTheEnd();
  std::vector<std::string> want = {
      kBuildIt + " Y",
      "",
      "IPAD to Radius Users File Conversion",
      std::string(36, '='),
      "",
      "Enter INPUT file and path (eg, I:\\IPAD\\SLIP.USR):",
      "I:\\IPAD\\SLIP.USR",
      "Enter OUTPUT file and path (eg, K:\\RADIUS\\USERS.TXT):",
      "K:\\RADIUS\\USERS.TXT",
      "Enter default netmask (eg, 255.255.255.0): 255.255.255.0",
      "Everything correct? (Y/N) Y",
      "",
      "Radius Log File to IPAD Billing Conversion",
      std::string(42, '='),
      "",
      "Do you want to add the Radius log file data to the IPAD billing file? (Y/N) Y",
      "Enter Radius Log file location (eg, C:\\RADIUS\\DETAIL.TXT):",
      "C:\\RADIUS\\DETAIL.TXT",
      "Enter IPAD Billing Log file location (eg, I:\\IPAD\\LOG\\BILLING.TXT):",
      "I:\\IPAD\\LOG\\BILLING.TXT",
      "Enter two-letter terminal designation (eg, SL): SL",
      "Everything correct? (Y/N) Y",
      "",
      "Configuration file written.  Re-run DIALMATE to process files.",
      "",
      "If you need to re-do the configuration data, simply",
      "delete the DIALMATE.CFG file.",
  };
  EXPECT_EQ(run.terminal.transcript(), want) << run.terminal.screen();
  EXPECT_EQ(run.exitRoutes, 0);
  EXPECT_TRUE(run.stopped);

  // Green from the accounting heading on, yellow for the closing lines.
  struct Colouring {
    const char* text;
    Colour colour;
  } colourings[] = {
      {"Radius Log File to IPAD Billing Conversion", Colour::Green},
      {"Do you want to add", Colour::Green},
      {"C:\\RADIUS\\DETAIL.TXT", Colour::Green},
      {"Everything correct?", Colour::Green},
      {"Configuration file written.", Colour::Yellow},
      {"If you need to re-do", Colour::Yellow},
      {"delete the DIALMATE.CFG file.", Colour::Yellow},
  };
  for (const Colouring& c : colourings) EXPECT_EQ(run.colourOfRow(c.text), c.colour) << c.text;
}

// Cyan from the first question on, also when the first confirmation leads back to it.
TEST(DialogTest, TheUserListQuestionsAreCyan) {
  DialogRun run;
  run.typeSlowly("ya\rb\rc\rn\r");
  run.runToTheEnd();
  EXPECT_EQ(run.exitRoutes, 1);
  for (const std::string& text : {std::string("IPAD to Radius Users File Conversion"),
                                  std::string("Enter default netmask"),
                                  std::string("Everything correct?"), kBuildIt}) {
    EXPECT_EQ(run.colourOfRow(text), Colour::Cyan) << text;
  }
  // The second "Build it now?" stands after the first confirmation, not before it.
  EXPECT_GT(run.rowStartingWith(kBuildIt), run.rowStartingWith("Everything correct?"));
}

// The dialog arms no handler, so a failing save reaches the error line and the stop, and the
// closing lines are not shown.
TEST(DialogTest, AFailingSaveShowsNoClosingLines) {
  DialogRun run;
  run.host.makeDirectory("DIALMATE.CFG");
  run.typeSlowly("ya\rb\rc\ryn");
  run.runToTheEnd();
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.exitRoutes, 0);
  ASSERT_EQ(run.unhandledErrors.size(), 1u);
  EXPECT_EQ(run.unhandledErrors[0].substr(0, 4), "I10 ") << run.unhandledErrors[0];
  EXPECT_EQ(run.countLines("Configuration file written."), 0);
  FileStatus status;
  EXPECT_EQ(run.host.status("DIALMATE.CFG", false, &status), 0);
  EXPECT_TRUE(status.isDirectory);
}

TEST(DialogTest, CtrlCAtAQuestionStopsWithoutWriting) {
  DialogRun run;
  run.typeSlowly("ya\r\x03");
  run.runToTheEnd();
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.exitRoutes, 0);
  EXPECT_EQ(run.configFileBytes(), std::nullopt);
}

}  // namespace
}  // namespace dialmate
