#include "text/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "tests/support/field_holding.h"
#include "tests/support/text_services.h"
#include "text/stop.h"

namespace dialmate {
namespace {

using std::chrono::seconds;

constexpr Attribute kNormalWhite{};
constexpr Attribute kBrightWhite{Colour::White, true};
constexpr Attribute kBrightCyan{Colour::Cyan, true};

using testing_support::fieldHolding;
using testing_support::TextServices;

// A null field gives an empty string here, so tests that care about null also look at isNull() or
// the form pointer.
std::string value(const TextField& field) { return std::string(field.leadingPart()); }

class ConsoleTest : public testing_support::TextServicesTest {
 protected:
  // The attribute of every cell of columns first..last of a row, when they all agree.
  bool allCells(int row, int first, int last, Cell expected) {
    // Whole cells are compared, character as well as attribute, and both end columns are included.
    // A range with first greater than last compares nothing and counts as agreeing.
    for (int c = first; c <= last; ++c) {
      if (!(terminal.cell(row, c) == expected)) return false;
    }
    return true;
  }
};

// --- Start-up, writing characters and controls ---

TEST_F(ConsoleTest, StartsOnTheBottomRowWithTheCursorHiddenAndEveryLineEndedScrolls) {
  // Output begins on row 25. Ending "first" scrolls it to row 24; ending "second" scrolls again,
  // which leaves "first" on 23, "second" on 24 and row 25 blank.
  console.DISPLAY({"first"});
  console.DISPLAY({"second"});
  EXPECT_FALSE(terminal.cursorVisible());
  EXPECT_EQ(terminal.text(23, 1, 6), "first ");
  EXPECT_EQ(terminal.text(24, 1, 6), "second");
  EXPECT_EQ(terminal.row(25), std::string(80, ' '));
  EXPECT_EQ(terminal.scrolls().size(), 2u);
  EXPECT_EQ(terminal.cell(24, 1).attribute, kNormalWhite);
}

TEST_F(ConsoleTest, BrightAloneWritesAnEmptyLineAndEverythingAfterIsBright) {
  // Ending a line on row 24 only moves down to row 25, so this DISPLAY adds no scroll. The two
  // scrolls that follow lift "old" from row 24 to 22, with the empty Bright line below it on 23.
  console.DISPLAY({Position(1, 24), "old"});
  console.DISPLAY({Bright});
  console.DISPLAY({"later"});
  EXPECT_EQ(terminal.scrolls().size(), 2u);  // the Bright line scrolled once, "later" once
  EXPECT_EQ(terminal.text(22, 1, 3), "old");
  EXPECT_EQ(terminal.row(23), std::string(80, ' '));
  EXPECT_EQ(terminal.row(24).substr(0, 6), "later ");
  EXPECT_EQ(terminal.cell(24, 1).attribute, kBrightWhite);
  EXPECT_EQ(terminal.scrolls().back(), kBrightWhite);
}

TEST_F(ConsoleTest, AColourStaysInForceForLaterOperationsAndColoursPaddingErasureAndScrolls) {
  TextField name = fieldHolding(6, "ab");
  console.DISPLAY({Bright, Cyan, "x"});
  // The field takes six columns: "ab" in 1 and 2, padding in 3 to 6, so "y" lands in column 7 and
  // the erased area is left visible from column 8. No colour is named here; bright cyan carries
  // over from the DISPLAY before.
  console.DISPLAY({Position(1, 24), EraseToEndOfLine, name, "y"});
  EXPECT_EQ(terminal.cell(24, 1), (Cell{'a', kBrightCyan}));
  EXPECT_EQ(terminal.cell(24, 3), (Cell{' ', kBrightCyan}));  // padding of the field
  EXPECT_EQ(terminal.cell(24, 7), (Cell{'y', kBrightCyan}));
  EXPECT_TRUE(allCells(24, 8, 80, Cell{' ', kBrightCyan}));   // erased area
  EXPECT_EQ(terminal.scrolls().back(), kBrightCyan);
  // Red replaces the colour but leaves Bright in force, hence the bright red expected below.
  console.DISPLAY({Red, "r"});
  console.DISPLAY({"still red"});
  EXPECT_EQ(terminal.cell(24, 1).attribute, (Attribute{Colour::Red, true}));
}

TEST_F(ConsoleTest, ShowsAFieldAtExactlyItsCapacity) {
  struct Case {
    const char* name;
    TextField field;
    std::string shown;
  };
  TextField null30(30);
  for (int i = 0; i < 30; ++i) null30.buffer()[i] = 'Q';  // a null field shows none of these
  const Case cases[] = {
      {"null", null30, std::string(30, ' ')},
      {"from position 1, not the form pointer",
       fieldHolding(30, "abcdefghijkl", 5), "abcdefghijkl" + std::string(18, ' ')},
      {"full", fieldHolding(4, "wxyz"), "wxyz"},
  };
  for (const Case& c : cases) {
    // The forty # signs make the field's width visible: padding must overwrite them, "|" must
    // follow directly, and the next # must survive. For the full field of capacity 4 the row reads
    // "wxyz|#".
    console.DISPLAY({Position(1, 24), std::string(40, '#'), Position(1, 24), c.field, "|"});
    EXPECT_EQ(terminal.text(24, 1, int(c.shown.size()) + 2), c.shown + "|#") << c.name;
  }
}

TEST_F(ConsoleTest, AShorterValueShownOverALongerOneLeavesNoTrace) {
  // The capacity of 20 does the work: "bob" is written with 17 blanks behind it, which covers all
  // 17 letters of the earlier name without an erase.
  TextField user = fieldHolding(20, "averylongusername");
  console.DISPLAY({Position(1, 24), "Working ... ", user});
  user = fieldHolding(20, "bob");
  console.DISPLAY({Position(1, 24), "Working ... ", user});
  EXPECT_EQ(terminal.row(24), "Working ... bob" + std::string(65, ' '));
  EXPECT_EQ(terminal.scrolls().size(), 0u);  // status lines replace each other in place
}

TEST_F(ConsoleTest, NoWrapPastTheRightEdgeUntilCarriageReturn) {
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += char('0' + i % 10);
  console.DISPLAY({Position(1, 1), ninety});
  EXPECT_EQ(terminal.row(1), ninety.substr(0, 80));
  EXPECT_EQ(terminal.text(2, 1, 10), std::string(10, ' '));  // nothing wrapped
  // The output position is still on row 1, beyond column 80, so the line end of the first DISPLAY
  // brings "next" to row 2.
  console.DISPLAY({"next"});
  EXPECT_EQ(terminal.text(2, 1, 4), "next");
  // Carriage return is the way back from beyond the edge: it goes to column 1 of the same row,
  // where "AB" replaces the digits 0 and 1 and leaves 2 and 3 standing.
  console.DISPLAY({Position(1, 5), ninety, "\rAB"});
  EXPECT_EQ(terminal.text(5, 1, 4), "AB23");
}

// What the screen would cut goes on the next line: at the last blank that fits, which is
// dropped, or at the edge in a longer word; a name on lines of its own only at the edge.
TEST(ScreenLines, ATextTooWideGoesOnTheNextLines) {
  const std::string a79(79, 'a');
  const std::string a80(80, 'a');
  struct Case {
    std::string text;
    LineBreak where;
    std::string lines;
  };
  const Case cases[] = {
      {"", LineBreak::AtBlanks, ""},
      {a80, LineBreak::AtBlanks, a80},
      {a79 + " b", LineBreak::AtBlanks, a79 + "\r\nb"},
      {a80 + " b", LineBreak::AtBlanks, a80 + "\r\nb"},     // the blank past the edge
      {a79 + "  b", LineBreak::AtBlanks, a79 + " \r\nb"},   // one blank dropped
      {"x " + a80 + "b", LineBreak::AtBlanks, "x\r\n" + a80 + "\r\nb"},
      {a80 + "bc", LineBreak::AtBlanks, a80 + "\r\nbc"},    // no blank: cut at the edge
      {" " + a80, LineBreak::AtBlanks, " " + a79 + "\r\na"},  // a leading blank is no break
      {a79 + " b", LineBreak::AtEdge, a79 + " \r\nb"},
      {a80 + " b", LineBreak::AtEdge, a80 + "\r\n b"},
      {a80 + a80, LineBreak::AtEdge, a80 + "\r\n" + a80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenLines(c.text, c.where), c.lines) << '"' << c.text << '"';
  }
}

TEST_F(ConsoleTest, LineFeedScrollsOnlyOnTheBottomRow) {
  struct Case {
    int row;
    std::size_t scrolls;
    int rowAfter;  // where the text stands once its line is ended
  };
  // From row 24 the line end moves to 25 and the text stays put; from row 25 the screen scrolls
  // and carries the text up to 24; from row 1 nothing scrolls.
  for (Case c : {Case{24, 0, 24}, Case{25, 1, 24}, Case{1, 0, 1}}) {
    TextServices fresh;  // a screen of its own for each case
    // These locals hide the fixture's members of the same names. Without them the lines below
    // would still compile, but would use the fixture's one screen for all the cases.
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    console.DISPLAY({Position(1, c.row), "x"});
    EXPECT_EQ(terminal.scrolls().size(), c.scrolls) << c.row;
    EXPECT_EQ(terminal.cell(c.rowAfter, 1).character, 'x') << c.row;
  }
}

TEST_F(ConsoleTest, TextLineFeedAndBellActAtThePosition) {
  // "ab" fills columns 5 and 6, the line feed goes to row 11 at column 7, "cd" fills 7 and 8, the
  // bell takes no column, and after the carriage return "z" stands in column 1.
  console.DISPLAY({Position(5, 10), "ab\ncd\a\rz"});
  EXPECT_EQ(terminal.text(10, 5, 2), "ab");
  EXPECT_EQ(terminal.text(11, 1, 9), "z     cd ");  // LF keeps the column, CR goes to 1
  EXPECT_EQ(terminal.bellCount(), 1);
}

// Short texts and names are looked at as words: a bell anywhere in a text or a shown field of
// any length rings, and the characters around it stand as they would without it.
TEST_F(ConsoleTest, ABellAtAnyPlaceOfAShortTextOrFieldRings) {
  // Lengths up to 17 fall on both sides of 4, 8 and 16, and the inner loop puts the bell in each
  // position of each length, first and last included.
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'k');
      text[at] = '\a';
      std::string shown = text;
      shown.erase(at, 1);
      SCOPED_TRACE(testing::Message() << "length " << length << ", bell at " << at);
      int bells = terminal.bellCount();
      console.DISPLAY({Position(1, 10), EraseToEndOfLine, text});
      EXPECT_EQ(terminal.bellCount(), bells + 1);
      // The shown text is one character shorter than the length, so the last column compared must
      // still hold the blank left by the erasure. A bell that took a column would push a letter
      // into it.
      EXPECT_EQ(terminal.text(10, 1, static_cast<int>(length)), shown + " ");
      TextField field = fieldHolding(30, text);
      console.DISPLAY({Position(1, 10), EraseToEndOfLine, field});
      EXPECT_EQ(terminal.bellCount(), bells + 2);
      EXPECT_EQ(terminal.text(10, 1, static_cast<int>(length)), shown + " ");
    }
  }
  // A byte below CR that is none of the three takes its column like any other.
  console.DISPLAY({Position(1, 10), "a\tb"});
  EXPECT_EQ(terminal.text(10, 1, 3), "a\tb");
}

