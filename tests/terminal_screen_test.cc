// What stands on a real terminal (tmux) when the program waits at its prompt and when it has
// stopped, after passes of many users and accounting records: the screen that every operation
// of the console, sent as it came, makes on the in-memory terminal, cell by cell and colour by
// colour, with the same rows scrolled off the top. The terminal is drawn in frames while a
// pass runs; only the status lines in between may be left out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/driver.h"
#include "platform/posix_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_command_runner.h"
#include "platform/testing/memory_terminal.h"
#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;

using testing_support::kSleeping;
constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";

// Many users, a few of them records that give no entry (so a red line scrolls the screen),
// and a detail log of many records: status lines by the ten thousand in both passes.
void writeBusySite(const SiteDir& site) {
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  std::string users;
  for (int i = 0; i < 30000; ++i) {
    users += i % 997 == 5 ? "DEFAULT secret dynamic 600 3600 PPP\r\n"
                          : "user" + std::to_string(i) + " pw" + std::to_string(i % 89) +
                                " 10.1." + std::to_string(i / 256 % 256) + "." +
                                std::to_string(i % 256) + " 600 3600 PPP\r\n";
  }
  site.write("ipad/slip.usr", users);
  std::string detail;
  char record[256];
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(record, sizeof record,
                  "Tue Dec 22 %02d:%02d:%02d 2026\n\tUser-Name = \"caller%05d\"\n"
                  "\tAcct-Status-Type = %s\n\tNAS-Port = %d\n"
                  "\tFramed-IP-Address = 10.2.%d.%d\n\n",
                  i / 3600 % 24, i / 60 % 60, i % 60, i, i % 2 == 0 ? "Start" : "Stop", i % 32,
                  i / 256 % 256, i % 256);
    detail += record;
  }
  site.write("radius/detail", detail);
  site.write("ipad/billing.txt", "");
}

// The in-memory terminal that also keeps what stood on it when the first sleep prompt began
// to wait.
class PromptTerminal : public MemoryTerminal {
 public:
  using MemoryTerminal::MemoryTerminal;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override {
    if (!atPrompt && row(24).find(kSleeping) != std::string::npos) atPrompt = cells();
    return MemoryTerminal::waitKey(limit);
  }
  // Every row: its text, then the ECMA-48 colour number of each cell that is no blank.
  std::vector<std::string> cells() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(describe(*this, r));
    return rows;
  }
  static std::string describe(const MemoryTerminal& terminal, int r) {
    constexpr int kNumber[] = {0, 4, 2, 6, 1, 5, 3, 7};  // Colour in the PC's order
    std::string text = terminal.row(r);
    text.erase(text.find_last_not_of(' ') + 1);
    std::string colours;
    for (int c = 1; c <= static_cast<int>(text.size()); ++c) {
      const Cell& cell = terminal.cell(r, c);
      if (cell.character == ' ') continue;
      int number = kNumber[static_cast<int>(cell.attribute.foreground)] +
                   (cell.attribute.bright ? 90 : 30);
      colours += " " + std::to_string(number);
    }
    return text + " |" + colours;
  }
  std::optional<std::vector<std::string>> atPrompt;
};

// The same for tmux's capture with colours: the text of each row, then the foreground of each
// cell that is no blank, from the SGR sequences that come before it.
std::vector<std::string> capturedCells(const std::string& capture) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  int foreground = 39;
  bool bold = false;
  while (at < capture.size()) {
    std::size_t end = capture.find('\n', at);
    if (end == std::string::npos) end = capture.size();
    std::string text;
    std::string colours;
    for (std::size_t i = at; i < end; ++i) {
      if (capture[i] == '\x1b' && i + 1 < end && capture[i + 1] == '[') {
        std::size_t final = capture.find('m', i);
        std::string parameters = capture.substr(i + 2, final - i - 2);
        std::size_t from = 0;
        do {
          std::size_t semicolon = parameters.find(';', from);
          int value = std::atoi(parameters.substr(from, semicolon - from).c_str());
          if (value == 0) {
            foreground = 39;
            bold = false;
          } else if (value == 1) {
            bold = true;
          } else if (value == 22) {
            bold = false;
          } else if ((value >= 30 && value <= 37) || value == 39 || (value >= 90 && value <= 97)) {
            foreground = value;
          }
          from = semicolon == std::string::npos ? parameters.size() : semicolon + 1;
        } while (from < parameters.size());
        i = final;
        continue;
      }
      text += capture[i];
      if (capture[i] != ' ') {
        int number = bold && foreground >= 30 && foreground <= 37 ? foreground + 60 : foreground;
        colours += " " + std::to_string(number);
      }
    }
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text + " |" + colours);
    at = end + 1;
  }
  return rows;
}

