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
#include "platform/fake_clock.h"
#include "platform/glyphs.h"
#include "platform/memory_terminal.h"
#include "platform/screen_renderer.h"

namespace dialmate {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
const Attribute kDefault{};  // what SGR 0 leaves: the terminal's usual white on black

// A terminal of 80 x 25 cells that knows the sequences the renderer may send, and nothing
// else.
class SmallTerminal {
 public:
  struct Cell {
    std::string glyph = " ";
    Attribute attribute;
  };

  void receive(std::string_view bytes, bool utf8) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[at]);
      if (c == 0x1B) {
        at = sequence(bytes, at);
      } else if (c == '\n') {
        lineFeed();
        ++at;
      } else if (c == '\a') {
        ++at;
      } else if (c >= 0x20 && c <= 0x7E) {
        print(bytes.substr(at, 1));
        ++at;
      } else {
        // A byte from 0x80 up starts a glyph, which only UTF-8 has; any other is a control
        // byte that no data may become.
        FUZZ_CHECK(utf8 && c >= 0xC2 && c <= 0xEF);
        std::size_t length = c >= 0xE0 ? 3 : 2;
        FUZZ_CHECK(at + length <= bytes.size());
        for (std::size_t i = 1; i < length; ++i) {
          FUZZ_CHECK((static_cast<unsigned char>(bytes[at + i]) & 0xC0) == 0x80);
        }
        print(bytes.substr(at, length));
        at += length;
      }
    }
  }

  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  bool cursorVisible() const { return cursorVisible_; }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  std::size_t sequence(std::string_view bytes, std::size_t at) {
    FUZZ_CHECK(at + 2 < bytes.size() && bytes[at + 1] == '[');
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' ||
                                  bytes[end] == '?')) {
      ++end;
    }
    FUZZ_CHECK(end < bytes.size());
    std::string_view parameters = bytes.substr(at + 2, end - at - 2);
    char final = bytes[end];
    if (final == 'H') {
      std::size_t semicolon = parameters.find(';');
      FUZZ_CHECK(semicolon != std::string_view::npos);
      row_ = number(parameters.substr(0, semicolon));
      column_ = number(parameters.substr(semicolon + 1));
      FUZZ_CHECK(row_ >= 1 && row_ <= kRows && column_ >= 1 && column_ <= kColumns);
      pendingWrap_ = false;
    } else if (final == 'm') {
      colour(parameters);
    } else if (final == 'K') {
      FUZZ_CHECK(parameters.empty() && !pendingWrap_);
      for (int column = column_; column <= kColumns; ++column) {
        cells_[row_ - 1][column - 1] = Cell{" ", attribute_};
      }
    } else if (final == 'l' || final == 'h') {
      FUZZ_CHECK(parameters == "?25");
      cursorVisible_ = final == 'h';
    } else {
      FUZZ_CHECK(false);  // no sequence of the renderer's
    }
    return end + 1;
  }

  static int number(std::string_view digits) {
    FUZZ_CHECK(!digits.empty() && digits.size() <= 3);
    int value = 0;
    for (char c : digits) {
      FUZZ_CHECK(c >= '0' && c <= '9');
      value = value * 10 + (c - '0');
    }
    return value;
  }

  void colour(std::string_view parameters) {
    if (parameters == "0") {
      attribute_ = kDefault;
      return;
    }
    // "0;fg;40": reset, the foreground, black ground.
    FUZZ_CHECK(parameters.size() == 7 && parameters.substr(0, 2) == "0;" &&
               parameters.substr(4) == ";40");
    int fg = number(parameters.substr(2, 2));
    bool bright = fg >= 90;
    int index = fg - (bright ? 90 : 30);
    FUZZ_CHECK(index >= 0 && index <= 7);
    constexpr Colour kByNumber[] = {Colour::Black, Colour::Red,     Colour::Green, Colour::Yellow,
                                    Colour::Blue,  Colour::Magenta, Colour::Cyan,  Colour::White};
    attribute_ = Attribute{kByNumber[index], bright};
  }

  void print(std::string_view glyph) {
    // The renderer never lets a line wrap: after the last column it positions anew.
    FUZZ_CHECK(!pendingWrap_);
    cells_[row_ - 1][column_ - 1] = Cell{std::string(glyph), attribute_};
    if (column_ == kColumns) {
      pendingWrap_ = true;
    } else {
      ++column_;
    }
  }

  void lineFeed() {
    FUZZ_CHECK(!pendingWrap_);
    if (row_ < kRows) {
      ++row_;
      return;
    }
    for (int row = 1; row < kRows; ++row) cells_[row - 1] = cells_[row];
    for (Cell& cell : cells_[kRows - 1]) cell = Cell{" ", attribute_};
  }

  std::array<std::array<Cell, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  Attribute attribute_ = kDefault;
};

Attribute attributeOf(std::uint8_t byte) {
  return Attribute{static_cast<Colour>(byte & 7), (byte & 8) != 0};
}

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
    std::uint8_t operation = input.byte();
    int row = input.byte() % kRows + 1;
    int column = input.byte() % kColumns + 1;
    Attribute attribute = attributeOf(input.byte());
    shownLast = false;
    switch (operation % 8) {
      case 0:
      case 1: {
        std::string bytes(input.piece(kColumns));
        bytes.resize(std::min<std::size_t>(bytes.size(), kColumns - column + 1));
        for (char& c : bytes) {
          if (c == '\r' || c == '\n' || c == '\a') c = '\x1B';  // the console never passes those
        }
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