TEST_F(ConsoleTest, PositionIsBroughtOntoTheScreen) {
  struct Case {
    int column, row;
    int expectedColumn, expectedRow;
  };
  // Columns are limited to 1 to 80 and rows to 1 to 25, each on its own: (0, 99) becomes column 1
  // of row 25, and (99, 0) becomes column 80 of row 1. The last case is already on the screen and
  // must stay unchanged.
  for (Case c : {Case{0, 99, 1, 25}, Case{99, 0, 80, 1}, Case{-3, 12, 1, 12}, Case{40, 24, 40, 24}}) {
    TextServices fresh;  // a screen of its own for each case
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    // Ending the line on row 1 keeps the screen from scrolling under the check.
    console.DISPLAY({Position(c.column, c.row), "AB", Position(1, 1)});
    EXPECT_EQ(terminal.cell(c.expectedRow, c.expectedColumn).character, 'A')
        << c.column << "," << c.row;
    if (c.expectedColumn == 80) {
      EXPECT_EQ(terminal.cell(c.expectedRow + 1, 1).character, ' ');  // B was lost, not wrapped
    }
  }
}

TEST_F(ConsoleTest, EraseToEndOfLineBlanksFromThePositionAndDoesNotMoveIt) {
  console.DISPLAY({Position(1, 24), std::string(80, 'x')});
  // The erasure blanks columns 40 to 80 in green. Since it leaves the position at 40, "Z" goes
  // into the first erased cell and the blanks checked below begin at 41.
  console.DISPLAY({Green, Position(40, 24), EraseToEndOfLine, "Z"});
  EXPECT_EQ(terminal.text(24, 1, 39), std::string(39, 'x'));
  EXPECT_EQ(terminal.cell(24, 40), (Cell{'Z', {Colour::Green, false}}));
  EXPECT_TRUE(allCells(24, 41, 80, Cell{' ', {Colour::Green, false}}));
  // Past the last column nothing is erased.
  console.DISPLAY({Position(1, 3), std::string(80, 'y'), EraseToEndOfLine});
  EXPECT_EQ(terminal.row(3), std::string(80, 'y'));
}

TEST_F(ConsoleTest, EndOfRunShowsTheCursorBottomLeftInNormalWhite) {
  console.DISPLAY({Bright, Yellow, Position(10, 3), "x"});
  // The DISPLAY before left the output on row 4, in bright yellow. That "after" later ends up on
  // row 24 in normal white shows that endOfRun moves the output position to the bottom row and
  // resets the colour, besides showing the cursor.
  console.endOfRun();
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorRow(), 25);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  console.DISPLAY({"after"});
  EXPECT_EQ(terminal.cell(24, 1), (Cell{'a', kNormalWhite}));
}

