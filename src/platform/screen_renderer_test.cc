#include "platform/screen_renderer.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/string_sink.h"

namespace dialmate {
namespace {

constexpr Attribute kWhite{Colour::White, false};
constexpr Attribute kBrightCyan{Colour::Cyan, true};
constexpr Attribute kBrightRed{Colour::Red, true};

struct RenderCase {
  const char* name;
  std::function<void(ScreenRenderer&)> operations;
  std::string bytes;
};

const RenderCase kCases[] = {
    {"WritePositionsAndColoursOnce",
     [](ScreenRenderer& r) {
       // The 12 bytes from column 1 leave the cursor at column 13, so the next write needs neither
       // a position nor a colour.
       r.write(24, 1, "Working ... ", kBrightCyan);
       r.write(24, 13, "jsmith", kBrightCyan);  // continues where the cursor stands
     },
     "\x1b[24;1H\x1b[0;96;40mWorking ... jsmith"},
    {"ColourChangeWithoutMove",
     [](ScreenRenderer& r) {
       r.write(25, 1, "a", kWhite);
       r.write(25, 2, "b", kBrightRed);
       r.write(25, 3, "c", kBrightRed);
     },
     "\x1b[25;1H\x1b[0;37;40ma\x1b[0;91;40mbc"},
    {"ControlBytesOfDataNeverReachTheTerminal",
     [](ScreenRenderer& r) { r.write(1, 1, "a\x1b[2J\a\r\x9b", kWhite); },
     "\x1b[1;1H\x1b[0;37;40ma?[2J???"},
    {"EraseToEndOfLineInTheColourWithoutMoving",
     [](ScreenRenderer& r) {
       r.eraseToEndOfLine(24, 40, kBrightCyan);
       r.write(24, 40, "x", kBrightCyan);
     },
     "\x1b[24;40H\x1b[0;96;40m\x1b[Kx"},
    {"ScrollIsLfOnTheBottomRow",
     [](ScreenRenderer& r) {
       // The renderer still counts the cursor at row 25, column 1 after the first LF, so the
       // second scroll costs a single byte.
       r.scrollUp(kWhite);
       r.scrollUp(kWhite);
     },
     "\x1b[0;37;40m\x1b[25;1H\n\n"},
    {"WriteIntoLastColumnForgetsThePosition",
     [](ScreenRenderer& r) {
       r.write(1, 79, "ABC", kWhite);  // cut at the edge: nothing wraps
       r.write(1, 81, "lost", kWhite);
       r.write(2, 1, "D", kWhite);
     },
     "\x1b[1;79H\x1b[0;37;40mAB\x1b[2;1HD"},
    {"OffScreenOperationsSendNothing",
     [](ScreenRenderer& r) {
       r.write(0, 1, "x", kWhite);
       r.write(26, 1, "x", kWhite);
       r.eraseToEndOfLine(25, 81, kWhite);
       r.write(1, 1, "", kWhite);
     },
     ""},
    {"CursorShownAndHiddenOnlyWhenItChanges",
     [](ScreenRenderer& r) {
       r.hideCursor();
       r.hideCursor();
       r.showCursor(25, 5);
       r.showCursor(25, 5);
       r.hideCursor();
     },
     "\x1b[?25l\x1b[25;5H\x1b[?25h\x1b[?25l"},
    {"Bell", [](ScreenRenderer& r) { r.bell(); }, "\a"},
    {"HandBackResetsColoursAndShowsTheCursor",
     [](ScreenRenderer& r) {
       r.write(25, 1, "x", kBrightCyan);
       r.hideCursor();
       // The reset leaves the position known: the x at column 1 put the cursor at column 2, so the
       // y needs only its colour.
       r.handBack();
       r.handBack();
       r.write(25, 2, "y", kBrightCyan);  // the colour is stated anew after the reset
     },
     "\x1b[25;1H\x1b[0;96;40mx\x1b[?25l\x1b[0m\x1b[?25h\x1b[0;96;40my"},
    {"ForgetStatesEverythingAnew",
     [](ScreenRenderer& r) {
       r.write(25, 1, "x", kWhite);
       r.forget();
       r.write(25, 2, "y", kWhite);
     },
     "\x1b[25;1H\x1b[0;37;40mx\x1b[25;2H\x1b[0;37;40my"},
};

TEST(ScreenRendererTest, OperationsBecomeEcma48Bytes) {
  for (const RenderCase& row : kCases) {
    // A new sink and renderer for each row: a position or colour remembered from one case would
    // shorten the bytes of the next.
    StringSink sink;
    ScreenRenderer renderer(sink, false);
    row.operations(renderer);
    EXPECT_EQ(sink.bytes(), row.bytes) << row.name;
  }
}

TEST(ScreenRendererTest, EightColoursNormalAndBright) {
  struct ColourCase {
    Colour colour;
    const char* normal;
    const char* bright;
  };
  // The enumerators do not count as SGR does: Blue is 1 but 34, Red is 4 but 31, so adding the
  // enumerator to 30 would give wrong colours.
  const ColourCase kColours[] = {
      {Colour::Black, "30", "90"}, {Colour::Blue, "34", "94"},    {Colour::Green, "32", "92"},
      {Colour::Cyan, "36", "96"},  {Colour::Red, "31", "91"},     {Colour::Magenta, "35", "95"},
      {Colour::Yellow, "33", "93"}, {Colour::White, "37", "97"},
  };
  for (const ColourCase& row : kColours) {
    for (bool bright : {false, true}) {
      StringSink sink;
      ScreenRenderer renderer(sink, false);
      renderer.eraseToEndOfLine(1, 1, Attribute{row.colour, bright});
      std::string expected = std::string("\x1b[1;1H\x1b[0;") + (bright ? row.bright : row.normal) +
                             ";40m\x1b[K";
      EXPECT_EQ(sink.bytes(), expected) << static_cast<int>(row.colour) << " bright " << bright;
    }
  }
}

TEST(ScreenRendererTest, FollowsTheSizeItIsGiven) {
  StringSink sink;
  ScreenRenderer renderer(sink, false, ScreenSize{40, 10});
  renderer.write(1, 39, "abc", kWhite);
  renderer.scrollUp(kWhite);
  EXPECT_EQ(sink.take(), "\x1b[1;39H\x1b[0;37;40mab\x1b[10;1H\n");
  renderer.setSize(ScreenSize{100, 30});
  renderer.write(1, 99, "abc", kWhite);
  renderer.scrollUp(kWhite);
  EXPECT_EQ(sink.take(), "\x1b[1;99Hab\x1b[30;1H\n");
}

TEST(ScreenRendererTest, Utf8GlyphsTakeTheirPlaceOfTheByte) {
  StringSink sink;
  ScreenRenderer renderer(sink, true);
  // Both glyphs take three bytes in UTF-8; counting the bytes sent would put the cursor at column
  // 7 and force a position before the x.
  renderer.write(1, 1, "\x01\xb0", kWhite);
  renderer.write(1, 3, "x", kWhite);  // two bytes of data moved the cursor two columns
  EXPECT_EQ(sink.bytes(), "\x1b[1;1H\x1b[0;37;40m\u263A\u2591x");
}

}  // namespace
}  // namespace dialmate

