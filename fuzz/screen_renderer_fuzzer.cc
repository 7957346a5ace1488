// The screen renderer: the terminal operations that the console makes, with data bytes of any
// value (user names from dial-in callers), made into control sequences, which a small
// terminal then carries out.
//
// The bytes sent hold no control byte of data: only the renderer's own sequences (position,
// colour, erase, cursor), LF for a scroll and BEL, and no byte from 0x80 up that is not part of
// a whole UTF-8 glyph (none at all without UTF-8). The screen they make is the one that the
// in-memory terminal shows for the same operations, each data byte one glyph in one cell, in
// its colour; the cursor stands where it was last shown.
//
// Input: a byte choosing UTF-8, then operations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/small_terminal.h"
#include "platform/glyphs.h"
#include "platform/screen_renderer.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "platform/testing/string_sink.h"

namespace dialmate {
namespace {

using fuzz::kColumns;
using fuzz::kRows;
using fuzz::SmallTerminal;

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  const bool utf8 = input.byte() & 1;
  StringSink sink;
  ScreenRenderer renderer(sink, utf8);
  FakeClock clock;
  MemoryTerminal expected(clock);
  SmallTerminal screen;
  // The terminal's state before the first operation is unknown to the renderer: it states
  // the colour and the position before it writes, so the two screens start alike.
  bool shownLast = false;
  int shownRow = 0;
  int shownColumn = 0;
  for (int steps = 0; !input.empty() && steps < 256; ++steps) {
    const auto [operation, row, column, attribute] = fuzz::readOperation(input);
    shownLast = false;
    switch (operation % 8) {
      case 0:
      case 1: {
        const std::string bytes = fuzz::writtenBytes(input, column, '\x1B');
        renderer.write(row, column, bytes, attribute);
        expected.write(row, column, bytes, attribute);
        break;
      }
      case 2:
        renderer.eraseToEndOfLine(row, column, attribute);
        expected.eraseToEndOfLine(row, column, attribute);
        break;
      case 3:
        renderer.scrollUp(attribute);
        expected.scrollUp(attribute);
        break;
      case 4:
        renderer.showCursor(row, column);
        expected.showCursor(row, column);
        shownLast = true;
        shownRow = row;
        shownColumn = column;
        break;
      case 5:
        renderer.hideCursor();
        expected.hideCursor();
        break;
      case 6:
        renderer.bell();
        break;
      case 7:
        if (operation & 8) {
          renderer.handBack();
        } else {
          renderer.forget();
        }
        break;
    }
    screen.receive(sink.take(), utf8);
    if (shownLast) {
      FUZZ_CHECK(screen.cursorVisible());
      FUZZ_CHECK(screen.row() == shownRow && screen.column() == shownColumn);
    }
  }

  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& want = expected.cell(row, column);
      const SmallTerminal::Cell& got = screen.cell(row, column);
      FUZZ_CHECK(got.glyph == glyphFor(static_cast<unsigned char>(want.character), utf8));
      // A blank shows no foreground: only the cells with a glyph must match in colour.
      if (want.character != ' ') FUZZ_CHECK(got.attribute == want.attribute);
    }
  }
  return 0;
}