TEST_F(ConsoleTest, CursorOnInADisplayShowsItAtTheOutputPosition) {
  // Position takes column then row, while the terminal's calls take row then column. The cursor
  // stays where the output stood when CursorOn was reached, not where the closing line end takes
  // the output.
  console.DISPLAY({Position(7, 20), CursorOn});
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorRow(), 20);
  EXPECT_EQ(terminal.cursorColumn(), 7);
  console.DISPLAY({CursorOff});
  EXPECT_FALSE(terminal.cursorVisible());
}

TEST_F(ConsoleTest, EveryOperationReachesTheTerminalFlushedAndNoWaitHoldsOutputBack) {
  TextField answer(1);
  // The key comes three seconds late so that KEYIN has to wait. The wait count of 1 at the end
  // proves that the check for held output looked at a real wait.
  terminal.typeAt(FakeClock::kStart + seconds(3), "y");
  console.DISPLAY({"banner"});
  EXPECT_FALSE(terminal.outputHeld());
  console.KEYIN({"Sleeping ... ", EndWhenFull, answer});
  EXPECT_FALSE(terminal.outputHeld());
  EXPECT_EQ(terminal.waitsWithHeldOutput(), 0);
  EXPECT_EQ(terminal.waitCount(), 1);
}

TEST_F(ConsoleTest, FollowsAChangeOfTheScreenSizeKeepingTheDistanceFromTheBottom) {
  console.DISPLAY({"a"});  // output now on row 25 of 25
  // Sizes are given as columns, then rows. Output was on the bottom row and stays there: (99, 99)
  // is brought to column 60 of row 30 and its line end lifts "z" to 29. After shrinking to ten
  // rows, "small" is written on row 10 and scrolled to 9.
  terminal.setSize({60, 30});
  console.DISPLAY({Position(99, 99), "z"});
  EXPECT_EQ(terminal.cell(29, 60).character, 'z');  // scrolled by its own line
  terminal.setSize({40, 10});
  console.DISPLAY({"small"});
  EXPECT_EQ(terminal.text(9, 1, 5), "small");
}

// --- Keying in ---

struct KeyInCase {
  const char* name;
  std::size_t capacity;
  bool endWhenFull;
  std::string keys;  // bytes as the memory terminal makes keys of them
  std::string expected;  // positions 1..LL after the key-in; empty: null
  // One bell for each key refused because the field is full; editing keys add none, even with
  // nothing to take back.
  int bells;
};

TEST_F(ConsoleTest, KeysInAFieldByTheKeyTable) {
  const KeyInCase cases[] = {
      {"lower becomes upper", 1, true, "y", "Y", 0},
      {"upper becomes lower", 1, true, "Y", "y", 0},
      {"others as typed", 1, true, "*", "*", 0},
      {"Enter at once gives null", 10, false, "\r", "", 0},
      {"mixed case inverted", 10, false, "aBc1 .\r", "AbC1 .", 0},
      {"bytes from 0x80 kept", 10, false, "\xe9x\r", "\xe9X", 0},
      {"backspace twice", 10, false, "abc\b\b\r", "A", 0},
      {"0x7F is backspace too", 10, false, "ab\x7f\r", "A", 0},
      {"backspace with nothing typed", 10, false, "\b\ba\r", "A", 0},
      {"Ctrl-X drops all", 10, false, "abc\x18\r", "", 0},
      {"Ctrl-X then more", 10, false, "abc\x18xy\r", "XY", 0},
      {"other control acts as backspace", 10, false, "abc\x01\r", "AB", 0},
      {"Ctrl-S at a key-in acts as backspace", 10, false, "ab\x13\r", "A", 0},
      {"full field refuses with the bell", 3, false, "abcde\r", "ABC", 2},
      {"refused key then backspace", 3, false, "abcd\bz\r", "ABZ", 1},
      {"end-when-full ends on the last position", 3, true, "abc", "ABC", 0},
      {"end-when-full after a backspace", 2, true, "a\bbc", "BC", 0},
  };
  for (const KeyInCase& c : cases) {
    TextServices fresh;  // a screen of its own for each case
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    // The field starts out full of "o", so an old length or value that KEYIN failed to replace
    // would show up in the checks.
    TextField field = fieldHolding(c.capacity, std::string(c.capacity, 'o'));
    // In "abcd\bz\r" with capacity 3, "d" is refused with a bell, Backspace removes the C and "z"
    // takes its place, giving "ABZ". In "a\bbc" with capacity 2 the field is full only at "c", so
    // the removed key does not count towards the end. Ctrl-S edits here because a key-in reads it;
    // at a keyboard check it pauses instead.
    terminal.type(c.keys);
    if (c.endWhenFull) {
      console.KEYIN({"? ", EndWhenFull, field});
    } else {
      console.KEYIN({"? ", field});
    }
    EXPECT_EQ(value(field), c.expected) << c.name;
    // Form pointer 0 marks a null field and 1 a field with a value. A key-in that ends with
    // nothing typed, or with everything taken back, must leave null.
    EXPECT_EQ(field.formPointer(), c.expected.empty() ? 0u : 1u) << c.name;
    EXPECT_EQ(field.logicalLength(), c.expected.size()) << c.name;
    EXPECT_EQ(terminal.bellCount(), c.bells) << c.name;
    EXPECT_EQ(terminal.keysLeft(), 0u) << c.name;
    // The echo shows what the field holds, and blanks where keys were taken back.
    EXPECT_EQ(terminal.text(24, 3, int(c.capacity)),
              c.expected + std::string(c.capacity - c.expected.size(), ' '))
        << c.name;
  }
}

TEST_F(ConsoleTest, SixtyFirstKeyOfASixtyCharacterFieldIsRefused) {
  TextField field(60);
  terminal.type(std::string(61, 'k') + "\r");
  console.KEYIN({field});
  EXPECT_EQ(field.formPointer(), 1u);
  EXPECT_EQ(field.logicalLength(), 60u);
  EXPECT_EQ(value(field), std::string(60, 'K'));
  EXPECT_EQ(terminal.bellCount(), 1);
}

TEST_F(ConsoleTest, BufferBeyondWhatWasTypedKeepsItsBytes) {
  TextField field = fieldHolding(5, "HELLO");
  // Three keys overwrite "HEL" with "ABC". Backspace shortens the logical length to 2 but leaves
  // the C in the buffer, in front of the untouched "LO".
  terminal.type("abc\b\r");
  console.KEYIN({field});
  EXPECT_EQ(std::string(field.bufferView()), "ABCLO");
  EXPECT_EQ(field.logicalLength(), 2u);
}