// The program run in this process on the in-memory terminal, in a copy of the site: "*" at the
// first prompt.
struct InMemoryRun {
  std::vector<std::string> atPrompt;
  std::vector<std::string> atStop;
  std::vector<std::string> scrolledOff;
};

InMemoryRun runInMemory(const SiteDir& site) {
  fs::path before = fs::current_path();
  fs::current_path(site.path());
  FakeClock clock;
  PromptTerminal terminal(clock);
  // Due only once time passes, which it does first at the prompt: the prompt takes it.
  terminal.typeAt(FakeClock::kStart + std::chrono::milliseconds(1), "*");
  PosixFileSystem files;
  FakeCommandRunner runner(clock);
  runDialmate(files, terminal, clock, runner);
  fs::current_path(before);
  InMemoryRun run;
  run.atPrompt = terminal.atPrompt.value_or(std::vector<std::string>{});
  run.atStop = terminal.cells();
  std::vector<std::string> history = terminal.history();
  run.scrolledOff.assign(history.begin(), history.end() - 25);
  return run;
}

TEST(TerminalScreenTest, AfterPassesOfManyRecordsThePromptAndTheStopShowWhatEveryLineWouldLeave) {
  SiteDir expectedSite;
  writeBusySite(expectedSite);
  InMemoryRun expected = runInMemory(expectedSite);
  ASSERT_EQ(expected.atPrompt.size(), 25u);
  ASSERT_THAT(expected.atPrompt[23], ::testing::HasSubstr(kSleeping));
  ASSERT_THAT(expected.atStop, ::testing::Contains(::testing::HasSubstr(kClosing)));

  SiteDir site;
  writeBusySite(site);
  TmuxSession tmux(site.path());
  ASSERT_TRUE(tmux.waitForText(kSleeping, std::chrono::seconds(120))) << tmux.screen();
  std::vector<std::string> atPrompt = capturedCells(tmux.screenWithColours());
  atPrompt.resize(25);
  EXPECT_EQ(atPrompt, expected.atPrompt);
  tmux.sendText("*");
  ASSERT_EQ(tmux.waitForExit(), 0);
  std::vector<std::string> atStop = capturedCells(tmux.screenWithColours());
  atStop.resize(25);
  EXPECT_EQ(atStop, expected.atStop);
  // And the same lines went up off the screen, in the same order.
  std::vector<std::string> scrolledOff;
  for (const std::string& row : capturedCells(tmux.history())) {
    scrolledOff.push_back(row.substr(0, row.find(" |")));
  }
  ASSERT_GE(scrolledOff.size(), expected.scrolledOff.size());
  scrolledOff.resize(expected.scrolledOff.size());
  EXPECT_EQ(scrolledOff, expected.scrolledOff);
}

// The expected screens, made once for all the sizes below.
const InMemoryRun& expectedRun() {
  static const InMemoryRun run = [] {
    SiteDir site;
    writeBusySite(site);
    return runInMemory(site);
  }();
  return run;
}

// A terminal's capture cut to the program's screen: its last 25 rows (fewer on a lower
// terminal), each cut to 80 columns, and whether anything stands beyond them.
struct Fitted {
  std::vector<std::string> rows;  // as capturedCells gives them
  std::vector<std::string> above;  // the rows above the screen, text only
  bool beyondColumn80 = false;
};

Fitted fit(const std::vector<std::string>& captured, int height) {
  Fitted fitted;
  std::vector<std::string> rows = captured;
  rows.resize(static_cast<std::size_t>(height));
  const std::size_t shown = std::min<std::size_t>(25, rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string text = rows[r].substr(0, rows[r].find(" |"));
    if (text.size() > 80) fitted.beyondColumn80 = true;
    if (r < rows.size() - shown) {
      fitted.above.push_back(text);
    } else {
      fitted.rows.push_back(rows[r]);
    }
  }
  return fitted;
}

// The rows of the 25-row screen that a terminal of this height shows: the last ones.
std::vector<std::string> bottomRows(const std::vector<std::string>& screen, int height) {
  const std::size_t shown = std::min<std::size_t>(25, static_cast<std::size_t>(height));
  return std::vector<std::string>(screen.end() - static_cast<std::ptrdiff_t>(shown), screen.end());
}

