#include "platform/plain_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/string_sink.h"
#include "tests/reference/plain_screen_reference.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// The screen of the plain mode, driven as the console drives a terminal.
class PlainScreenTest : public ::testing::Test {
 protected:
  // A line ended on the bottom row: what DISPLAY does with its closing CR LF.
  void message(std::string_view text) {
    screen.write(25, 1, text);
    screen.scrollUp();
  }
  // A status line on row 24, as the converters show it.
  void status(std::string_view text) {
    screen.eraseToEndOfLine(24, 1);
    screen.write(24, 1, text);
  }

  FakeClock clock;
  StringSink out;
  PlainScreen screen{out, clock, false};
};

// A blank row is no line: the empty lines of the screen's layout say nothing in a log.
TEST_F(PlainScreenTest, MessagesBecomeLinesAsTheyScroll) {
  screen.scrollUp();  // the empty line of a DISPLAY holding only Bright
  message("DIALMATE - banner");
  message("Second line");
  screen.scrollUp();
  EXPECT_EQ(out.bytes(), "DIALMATE - banner\nSecond line\n");
}

// A prompt goes out as a whole line when the wait begins; the keys typed at it give no line
// of their own (what they did shows in what follows). Keys typed ahead, with no wait, stand in
// their line as the screen shows it.
TEST_F(PlainScreenTest, APromptIsAWholeLineWhenTheWaitBegins) {
  screen.write(25, 1, "Build it now? (Y/N) ");
  screen.beforeWait();
  EXPECT_EQ(out.bytes(), "Build it now? (Y/N)\n") << "the prompt shows before the wait";
  screen.write(25, 21, "Y");  // echo
  screen.beforeWait();
  screen.scrollUp();
  screen.write(25, 1, "Enter INPUT file and path:");
  screen.scrollUp();
  screen.setInputPosition(25, 1);  // the path is keyed in on the empty row below
  screen.beforeWait();
  screen.write(25, 1, "I:");  // typed one key at a time
  screen.beforeWait();
  screen.write(25, 3, "\\IPAD");
  screen.scrollUp();
  screen.write(25, 1, "Netmask: 255");  // typed ahead: no wait
  screen.scrollUp();
  screen.finish();
  EXPECT_EQ(out.bytes(),
            "Build it now? (Y/N)\nEnter INPUT file and path:\nNetmask: 255\n");
}

TEST_F(PlainScreenTest, EachLineStartsWithTheStampOfItsSeverity) {
  JournalStamp journal;
  StringSink journalOut;
  PlainScreen logged(journalOut, clock, false, ScreenSize{}, &journal);
  logged.setSeverity(Severity::Error);
  logged.write(25, 1, "INPUT file name error");
  logged.setSeverity(Severity::Info);
  logged.scrollUp();
  logged.logLine(Severity::Notice, "no detail log");
  logged.eraseToEndOfLine(24, 1);
  logged.write(24, 1, "Sleeping ...");
  logged.beforeWait();
  EXPECT_EQ(journalOut.bytes(), "<3>INPUT file name error\n<5>no detail log\n<6>Sleeping ...\n");
  std::string line;
  LocalTimeStamp().stamp(Severity::Info, line);
  EXPECT_TRUE(std::regex_match(line, std::regex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] "
                                                "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ")))
      << line;
}

TEST_F(PlainScreenTest, StatusLinesReplacedInPlaceDoNotFlood) {
  for (int user = 0; user < 20000; ++user) {
    status("Working ... u" + std::to_string(user));
    clock.advance(1ms);
  }
  clock.advance(PlainScreen::kReplacedInterval);
  status("Sleeping ...");  // the prompt over the last status line, an interval later
  screen.beforeWait();
  screen.finish();
  // The first replaced line at once, then one per interval, then what stands at the wait.
  std::string expected = "Working ... u0\n";
  for (int user = PlainScreen::kReplacedInterval / 1ms; user < 20000;
       user += PlainScreen::kReplacedInterval / 1ms) {
    expected += "Working ... u" + std::to_string(user) + "\n";
  }
  expected += "Working ... u19999\nSleeping ...\n";
  EXPECT_EQ(out.bytes(), expected);
}

TEST_F(PlainScreenTest, FirstStatusAfterAWaitShowsAtOnce) {
  status("Sleeping ...");
  screen.beforeWait();
  screen.write(24, 13, "x");  // the key that ends the prompt, echoed
  status("Working ... a");
  status("Working ... b");
  status("Working ... c");
  screen.finish();
  EXPECT_EQ(out.bytes(), "Sleeping ...\nWorking ... a\nWorking ... c\n");
}