TEST_F(ConsoleTest, EchoStopsAtTheLastColumn) {
  TextField field(10);
  terminal.type("abcde\bfg\r");
  console.KEYIN({Position(78, 5), field});
  // a, b, c fill columns 78 to 80; d and e are refused; Backspace takes c back from column 80.
  EXPECT_EQ(value(field), "ABF");
  EXPECT_EQ(terminal.text(5, 78, 3), "ABF");
  EXPECT_EQ(terminal.bellCount(), 3);  // d, e and g
}

TEST_F(ConsoleTest, AKeyInFieldAfterTextPastTheEdgeRefusesEveryKey) {
  TextField field(5);
  terminal.type("ab\b\r");
  // After 85 dashes the position is beyond column 80, so there is no column to echo in: "a" and
  // "b" are each refused with a bell. Backspace then finds nothing typed and must not blank the
  // dash in column 80.
  console.KEYIN({Position(1, 5), std::string(85, '-'), field});
  EXPECT_TRUE(field.isNull());
  EXPECT_EQ(terminal.bellCount(), 2);
  EXPECT_EQ(terminal.row(5), std::string(80, '-'));
}

TEST_F(ConsoleTest, KeysThatEndTheWholeKeyInLeaveLaterFieldsNull) {
  struct Case {
    const char* name;
    Key key;
  };
  const Case cases[] = {
      {"Escape", keyOfByte('\x1b')},
      {"Tab", keyOfByte('\t')},
      {"Ctrl-J", keyOfByte('\n')},
      {"F1", MemoryTerminal::kF1},
      {"Up", MemoryTerminal::kUp},
  };
  for (const Case& c : cases) {
    TextServices fresh;  // a screen of its own for each case
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    TextField first(10);
    // Holding a value beforehand shows that KEYIN itself sets the fields it never reaches to null.
    TextField second = fieldHolding(10, "kept");
    terminal.type("ab");
    terminal.key(c.key);
    terminal.type("cd\r");  // for the second field, were it keyed in
    console.KEYIN({first, " ", second});
    EXPECT_EQ(value(first), "AB") << c.name;
    EXPECT_TRUE(second.isNull()) << c.name;
    EXPECT_EQ(second.logicalLength(), 0u) << c.name;
    EXPECT_EQ(terminal.keysLeft(), 0u) << c.name;  // taken by the check, into the queue
    EXPECT_EQ(console.takeTypeAhead(), "cd\r") << c.name;
  }
}

TEST_F(ConsoleTest, EnterEndsOnlyItsOwnFieldAndALineFeedAfterItIsPartOfIt) {
  TextField first(10), second(10);
  // A line feed by itself ends the whole key-in, as the Ctrl-J case shows. It has to be swallowed
  // when it directly follows Enter, or the second field here would be left null.
  terminal.type("ab\r\ncd\r");
  console.KEYIN({first, " ", second});
  EXPECT_EQ(value(first), "AB");
  EXPECT_EQ(value(second), "CD");
  EXPECT_EQ(terminal.text(24, 1, 6), "AB CD ");  // the echo takes only what was typed
}

TEST_F(ConsoleTest, AConstantFieldInAKeyInIsShownNotKeyed) {
  const TextField label = TextField::constant("Name:");
  TextField name(8);
  terminal.type("x\r");
  console.KEYIN({label, name});
  EXPECT_EQ(value(name), "X");
  EXPECT_EQ(terminal.text(24, 1, 6), "Name:X");
}

TEST_F(ConsoleTest, CursorShowsAtTheInputPositionWhileWaitingUnlessTurnedOff) {
  TextField field(5);
  // Two keys at separate times force two waits. The cursor must be at column 10 for the first and,
  // once "a" is echoed, at 11 for the second.
  terminal.typeAt(FakeClock::kStart + seconds(1), "a");
  terminal.typeAt(FakeClock::kStart + seconds(2), "\r");
  console.KEYIN({Position(10, 24), field});
  // ASSERT rather than EXPECT: a shorter list would make the indexing below read past its end.
  ASSERT_EQ(terminal.cursorAtWaits().size(), 2u);
  EXPECT_EQ(terminal.cursorAtWaits()[0], (CursorState{true, 24, 10}));
  EXPECT_EQ(terminal.cursorAtWaits()[1], (CursorState{true, 24, 11}));
  EXPECT_FALSE(terminal.cursorVisible());

  // The clock already stands at two seconds, so this key causes one further wait. The record of
  // waits runs on across operations, hence three entries.
  terminal.typeAt(FakeClock::kStart + seconds(3), "\r");
  console.KEYIN({CursorOff, Position(10, 24), field});
  ASSERT_EQ(terminal.cursorAtWaits().size(), 3u);
  EXPECT_FALSE(terminal.cursorAtWaits()[2].visible);
}

// --- Time limit ---

TEST_F(ConsoleTest, TimeLimitEndsAFieldWithWhatWasTypedAndLaterFieldsStayNull) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, char>> keys;  // seconds after the start, byte
    std::string first;
    int endsAfterSeconds;
  };
  // The limit runs anew from each key: 200 + 255 = 455, and with keys at 100 and 354 the second
  // arrives one second before 355, so the end is 354 + 255 = 609. A key at 256 misses the first
  // wait, which ends at 255.
  const Case cases[] = {
      {"no key", {}, "", 255},
      {"a key after 200 s starts a new wait", {{200, 'a'}}, "A", 455},
      {"keys keep restarting it", {{100, 'a'}, {354, 'b'}}, "AB", 609},
      {"a key just too late", {{256, 'a'}}, "", 255},
  };
  for (const Case& c : cases) {
    TextServices fresh;  // a screen of its own for each case
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    for (auto [at, byte] : c.keys) {
      terminal.keyAt(FakeClock::kStart + seconds(at), keyOfByte(byte));
    }
    TextField first(5), second = fieldHolding(5, "old");
    console.KEYIN({Position(1, 24), "Sleeping ... ", TimeLimit(255), first, second});
    EXPECT_EQ(value(first), c.first) << c.name;
    EXPECT_TRUE(second.isNull()) << c.name;
    EXPECT_EQ(fresh.clock.elapsed(), seconds(c.endsAfterSeconds)) << c.name;
    // The closing CR LF was written: the next line starts on row 25, not after the prompt.
    console.DISPLAY({"next"});
    EXPECT_EQ(terminal.text(23, 1, 8), "Sleeping") << c.name;
    EXPECT_EQ(terminal.text(24, 1, 5), "next ") << c.name;
  }
}

TEST_F(ConsoleTest, AWakeUpWithoutAKeyGoesOnWaitingOnlyTheTimeLeft) {
  TextField field(5);
  // The waits end at 100, 200 and 255 seconds, the last being only 55 long. If a wake-up restarted
  // the limit as a key does, the end would come at 455.
  terminal.wakeAt(FakeClock::kStart + seconds(100));
  terminal.wakeAt(FakeClock::kStart + seconds(200));
  console.KEYIN({TimeLimit(255), field});
  EXPECT_EQ(clock.elapsed(), seconds(255));
  EXPECT_EQ(terminal.waitCount(), 3);
  EXPECT_EQ(terminal.bellCount(), 0);
}