struct SizeCase {
  const char* name;
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class TerminalSizeTest : public ::testing::TestWithParam<SizeCase> {};

// At any size the program's 80 x 25 screen stands at the bottom of the terminal, in its left 80
// columns, and status lines replace each other in place: what the terminal shows is the
// in-memory screen's bottom rows, with nothing beside them.
TEST_P(TerminalSizeTest, TheScreenStandsAtTheBottomAndStatusLinesStayInPlace) {
  const SizeCase& size = GetParam();
  const InMemoryRun& expected = expectedRun();
  ASSERT_EQ(expected.atPrompt.size(), 25u);
  SiteDir site;
  writeBusySite(site);
  TmuxSession tmux(site.path(), size.width, size.height);
  ASSERT_TRUE(tmux.waitForText(kSleeping, std::chrono::seconds(120))) << tmux.screen();
  Fitted atPrompt = fit(capturedCells(tmux.screenWithColours()), size.height);
  EXPECT_EQ(atPrompt.rows, bottomRows(expected.atPrompt, size.height));
  EXPECT_FALSE(atPrompt.beyondColumn80);
  tmux.sendText("*");
  ASSERT_EQ(tmux.waitForExit(), 0);
  Fitted atStop = fit(capturedCells(tmux.screenWithColours()), size.height);
  EXPECT_EQ(atStop.rows, bottomRows(expected.atStop, size.height));
  // The lines that left the screen went up the terminal in order: into the rows above it and
  // the terminal's history. A lower terminal never showed the screen's top row.
  std::vector<std::string> wentUp;
  for (const std::string& row : capturedCells(tmux.history())) {
    wentUp.push_back(row.substr(0, row.find(" |")));
  }
  wentUp.insert(wentUp.end(), atStop.above.begin(), atStop.above.end());
  std::vector<std::string> expectedUp = expected.scrolledOff;
  if (size.height < 25) {
    expectedUp.erase(expectedUp.begin());
    expectedUp.push_back(expected.atStop[0].substr(0, expected.atStop[0].find(" |")));
  }
  ASSERT_GE(wentUp.size(), expectedUp.size());
  wentUp.erase(wentUp.begin(), wentUp.end() - static_cast<std::ptrdiff_t>(expectedUp.size()));
  EXPECT_EQ(wentUp, expectedUp);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSizeTest,
                         ::testing::Values(SizeCase{"80x24", 80, 24}, SizeCase{"80x25", 80, 25},
                                           SizeCase{"120x40", 120, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change of size while the passes run, and more at the prompt: each is taken at the next
// keyboard check (or at once by the wait) and the screen drawn again whole in its new place.
// Growing, the terminal itself would show old lines above the screen; the program's redrawing
// clears them.
TEST(TerminalSizeTest, AcrossAResizeTheScreenIsDrawnAgainInItsNewPlace) {
  const InMemoryRun& expected = expectedRun();
  SiteDir site;
  writeBusySite(site);
  TmuxSession tmux(site.path(), 80, 25);
  ASSERT_TRUE(tmux.waitForText("Working ... ", std::chrono::seconds(60))) << tmux.screen();
  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.waitForText(kSleeping, std::chrono::seconds(120))) << tmux.screen();
  EXPECT_EQ(fit(capturedCells(tmux.screenWithColours()), 24).rows,
            bottomRows(expected.atPrompt, 24));
  for (auto [width, height] : {std::pair{120, 40}, std::pair{100, 30}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    tmux.resize(width, height);
    const std::vector<std::string> blank(static_cast<std::size_t>(height - 25), "");
    Fitted shown;
    for (int attempt = 0; attempt < 100; ++attempt) {
      shown = fit(capturedCells(tmux.screenWithColours()), height);
      if (shown.above == blank && shown.rows == expected.atPrompt) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(shown.rows, expected.atPrompt);
    EXPECT_EQ(shown.above, blank);
    EXPECT_FALSE(shown.beyondColumn80);
  }
  tmux.sendText("*");
  ASSERT_EQ(tmux.waitForExit(), 0);
  EXPECT_EQ(fit(capturedCells(tmux.screenWithColours()), 30).rows, expected.atStop);
}

}  // namespace
}  // namespace dialmate::e2e