// A status line that the screen holds (as the console offers each one) gives the lines that
// writing each as it came gives: cases where the held line's place, the text beside it, an
// empty name, a log line, a wait or time passing decide what goes out.
TEST(PlainScreenHeldStatus, TheSameLinesAsEachStatusWritten) {
  using Step = std::function<void(PlainScreen&, FakeClock&, bool held)>;
  auto status = [](int row, int column, std::string text) {
    return Step([=](PlainScreen& screen, FakeClock&, bool held) {
      if (held && screen.holdStatusLine(row, column, text)) return;
      screen.eraseToEndOfLine(row, column);
      screen.write(row, column, text);
    });
  };
  auto write = [](int row, int column, std::string text) {
    return Step([=](PlainScreen& screen, FakeClock&, bool) { screen.write(row, column, text); });
  };
  auto erase = [](int row, int column) {
    return Step(
        [=](PlainScreen& screen, FakeClock&, bool) { screen.eraseToEndOfLine(row, column); });
  };
  Step scroll = [](PlainScreen& screen, FakeClock&, bool) { screen.scrollUp(); };
  Step wait = [](PlainScreen& screen, FakeClock&, bool) { screen.beforeWait(); };
  Step logLine = [](PlainScreen& screen, FakeClock&, bool) {
    screen.logLine(Severity::Info, "summary");
  };
  Step later = [](PlainScreen&, FakeClock& clock, bool) {
    clock.advance(PlainScreen::kReplacedInterval);
  };
  Step warning = [](PlainScreen& screen, FakeClock&, bool) {
    screen.setSeverity(Severity::Warning);
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Case> cases = {
      {"users", {status(24, 1, "Working ... a"), status(24, 1, "Working ... b"),
                 status(24, 1, "Working ... c"), later, status(24, 1, "Working ... d"),
                 status(24, 1, "Working ... e"), logLine}},
      // Row 24 went out blank beside the names; a name, then an empty one, in its place.
      {"an empty name after one held",
       {write(24, 1, "Acct:"), status(24, 40, "bob"), status(24, 40, "ann"), erase(24, 40),
        logLine, status(24, 40, "carl"), status(24, 40, "    ")}},
      {"another place", {status(24, 40, "bob"), status(24, 40, "ann"), status(24, 40, "eve"),
                         status(23, 1, "Working ... x"), status(24, 40, "joe"), scroll}},
      {"a wait", {status(24, 1, "Working ... a"), status(24, 1, "Working ... b"),
                  status(24, 1, "Working ... c"), write(25, 1, "Key: "), wait,
                  status(24, 1, "Working ... d"), status(24, 1, "Working ... e")}},
      {"a severity", {status(24, 1, "Working ... a"), status(24, 1, "Working ... b"),
                      status(24, 1, "Working ... c"), warning, write(25, 1, "x"), scroll}},
      {"cut at the edge", {status(24, 75, "abcdef"), status(24, 75, "ghijklmnop"),
                           status(24, 75, "      xyz"), write(24, 1, "q"), later,
                           status(24, 75, "r")}},
  };
  for (const Case& c : cases) {
    std::string lines[2];
    for (bool held : {false, true}) {
      FakeClock clock;
      StringSink out;
      JournalStamp stamp;
      PlainScreen screen(out, clock, false, ScreenSize{}, &stamp);
      for (const Step& step : c.steps) {
        step(screen, clock, held);
        lines[held] += out.take() + "|";
      }
      screen.finish();
      lines[held] += out.take();
    }
    EXPECT_EQ(lines[1], lines[0]) << c.name;
  }
}

TEST_F(PlainScreenTest, RowsGoOutTopToBottomBeforeTheScroll) {
  screen.write(24, 1, "Radius working ...");
  screen.write(24, 40, "jsmith");
  message("Radius OUTPUT file name error");
  EXPECT_EQ(out.bytes(), "Radius working ...                     jsmith\n"
                         "Radius OUTPUT file name error\n");
}

TEST_F(PlainScreenTest, ControlBytesOfDataAreShownAsGlyphs) {
  message("evil\x1b]0;owned\a\r\x9b");
  StringSink utf8Out;
  PlainScreen utf8Screen(utf8Out, clock, true);
  utf8Screen.write(25, 1, "\x01\xb0");
  utf8Screen.scrollUp();
  EXPECT_EQ(out.bytes(), "evil?]0;owned???\n");
  EXPECT_EQ(utf8Out.bytes(), "\u263A\u2591\n");
}

TEST_F(PlainScreenTest, TextBeyondTheRightEdgeIsCut) {
  screen.write(25, 75, "0123456789");
  screen.write(25, 81, "lost");
  screen.write(26, 1, "lost");
  screen.scrollUp();
  EXPECT_EQ(out.bytes(), std::string(74, ' ') + "012345\n");
}

// The plain terminal on pipes: keys from the input, no control sequence in the output.
// The screen against the one it replaced (tests/reference/), over random operations: status
// lines, prompts, echoes, scrolls and erases anywhere, with time passing. The same lines after
// every operation.
TEST(PlainScreenReference, TheSameLinesAsTheScreenItReplaced) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::string difference = reference::plainScreenDifference(
        200 + seed % 2, [&random] { return static_cast<int>(random() % 256); });
    ASSERT_EQ(difference, "") << "seed " << seed;
  }
}

TEST(PlainTerminalTest, KeysFromInputAndPlainLinesOut) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe2(output, O_NONBLOCK), 0);
  ASSERT_EQ(::write(input[1], "y\x1b[A\r\n", 6), 6);
  ::close(input[1]);
  {
    PlainTerminal terminal(input[0], output[1], hostClock());
    EXPECT_TRUE(terminal.keysWaitInHost());
    EXPECT_EQ(terminal.size(), ScreenSize{});
    terminal.hideCursor();
    terminal.write(25, 1, "Answer: ", Attribute{Colour::Cyan, true});
    terminal.bell();
    EXPECT_EQ(terminal.waitKey(std::nullopt), (Key{KeyKind::Character, 'y'}));
    EXPECT_EQ(terminal.waitKey(std::nullopt), (Key{KeyKind::Cursor}));
    EXPECT_EQ(terminal.pollKey(), (Key{KeyKind::Enter}));
    // At the end of the input no key comes: the wait lasts its limit.
    EXPECT_EQ(terminal.waitKey(10ms), std::nullopt);
    EXPECT_EQ(terminal.pollKey(), std::nullopt);
    terminal.write(25, 9, "Y", Attribute{});
    terminal.scrollUp(Attribute{});
    terminal.restore();
  }
  char bytes[256];
  ssize_t count = ::read(output[0], bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), "Answer:\n");
  ::close(input[0]);
  ::close(output[0]);
  ::close(output[1]);
}

}  // namespace
}  // namespace dialmate