namespace dialmate {
namespace {

constexpr Attribute kYellow{Colour::Yellow, false};

// A framed screen over a renderer into a string, with the first frame of a status line drawn.
class FramedScreenTest : public ::testing::Test {
 protected:
  FramedScreenTest() {
    screen.hideCursor();
    screen.eraseToEndOfLine(24, 1, kYellow);
    screen.write(24, 1, "Working ... user0001", kYellow);
    screen.draw();
    sink.take();
  }
  // The renderer refers to the sink and the screen to the renderer, so this order of declaration
  // is also the needed order of construction.
  StringSink sink;
  ScreenRenderer renderer{sink, false};
  FramedScreen screen{renderer, ScreenSize{}};
};

TEST_F(FramedScreenTest, AFrameSendsOnlyTheCellsThatDifferFromTheLastOne) {
  char name[32];
  for (int user = 2; user <= 1000; ++user) {
    screen.eraseToEndOfLine(24, 1, kYellow);
    std::snprintf(name, sizeof name, "Working ... user%04d", user);
    screen.write(24, 1, name, kYellow);
  }
  // The digits stand in columns 17 to 20. Skipping the two zeros would need a second CUP of 8
  // bytes to save 2.
  screen.draw();
  // "0001" became "1000": its first and last digit, and the two between them that stand right.
  EXPECT_EQ(sink.take(), "\x1b[24;17H1000");
  screen.draw();
  EXPECT_EQ(sink.take(), "") << "nothing changed since";
}

TEST_F(FramedScreenTest, TheBlanksThatEndARowAreOneErase) {
  // The new text ends at column 14, so the old "er0001" in columns 15 to 20 must go; EL does it in
  // 3 bytes.
  screen.eraseToEndOfLine(24, 1, kYellow);
  screen.write(24, 1, "Working ... js", kYellow);
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[24;13Hjs\x1b[K");
}

TEST_F(FramedScreenTest, TheCursorIsHiddenBeforeTheCellsAndShownAfterThem) {
  // The W already stands there; the colour alone makes the cell differ.
  screen.write(24, 1, "W", kBrightRed);
  screen.showCursor(25, 5);
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[24;1H\x1b[0;91;40mW\x1b[25;5H\x1b[?25h");
  // Shown, the cursor moves with what is written, as it would on the terminal.
  screen.write(24, 2, "ab", kBrightRed);
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[24;2Hab");
  screen.write(1, 1, "x", kBrightRed);
  screen.hideCursor();
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[?25l\x1b[1;1Hx");
}

TEST_F(FramedScreenTest, EveryRowLeavesTheScreenAsItStood) {
  screen.write(1, 1, "top", kYellow);
  screen.scrollUp(kYellow);
  EXPECT_EQ(sink.take(), "\x1b[1;1Htop\x1b[25;1H\n") << "the frame first, then the scroll";
  // After the scroll the old line is on row 23 and row 24 is blank, so the whole text is sent
  // again.
  screen.write(24, 1, "Working ... user0001", kYellow);
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[24;1HWorking ... user0001")
      << "the status line moved up a row: its new row is drawn";
}

TEST_F(FramedScreenTest, AfterAChangeOfSizeOnlyWhatIsWrittenAgainIsSent) {
  // Even the same size makes every cell unknown. The renderer forgets as well, so the hidden
  // cursor, position and colour are stated again, while the other cells of row 24 stay unsent.
  screen.resize(ScreenSize{});
  renderer.forget();
  screen.write(24, 13, "x", kYellow);
  screen.draw();
  EXPECT_EQ(sink.take(), "\x1b[?25l\x1b[24;13H\x1b[0;33;40mx");
}

}  // namespace
}  // namespace dialmate
