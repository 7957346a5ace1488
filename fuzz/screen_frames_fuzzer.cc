// The framed screen: the terminal operations that the console makes, sent once straight through
// the screen renderer as they come (as the program did before it drew frames) and once through
// the framed screen, drawn as frames at any moments. At every frame the two terminals hold the
// same: every cell's glyph (and colour, where it is no blank), the cursor where it shows, and
// the rows that scrolled off the top.
//
// Input: a byte choosing UTF-8, then operations, each an operation byte, a row, a column, an
// attribute byte and, for a write, a piece of data bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/small_terminal.h"
#include "platform/screen_renderer.h"
#include "platform/testing/string_sink.h"

namespace dialmate {
namespace {

using fuzz::kColumns;
using fuzz::kRows;
using fuzz::SmallTerminal;

void checkSame(const SmallTerminal& straight, const SmallTerminal& framed, bool cursorStated) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const SmallTerminal::Cell& want = straight.cell(row, column);
      const SmallTerminal::Cell& got = framed.cell(row, column);
      FUZZ_CHECK(got.glyph == want.glyph);
      if (want.glyph != " ") FUZZ_CHECK(got.attribute == want.attribute);
    }
  }
  FUZZ_CHECK(framed.scrolledOff() == straight.scrolledOff());
  if (cursorStated) {
    FUZZ_CHECK(framed.cursorVisible() == straight.cursorVisible());
    if (straight.cursorVisible()) {
      FUZZ_CHECK(framed.row() == straight.row() && framed.column() == straight.column());
    }
  }
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  const bool utf8 = input.byte() & 1;
  StringSink straightBytes;
  StringSink framedBytes;
  ScreenRenderer straight(straightBytes, utf8);
  ScreenRenderer renderer(framedBytes, utf8);
  FramedScreen framed(renderer, ScreenSize{});
  SmallTerminal straightScreen;
  SmallTerminal framedScreen;
  bool cursorStated = false;
  for (int steps = 0; !input.empty() && steps < 512; ++steps) {
    const auto [operation, row, column, attribute] = fuzz::readOperation(input);
    switch (operation % 9) {
      case 0:
      case 1: {
        const std::string bytes = fuzz::writtenBytes(input, column, ' ');
        straight.write(row, column, bytes, attribute);
        framed.write(row, column, bytes, attribute);
        break;
      }
      case 2:
        straight.eraseToEndOfLine(row, column, attribute);
        framed.eraseToEndOfLine(row, column, attribute);
        break;
      case 3:
        straight.scrollUp(attribute);
        framed.scrollUp(attribute);
        break;
      case 4:
        straight.showCursor(row, column);
        framed.showCursor(row, column);
        cursorStated = true;
        break;
      case 5:
        straight.hideCursor();
        framed.hideCursor();
        cursorStated = true;
        break;
      case 6:
        // A change of size that leaves the size: the terminal's cells are unknown to both.
        framed.draw();
        straight.forget();
        renderer.forget();
        framed.resize(ScreenSize{});
        break;
      default:  // a frame
        framed.draw();
        straightScreen.receive(straightBytes.take(), utf8);
        framedScreen.receive(framedBytes.take(), utf8);
        dialmate::checkSame(straightScreen, framedScreen, cursorStated);
        break;
    }
  }
  framed.draw();
  straightScreen.receive(straightBytes.take(), utf8);
  framedScreen.receive(framedBytes.take(), utf8);
  dialmate::checkSame(straightScreen, framedScreen, cursorStated);
  return 0;
}