TEST_F(ConsoleTest, ZeroTimeLimitTakesOnlyKeysAlreadyWaiting) {
  TextField field(5);
  terminal.type("ab");
  terminal.typeAt(FakeClock::kStart + seconds(1), "c\r");
  // "a" and "b" are waiting at time zero and are taken; with none left the key-in ends at once,
  // without Enter, and the clock does not move to the "c".
  console.KEYIN({TimeLimit(0), field});
  EXPECT_EQ(value(field), "AB");
  EXPECT_EQ(clock.elapsed(), seconds(0));
}

TEST_F(ConsoleTest, TheLimitIsForOneOperationOnly) {
  TextField field(5);
  // Had the zero limit carried over, the next KEYIN would end immediately with a null field
  // instead of waiting 1000 seconds for "z".
  console.KEYIN({TimeLimit(0), field});
  terminal.typeAt(FakeClock::kStart + seconds(1000), "z\r");
  console.KEYIN({field});
  EXPECT_EQ(value(field), "Z");
}

// --- Type-ahead and keyboard checks ---

TEST_F(ConsoleTest, AKeyTypedDuringACycleIsTakenByTheNextKeyInWithoutWaiting) {
  TextField answer(1);
  console.DISPLAY({Position(1, 24), EraseToEndOfLine, "Working ... "});
  terminal.type("*");
  clock.advance(Console::kCheckInterval);
  console.tick(Console::kStepsPerLook);  // the next look checks the keyboard
  EXPECT_EQ(terminal.keysLeft(), 0u);
  terminal.typeAt(clock.now() + seconds(10), "x");  // would end the wait, were there one
  console.KEYIN({Position(1, 24), EraseToEndOfLine, Cyan, "Sleeping ... ", CursorOff,
                 TimeLimit(255), EndWhenFull, answer});
  EXPECT_EQ(value(answer), "*");
  EXPECT_EQ(terminal.waitCount(), 0);
  EXPECT_EQ(terminal.text(24, 1, 14), "Sleeping ... *");
}

TEST_F(ConsoleTest, TypeAheadKeepsItsOrderAcrossKeyInsAndIsHandedOver) {
  TextField first(5), second(5);
  terminal.type("ab\rcd\rxyz");
  // The check in this DISPLAY queues all nine keys. Each KEYIN then takes keys up to its own Enter
  // and leaves the rest in order for whoever asks next.
  console.DISPLAY({"working"});
  console.KEYIN({first});
  console.KEYIN({second});
  EXPECT_EQ(value(first), "AB");
  EXPECT_EQ(value(second), "CD");
  EXPECT_EQ(console.takeTypeAhead(), "xyz");
  EXPECT_EQ(console.takeTypeAhead(), "");
}

TEST_F(ConsoleTest, TypeAheadIsHandedOverAsTheBytesItsKeysSend) {
  terminal.type("a\x1b\t\b\x18\r");
  terminal.key(MemoryTerminal::kF1);  // sends no single byte
  terminal.key(MemoryTerminal::kUp);
  terminal.type("z");
  console.DISPLAY({"working"});
  // The queue hands over keys as typed: control bytes are not acted on and letters keep their
  // case, since editing and case inversion belong to KEYIN. Keys without a single byte drop out.
  EXPECT_EQ(console.takeTypeAhead(), "a\x1b\t\b\x18\rz");
}

// A pass's steps look at the clock at the first step after another operation, then every
// kStepsPerLook; a look checks the keyboard once kCheckInterval has passed since the last
// look that did. Status lines count as steps.
TEST_F(ConsoleTest, StepsCheckTheKeyboardAtALookOnceItsIntervalHasPassed) {
  TextField name = fieldHolding(8, "bob");
  console.tick();  // looks and checks: nothing typed yet
  terminal.type("\x03");
  console.tick(Console::kStepsPerLook - 1);
  EXPECT_EQ(terminal.keysLeft(), 1u) << "no look before kStepsPerLook steps";
  console.tick();
  EXPECT_EQ(terminal.keysLeft(), 1u) << "a look within the interval checks nothing";
  clock.advance(Console::kCheckInterval);
  for (int i = 1; i < Console::kStepsPerLook; ++i) {
    console.DISPLAY({Position(1, 24), EraseToEndOfLine, "Working ... ", name});
  }
  EXPECT_EQ(terminal.keysLeft(), 1u);
  EXPECT_THROW(console.tick(), StopRequest);

  // Any other operation makes the next step look at once.
  terminal.type("\x03");
  clock.advance(Console::kCheckInterval);
  console.tick(Console::kStepsPerLook / 2);
  terminal.type("z");
  EXPECT_THROW(console.DISPLAY({"message"}), StopRequest) << "its own check";
  terminal.type("\x03");
  clock.advance(Console::kCheckInterval);
  EXPECT_THROW(console.tick(), StopRequest);
}

// A converter that counts its steps and ticks them at the end of a record gets the looks, and
// so the keyboard checks, that as many single ticks give, whatever the sizes of the counts.
TEST(ConsoleTicks, StepsTickedAtOnceMakeTheChecksOfSingleTicks) {
  class CountingTerminal : public MemoryTerminal {
   public:
    using MemoryTerminal::MemoryTerminal;
    std::optional<Key> pollKey() override {
      ++polls;
      return MemoryTerminal::pollKey();
    }
    int polls = 0;
  };
  FakeClock clock;
  CountingTerminal together(clock), single(clock);
  Console byRecord(together, clock), byStep(single, clock);
  byRecord.start();
  byStep.start();
  for (int steps : {1, 370, 3725, 1, 4094, 4095, 4096, 4097, 6000, 3, 8191, 8192, 120, 0, 9000}) {
    byRecord.tick(steps);
    for (int i = 0; i < steps; ++i) byStep.tick();
    ASSERT_EQ(together.polls, single.polls) << "after a count of " << steps;
    clock.advance(Console::kCheckInterval);
  }
  EXPECT_GT(together.polls, 5);
}

TEST_F(ConsoleTest, CtrlCOrABreakSignalAtACheckStops) {
  struct Case {
    const char* name;
    bool breakSignal;
    int bells;
  };
  for (Case c : {Case{"Ctrl-C", false, 0}, Case{"break signal", true, 1}}) {
    TextServices fresh;  // a screen of its own for each case
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    // Two ordinary keys stand ahead of the Ctrl-C, so the check must go on through the waiting
    // keys to find it.
    terminal.type("ab");
    if (c.breakSignal) {
      terminal.requestBreak();
    } else {
      terminal.type("\x03");
    }
    EXPECT_THROW(console.DISPLAY({"message"}), StopRequest) << c.name;
    EXPECT_EQ(terminal.text(24, 1, 7), "message") << c.name;  // the line was ended first
    EXPECT_EQ(terminal.bellCount(), c.bells) << c.name;
    EXPECT_FALSE(terminal.outputHeld()) << c.name;
  }
}

