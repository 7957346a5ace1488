// A terminal of 80 x 25 cells for the fuzz targets of the screen output: it knows the control
// sequences that the screen renderer may send (screen_renderer.h), and nothing else, and
// checks each use of them. Also the reading of one screen operation from those targets' input.
#ifndef DIALMATE_FUZZ_SMALL_TERMINAL_H_
#define DIALMATE_FUZZ_SMALL_TERMINAL_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/terminal.h"

namespace dialmate::fuzz {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr Attribute kDefault{};  // what SGR 0 leaves: the terminal's usual white on black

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

  const Cell& cell(int row, int column) const {
    return cells_[std::size_t(row - 1)][std::size_t(column - 1)];
  }
  // The glyphs of the rows that scrolled off the top, oldest first.
  const std::vector<std::string>& scrolledOff() const { return scrolledOff_; }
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
        cells_[std::size_t(row_ - 1)][std::size_t(column - 1)] = Cell{" ", attribute_};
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
    cells_[std::size_t(row_ - 1)][std::size_t(column_ - 1)] = Cell{std::string(glyph), attribute_};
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
    std::string top;
    for (const Cell& cell : cells_[0]) top += cell.glyph;
    scrolledOff_.push_back(top);
    for (std::size_t row = 1; row < kRows; ++row) cells_[row - 1] = cells_[row];
    for (Cell& cell : cells_[kRows - 1]) cell = Cell{" ", attribute_};
  }

  std::array<std::array<Cell, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  Attribute attribute_ = kDefault;
  std::vector<std::string> scrolledOff_;
};

// One screen operation as the screen targets read it from their input: an operation byte, a
// row and a column of the small terminal, and an attribute byte (colour and brightness).
struct ScreenOperation {
  std::uint8_t code = 0;
  int row = 1;
  int column = 1;
  Attribute attribute;
};

inline ScreenOperation readOperation(Input& input) {
  ScreenOperation operation;
  operation.code = input.byte();
  operation.row = input.byte() % kRows + 1;
  operation.column = input.byte() % kColumns + 1;
  const std::uint8_t attribute = input.byte();
  operation.attribute = Attribute{static_cast<Colour>(attribute & 7), (attribute & 8) != 0};
  return operation;
}

// The data of a write at the column: a piece of the input cut to what the row holds from
// there, each CR, LF and BEL in it (which the console never passes) made into standIn.
inline std::string writtenBytes(Input& input, int column, char standIn) {
  std::string bytes(input.piece(kColumns));
  bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(kColumns - column + 1)));
  for (char& c : bytes) {
    if (c == '\r' || c == '\n' || c == '\a') c = standIn;
  }
  return bytes;
}

}  // namespace dialmate::fuzz

#endif  // DIALMATE_FUZZ_SMALL_TERMINAL_H_