TEST_F(ConsoleTest, CtrlCInAKeyInEndsItThenStops) {
  TextField first(10), second = fieldHolding(10, "old");
  // The literal is split because a hex escape takes in all the hex digits that follow it; joined,
  // "c" and "d" would become part of the escape.
  terminal.type("ab\x03" "cd\r");
  EXPECT_THROW(console.KEYIN({Position(1, 24), "? ", first, second}), StopRequest);
  EXPECT_EQ(value(first), "AB");
  EXPECT_TRUE(second.isNull());
  // The console can still be used after the throw, and the later keys "cd\r" do not stop it again.
  console.DISPLAY({"after"});  // the closing CR LF had moved to row 25
  EXPECT_EQ(terminal.text(23, 1, 4), "? AB");
  EXPECT_EQ(terminal.bellCount(), 0);
}

TEST_F(ConsoleTest, ABreakSignalDuringAKeyInWaitEndsTheKeyInThenStopsWithTheBell) {
  TextField answer(1);
  // The break comes long before the limit of 255 seconds, so an elapsed time of 30 shows that the
  // wait was cut short.
  terminal.breakAt(FakeClock::kStart + seconds(30));
  EXPECT_THROW(console.KEYIN({Position(1, 24), "Sleeping ... ", TimeLimit(255), EndWhenFull,
                              answer}),
               StopRequest);
  EXPECT_EQ(clock.elapsed(), seconds(30));
  EXPECT_TRUE(answer.isNull());
  EXPECT_EQ(terminal.bellCount(), 1);
  console.DISPLAY({"after"});
  EXPECT_EQ(terminal.text(23, 1, 8), "Sleeping");
  EXPECT_EQ(terminal.text(24, 1, 6), "after ");
}

TEST_F(ConsoleTest, CtrlSPausesUntilTheNextCtrlSAndDropsKeysTypedMeanwhile) {
  // "a" is queued before the pause begins. "x" and "y" at five seconds are dropped, the second
  // Ctrl-S at nine ends the pause, and "b" behind it is queued again, giving "ab".
  terminal.type("a\x13");
  terminal.typeAt(FakeClock::kStart + seconds(5), "xy");
  terminal.typeAt(FakeClock::kStart + seconds(9), "\x13" "b");
  console.DISPLAY({"shown"});
  EXPECT_EQ(clock.elapsed(), seconds(9));
  EXPECT_EQ(console.takeTypeAhead(), "ab");
  EXPECT_FALSE(terminal.outputHeld());
  EXPECT_EQ(terminal.waitsWithHeldOutput(), 0);
}

TEST_F(ConsoleTest, CtrlCOrABreakDuringACtrlSPauseStillStops) {
  terminal.type("\x13");
  terminal.typeAt(FakeClock::kStart + seconds(5), "\x03");
  EXPECT_THROW(console.DISPLAY({"shown"}), StopRequest);
  EXPECT_EQ(clock.elapsed(), seconds(5));

  terminal.type("\x13");
  // The clock is already at five seconds, so the second break falls three seconds into its pause.
  // The single bell belongs to it, as Ctrl-C rings none.
  terminal.breakAt(FakeClock::kStart + seconds(8));
  EXPECT_THROW(console.DISPLAY({"shown"}), StopRequest);
  EXPECT_EQ(terminal.bellCount(), 1);
}

TEST_F(ConsoleTest, AFullQueueDropsWithTheBellAtAKeyboardButLeavesPipedKeysWaiting) {
  struct Case {
    const char* name;
    bool keysWaitInHost;
    int bells;
    std::size_t left;
  };
  for (Case c : {Case{"keyboard", false, 2, 0}, Case{"piped", true, 0, 2}}) {
    TextServices fresh;
    MemoryTerminal& terminal = fresh.terminal;
    Console& console = fresh.console;
    terminal.setKeysWaitInHost(c.keysWaitInHost);
    std::string keys;
    // 65 keys are two more than the 63 the queue takes. At a keyboard both are dropped with a bell
    // each; piped, both stay with the terminal in silence.
    for (int i = 0; i < 65; ++i) keys += char('a' + i % 26);
    terminal.type(keys);
    console.DISPLAY({"working"});
    EXPECT_EQ(terminal.bellCount(), c.bells) << c.name;
    EXPECT_EQ(terminal.keysLeft(), c.left) << c.name;
    // The oldest 63 are queued; piped, the rest follow once there is room again.
    TextField field(1);
    console.KEYIN({EndWhenFull, field});
    EXPECT_EQ(value(field), "A") << c.name;
    std::string queued = console.takeTypeAhead();
    // KEYIN has used the first key. The keyboard case then holds keys 2 to 63, which is 62; in the
    // piped case key 64 has moved into the free place, which makes 63, and key 65 is not among
    // them.
    EXPECT_EQ(queued, keys.substr(1, c.keysWaitInHost ? 63 : 62)) << c.name;
  }
}

// --- The error line's pause ---

TEST_F(ConsoleTest, PauseWaitsItsTimeAndQueuesKeysTypedMeanwhile) {
  terminal.typeAt(FakeClock::kStart + seconds(1), "q");
  terminal.typeAt(FakeClock::kStart + seconds(2), "r");
  // Keys at one and two seconds neither end the pause nor lengthen it; they go into the queue for
  // later.
  console.pause(4);
  EXPECT_EQ(clock.elapsed(), seconds(4));
  EXPECT_EQ(console.takeTypeAhead(), "qr");
  EXPECT_EQ(terminal.waitsWithHeldOutput(), 0);
}

TEST_F(ConsoleTest, CtrlCOrABreakEndsThePauseAtOnce) {
  terminal.typeAt(FakeClock::kStart + seconds(1), "\x03");
  EXPECT_THROW(console.pause(4), StopRequest);
  EXPECT_EQ(clock.elapsed(), seconds(1));
  EXPECT_EQ(terminal.bellCount(), 0);

  // Times count from the start of the clock, now at one second. This pause would last until five,
  // and the break at three ends it early.
  terminal.breakAt(FakeClock::kStart + seconds(3));
  EXPECT_THROW(console.pause(4), StopRequest);
  EXPECT_EQ(clock.elapsed(), seconds(3));
  EXPECT_EQ(terminal.bellCount(), 1);
}

TEST_F(ConsoleTest, PauseWithAFullQueueOfPipedKeysEndsWithoutTakingMore) {
  terminal.setKeysWaitInHost(true);
  terminal.type(std::string(70, 'k'));
  console.DISPLAY({"ERROR"});
  // The queue is already full with 63 of the 70 keys. The pause must return although seven keys
  // are still waiting, and must neither take nor drop them.
  console.pause(4);
  EXPECT_EQ(terminal.keysLeft(), 7u);
  EXPECT_EQ(console.takeTypeAhead(), std::string(63, 'k'));
}

// --- A host service's wait for its peer ---

// The wait lasts its limit on the clock, keys typed meanwhile queued, unless the descriptor is
// ready (an in-memory terminal has every descriptor of the host ready at once); Ctrl-C or a
// break signal ends it, and every later one, at once, and the stop comes at the next check,
// with the bell for a signal. Ctrl-S pauses at the next check, not in the middle of the wait.
TEST(ConsoleWaitFor, EndsAtItsLimitItsDescriptorOrAStop) {
  using Outcome = Waiter::Outcome;
  struct Case {
    const char* name;
    int fd;
    const char* keys;  // typed 1 s into the wait
    bool breakSignal;  // 2 s into the wait
    Outcome outcome;
    seconds took;
    const char* queued;
    int bells;  // once the stop came
  } cases[] = {
      {"the limit", -1, "ab", false, Outcome::TimedOut, seconds(4), "ab", -1},
      {"a descriptor ready", 3, "", false, Outcome::Ready, seconds(0), "", -1},
      {"a break signal", -1, "a", true, Outcome::Stopped, seconds(2), "a", 1},
      {"Ctrl-C", -1, "a\x03", false, Outcome::Stopped, seconds(1), "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextServices fresh;
    fresh.terminal.typeAt(FakeClock::kStart + seconds(1), c.keys);
    if (c.breakSignal) fresh.terminal.breakAt(FakeClock::kStart + seconds(2));

    EXPECT_EQ(fresh.console.waitFor(c.fd, 0, seconds(4)), c.outcome);
    EXPECT_EQ(fresh.clock.elapsed(), c.took);
    if (c.outcome == Outcome::Stopped) {
      EXPECT_EQ(fresh.console.waitFor(3, 0, seconds(4)), Outcome::Stopped);
      EXPECT_EQ(fresh.clock.elapsed(), c.took);
      EXPECT_THROW(fresh.console.stopIfAsked(), StopRequest);
      EXPECT_EQ(fresh.terminal.bellCount(), c.bells);
      EXPECT_THROW(fresh.console.checkKeyboard(), StopRequest);
    } else {
      EXPECT_NO_THROW(fresh.console.stopIfAsked());
    }
    EXPECT_EQ(fresh.console.takeTypeAhead(), c.queued);
  }
}

TEST_F(ConsoleTest, CtrlSDuringAWaitPausesAtTheNextCheck) {
  terminal.typeAt(FakeClock::kStart + seconds(1), "\x13");
  terminal.typeAt(FakeClock::kStart + seconds(9), "\x13");
  EXPECT_EQ(console.waitFor(-1, 0, seconds(4)), Waiter::Outcome::TimedOut);
  EXPECT_EQ(clock.elapsed(), seconds(4));
  console.checkKeyboard();
  EXPECT_EQ(clock.elapsed(), seconds(9));
}

// Keys piped in stay in the pipe while the queue is full: the wait takes no key it would drop.
TEST_F(ConsoleTest, AWaitWithAFullQueueOfPipedKeysLeavesTheRestWaiting) {
  terminal.setKeysWaitInHost(true);
  terminal.type(std::string(70, 'k'));
  console.DISPLAY({"working"});
  EXPECT_EQ(console.waitFor(-1, 0, seconds(4)), Waiter::Outcome::TimedOut);
  EXPECT_EQ(clock.elapsed(), seconds(4));
  EXPECT_EQ(terminal.keysLeft(), 7u);
  EXPECT_EQ(terminal.bellCount(), 0);
}

}  // namespace
}  // namespace dialmate

namespace dialmate {
namespace {

// A terminal that takes every status line the console offers it, carrying it out at once.
class HoldingTerminal : public MemoryTerminal {
 public:
  using MemoryTerminal::MemoryTerminal;
  // The erasure has to come first, since it blanks from the same column at which the text begins.
  // Text and blanks share the one attribute passed in.
  bool holdStatusLine(int row, int column, std::string_view bytes, Attribute attribute) override {
    ++held;
    MemoryTerminal::eraseToEndOfLine(row, column, attribute);
    MemoryTerminal::write(row, column, bytes, attribute);
    return true;
  }
  int held = 0;
};

// A DISPLAY given to the terminal as one status line leaves the screen, the colour and the
// output position as the same list run item by item (as a KEYIN runs a list that keys nothing
// in), also the second time, when the list is of the shape of the line before; one that is no
// status line is not offered.
TEST(ConsoleStatusLine, HeldAsTheItemsWouldHaveWritten) {
  const TextField name = testing_support::fieldHolding(8, "bob");
  const TextField empty = testing_support::fieldHolding(5, "");
  const TextField controls = testing_support::fieldHolding(5, "a\rb");
  using Operation = void (Console::*)(std::initializer_list<ConsoleItem>);
  struct Case {
    const char* name;
    std::function<void(Console&, Operation)> show;
    int offered;  // of the two shown
  };
  std::vector<Case> cases = {
      {"users", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ", name});
       }, 2},
      {"accounting", [&](Console& c, Operation op) {
         (c.*op)({Position(40, 24), EraseToEndOfLine, name});
       }, 2},
      {"an empty field", [&](Console& c, Operation op) {
         (c.*op)({Position(40, 24), EraseToEndOfLine, empty});
       }, 2},
      {"cut at the edge", [&](Console& c, Operation op) {
         (c.*op)({Position(76, 3), EraseToEndOfLine, "abc", name, "lost"});
       }, 2},
      {"clamped", [&](Console& c, Operation op) {
         (c.*op)({Position(99, 0), EraseToEndOfLine, "x"});
       }, 2},
      {"a colour not in force", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 24), EraseToEndOfLine, Red, "x"});
       }, 1},  // the second: red is in force then
      {"the bottom row", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 25), EraseToEndOfLine, "x"});
       }, 0},
      {"a line end", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 24), EraseToEndOfLine, "a\nb"});
       }, 0},
      {"a field with CR", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 24), EraseToEndOfLine, controls});
       }, 0},
      {"no erase", [&](Console& c, Operation op) {
         (c.*op)({Position(1, 24), "x", EraseToEndOfLine});
       }, 0},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    MemoryTerminal straight(clock);
    HoldingTerminal holding(clock);
    for (MemoryTerminal* terminal : {&straight, static_cast<MemoryTerminal*>(&holding)}) {
      Console console(*terminal, clock);
      console.start();
      console.DISPLAY({Yellow, Position(1, 24), "Working ... somebody", Position(1, 3),
                       "0123456789012345678901234567890123456789012345678901234567890123456789"
                       "0123456789"});
      Operation op = terminal == &straight ? &Console::KEYIN : &Console::DISPLAY;
      c.show(console, op);
      c.show(console, op);
      console.DISPLAY({"next"});  // where the output position and the colour were left
    }
    EXPECT_EQ(holding.held, c.offered) << c.name;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(holding.cell(row, column), straight.cell(row, column))
            << c.name << " at " << row << "," << column;
      }
    }
    EXPECT_EQ(holding.history(), straight.history()) << c.name;
  }
}

// A terminal that draws in frames, and checks that every operation but the status lines
// themselves finds row 24 as the last status line shown left it.
class FramedTerminal : public MemoryTerminal {
 public:
  using MemoryTerminal::MemoryTerminal;
  bool drawsInFrames() const override { return true; }
  bool holdStatusLine(int row, int column, std::string_view bytes, Attribute attribute) override {
    ++given;
    MemoryTerminal::eraseToEndOfLine(row, column, attribute);
    MemoryTerminal::write(row, column, bytes, attribute);
    return true;
  }
  void write(int row, int column, std::string_view bytes, Attribute attribute) override {
    look();
    MemoryTerminal::write(row, column, bytes, attribute);
  }
  void eraseToEndOfLine(int row, int column, Attribute attribute) override {
    look();
    MemoryTerminal::eraseToEndOfLine(row, column, attribute);
  }
  void scrollUp(Attribute attribute) override {
    look();
    MemoryTerminal::scrollUp(attribute);
  }
  void bell() override {
    look();
    MemoryTerminal::bell();
  }
  void showCursor(int row, int column) override {
    look();
    MemoryTerminal::showCursor(row, column);
  }
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override {
    look();
    return MemoryTerminal::waitKey(limit);
  }
  std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                               std::optional<Clock::Duration> limit) override {
    look();
    return MemoryTerminal::waitKeyOr(watched, limit);
  }
  void logLine(Severity, std::string_view) override { look(); }
  void setSeverity(Severity) override { look(); }

  std::string shown;  // the last status line shown, as row 24 must hold it
  int given = 0;      // status lines given
  int wrong = 0;      // operations that found another row 24
  bool looked = false;

 private:
  void look() {
    looked = true;
    if (!shown.empty() && row(24) != shown) ++wrong;
  }
};

// On a terminal that draws in frames, a pass's status lines go to it at most once a frame (the
// first at once) and the last one before whatever comes next, which finds the screen as the
// lines given one by one would have left it.
TEST(ConsoleStatusLine, HeldForAFrameAndGivenBeforeAnythingElse) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::function<void(Console&, FramedTerminal&)> next;
  };
  const std::vector<Case> cases = {
      {"a message", [](Console& c, FramedTerminal&) { c.DISPLAY({"done"}); }},
      {"a prompt", [](Console& c, FramedTerminal&) {
         TextField answer(1);
         c.KEYIN({"Key? ", TimeLimit(1), EndWhenFull, answer});
       }},
      {"a line of the log", [](Console& c, FramedTerminal&) {
         c.logLine(Severity::Info, "Cycle 1");
       }},
      {"a severity", [](Console& c, FramedTerminal&) { c.setSeverity(Severity::Error); }},
      {"the error line", [](Console& c, FramedTerminal&) { c.writeWithoutLineEnd("ERROR:"); }},
      {"a pause", [](Console& c, FramedTerminal&) { c.pause(1); }},
      {"a wait for a peer", [](Console& c, FramedTerminal&) {
         c.waitFor(-1, 0, milliseconds(5));
       }},
      {"the end of the run", [](Console& c, FramedTerminal&) { c.endOfRun(); }},
      {"Ctrl-C at a check", [](Console& c, FramedTerminal& t) {
         t.type("\x03");
         EXPECT_THROW(c.tick(Console::kStepsPerLook), StopRequest);
         EXPECT_EQ(t.row(24), t.shown);  // the stop only flushes
         t.looked = true;
       }},
      {"Ctrl-S at a check", [](Console& c, FramedTerminal& t) {
         t.type("\x13");
         t.typeAt(FakeClock::kStart + seconds(100), "\x13");
         c.tick(Console::kStepsPerLook);
       }},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    FramedTerminal terminal(clock);
    Console console(terminal, clock);
    console.start();
    TextField name(30);
    // 300 milliseconds of status lines, 200 a millisecond.
    constexpr int kLines = 60'000;
    constexpr int kLinesPerMillisecond = 200;
    int length = 0;
    for (int i = 0; i < kLines; ++i) {
      length = std::snprintf(name.buffer(), name.capacity(), "user%d", i);
      name.setPointers(1, static_cast<std::size_t>(length));
      console.tick(120);  // the split's steps, before the record's line
      console.DISPLAY({Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ", name});
      // The first sets the colour, the second is the first status line: given at once.
      if (i == 1) {
        EXPECT_EQ(terminal.given, 1) << c.name;
      }
      if (i % kLinesPerMillisecond == kLinesPerMillisecond - 1) clock.advance(milliseconds(1));
    }
    terminal.shown = "Working ... " + std::string(name.leadingPart()) +
                     std::string(80 - 12 - static_cast<std::size_t>(length), ' ');
    terminal.looked = false;
    c.next(console, terminal);
    EXPECT_TRUE(terminal.looked) << c.name;
    EXPECT_EQ(terminal.wrong, 0) << c.name;
    // The first, one a frame at most after that, and the last.
    const int frames = static_cast<int>(milliseconds(kLines / kLinesPerMillisecond) /
                                        kFrameInterval);
    EXPECT_LE(terminal.given, frames + 2) << c.name;
    EXPECT_GE(terminal.given, frames / 2) << c.name;
  }
}

// A pass's kept status line shows, at every show, what DISPLAY of its list shows: as the field
// changes, after the colour has changed, when the field holds a CR (then item by item), and
// after another list has taken the place of the last status line.
TEST(ConsoleStatusLine, AKeptLineShowsWhatADisplayOfItsListShows) {
  FakeClock clock;
  MemoryTerminal displayed(clock), kept(clock);
  Console byDisplay(displayed, clock), byLine(kept, clock);
  byDisplay.start();
  byLine.start();
  TextField name(12);
  Console::StatusLine line(byLine, {Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ",
                                    static_cast<const TextField&>(name)});
  auto both = [&](const std::function<void(Console&)>& operation) {
    operation(byDisplay);
    operation(byLine);
  };
  const std::vector<std::function<void()>> steps = {
      [&] { both([](Console& c) { c.DISPLAY({Yellow}); }); },
      [&] { name = fieldHolding(12, "bob"); },
      [&] { name = fieldHolding(12, "alexandra"); },
      [&] { name = fieldHolding(12, ""); },
      [&] { both([](Console& c) { c.DISPLAY({Cyan, "a message"}); }); },
      [&] { name = fieldHolding(12, "carol"); },
      [&] { both([](Console& c) { c.DISPLAY({Yellow}); }); },
      [&] { name = fieldHolding(12, "a\rb"); },
      [&] { name = fieldHolding(12, "dave"); },
      [&] { both([](Console& c) { c.DISPLAY({Position(1, 23), EraseToEndOfLine, "other"}); }); },
      [&] { name = fieldHolding(12, "erin"); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    byDisplay.DISPLAY({Position(1, 24), EraseToEndOfLine, Yellow, "Working ... ",
                       static_cast<const TextField&>(name)});
    line.show();
    ASSERT_EQ(kept.history(), displayed.history()) << "step " << i;
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(kept.cell(24, column), displayed.cell(24, column)) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace dialmate
