#include "platform/screen_renderer.h"

#include <algorithm>
#include <cstring>

#include "platform/glyphs.h"

namespace dialmate {
namespace {

// ECMA-48's colour numbers, in the order of Colour (the PC's order).
constexpr int kColourNumber[] = {0 /*Black*/, 4 /*Blue*/, 2 /*Green*/, 6 /*Cyan*/,
                                 1 /*Red*/,   5 /*Magenta*/, 3 /*Yellow*/, 7 /*White*/};

}  // namespace

ScreenRenderer::ScreenRenderer(ByteSink& sink, bool utf8, ScreenSize size)
    : sink_(sink), utf8_(utf8), size_(size) {}

void ScreenRenderer::moveTo(int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  scratch_ = "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  sink_.put(scratch_);
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenRenderer::setAttribute(Attribute attribute) {
  if (attributeKnown_ && !attributeIsReset_ && attribute == attribute_) return;
  int number = kColourNumber[static_cast<int>(attribute.foreground)] +
               (attribute.bright ? 90 : 30);
  scratch_ = "\x1b[0;" + std::to_string(number) + ";40m";
  sink_.put(scratch_);
  attribute_ = attribute;
  attributeKnown_ = true;
  attributeIsReset_ = false;
}

void ScreenRenderer::write(int row, int column, std::string_view bytes, Attribute attribute) {
  row += rowOffset_;
  if (bytes.empty() || !onScreen(row, column)) return;
  // The console never writes past the last column; cut what would, so that nothing wraps.
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  moveTo(row, column);
  setAttribute(attribute);
  scratch_.clear();
  appendGlyphs(scratch_, bytes, utf8_);
  sink_.put(scratch_);
  int end = column + static_cast<int>(bytes.size());
  if (end > size_.width) {
    cursorRow_ = cursorColumn_ = 0;  // pending wrap: the next position must be stated
  } else {
    cursorColumn_ = end;
  }
}

void ScreenRenderer::eraseToEndOfLine(int row, int column, Attribute attribute) {
  row += rowOffset_;
  if (!onScreen(row, column)) return;
  moveTo(row, column);
  setAttribute(attribute);  // EL blanks in the current background, which is black
  sink_.put("\x1b[K");
}

void ScreenRenderer::scrollUp(Attribute attribute) {
  setAttribute(attribute);
  moveTo(size_.height, 1);
  sink_.put("\n");
}

void ScreenRenderer::bell() { sink_.put("\a"); }

void ScreenRenderer::showCursor(int row, int column) {
  row = std::clamp(row + rowOffset_, 1, size_.height);
  column = std::clamp(column, 1, size_.width);
  moveTo(row, column);
  if (visibility_ != Visibility::Shown) sink_.put("\x1b[?25h");
  visibility_ = Visibility::Shown;
}

void ScreenRenderer::hideCursor() {
  if (visibility_ != Visibility::Hidden) sink_.put("\x1b[?25l");
  visibility_ = Visibility::Hidden;
}

void ScreenRenderer::forget() {
  cursorRow_ = cursorColumn_ = 0;
  attributeKnown_ = false;
  attributeIsReset_ = false;
  visibility_ = Visibility::Unknown;
}

void ScreenRenderer::clear() {
  setAttribute(Attribute{});  // ED blanks in the current background, which is black
  sink_.put("\x1b[2J");
  forget();
}

void ScreenRenderer::handBack() {
  if (!(attributeKnown_ && attributeIsReset_)) sink_.put("\x1b[0m");
  if (visibility_ != Visibility::Shown) sink_.put("\x1b[?25h");
  attributeKnown_ = true;
  attributeIsReset_ = true;
  visibility_ = Visibility::Shown;
}

FramedScreen::FramedScreen(ScreenRenderer& renderer, ScreenSize size) : renderer_(renderer) {
  // Nothing is known of the terminal before the first frame.
  resize(size);
  changed_ = false;
}

void FramedScreen::write(int row, int column, std::string_view bytes, Attribute attribute) {
  if (bytes.empty() || !onScreen(row, column)) return;
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  std::memcpy(wanted_.data() + at(row, column), bytes.data(), bytes.size());
  std::memset(wantedCodes_.data() + at(row, column), code(attribute), bytes.size());
  rowChanged_[std::size_t(row - 1)] = true;
  changed_ = true;
  // The cursor follows the writing; after the last column it stays there (pending wrap).
  cursorRow_ = row;
  cursorColumn_ = std::min(column + static_cast<int>(bytes.size()), size_.width);
}

void FramedScreen::eraseToEndOfLine(int row, int column, Attribute attribute) {
  if (!onScreen(row, column)) return;
  std::size_t length = static_cast<std::size_t>(size_.width - column + 1);
  std::memset(wanted_.data() + at(row, column), ' ', length);
  std::memset(wantedCodes_.data() + at(row, column), code(attribute), length);
  rowChanged_[std::size_t(row - 1)] = true;
  changed_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void FramedScreen::scrollUp(Attribute attribute) {
  // The row that leaves the screen, and every other, stands as the operations made it.
  draw();
  renderer_.scrollUp(attribute);
  auto width = static_cast<std::ptrdiff_t>(size_.width);
  for (std::vector<char>* cells : {&wanted_, &shown_}) {
    std::move(cells->begin() + width, cells->end(), cells->begin());
    std::fill(cells->end() - width, cells->end(), ' ');
  }
  for (std::vector<std::uint8_t>* codes : {&wantedCodes_, &shownCodes_}) {
    std::move(codes->begin() + width, codes->end(), codes->begin());
    std::fill(codes->end() - width, codes->end(), code(attribute));
  }
  cursorRow_ = size_.height;
  cursorColumn_ = 1;
}

void FramedScreen::showCursor(int row, int column) {
  visibility_ = Visibility::Shown;
  cursorRow_ = std::clamp(row, 1, size_.height);
  cursorColumn_ = std::clamp(column, 1, size_.width);
  changed_ = true;
}

void FramedScreen::hideCursor() {
  visibility_ = Visibility::Hidden;
  changed_ = true;
}

void FramedScreen::resize(ScreenSize size) {
  size_ = size;
  std::size_t cells = std::size_t(size.width) * std::size_t(size.height);
  wanted_.assign(cells, ' ');
  shown_.assign(cells, ' ');
  wantedCodes_.assign(cells, kUnknown);
  shownCodes_.assign(cells, kUnknown);
  rowChanged_.assign(std::size_t(size.height), false);
  cursorRow_ = std::min(cursorRow_, size.height);
  cursorColumn_ = std::min(cursorColumn_, size.width);
  changed_ = true;
}

void FramedScreen::redraw() {
  std::fill(shownCodes_.begin(), shownCodes_.end(), kUnknown);
  rowChanged_.assign(rowChanged_.size(), true);
  changed_ = true;
}

void FramedScreen::draw() {
  if (!changed_) return;
  changed_ = false;
  // Hidden before the cells are drawn, shown once they are: no cursor runs along a frame.
  if (visibility_ == Visibility::Hidden) renderer_.hideCursor();
  for (int row = 1; row <= size_.height; ++row) {
    if (!rowChanged_[std::size_t(row - 1)]) continue;
    rowChanged_[std::size_t(row - 1)] = false;
    drawRow(row);
  }
  if (visibility_ == Visibility::Shown) renderer_.showCursor(cursorRow_, cursorColumn_);
}

// The cells of one row that differ from what the terminal holds: the blanks that end the row
// by one erase, everything else in runs of one colour. A run goes on over a few cells that
// are already right rather than position anew for the cells after them.
void FramedScreen::drawRow(int row) {
  constexpr int kBridge = 6;  // cells re-sent rather than a new position (about its length)
  const char* wanted = wanted_.data() + at(row, 1);
  const std::uint8_t* wantedCodes = wantedCodes_.data() + at(row, 1);
  char* shown = shown_.data() + at(row, 1);
  std::uint8_t* shownCodes = shownCodes_.data() + at(row, 1);
  auto same = [&](int column) {
    return FramedScreen::same(wanted[column - 1], wantedCodes[column - 1], shown[column - 1],
                              shownCodes[column - 1]);
  };
  auto known = [&](int column) { return (wantedCodes[column - 1] & kUnknown) == 0; };
  int width = size_.width;
  // From here to the end the row is known blanks.
  int blankFrom = width + 1;
  while (blankFrom > 1 && known(blankFrom - 1) && wanted[blankFrom - 2] == ' ') --blankFrom;
  int column = 1;
  while (column <= width) {
    if (same(column)) {
      ++column;
      continue;
    }
    std::uint8_t runCode = wantedCodes[column - 1];
    if (column >= blankFrom) {
      renderer_.eraseToEndOfLine(row, column, attributeOf(runCode));
      std::memset(shown + column - 1, ' ', static_cast<std::size_t>(width - column + 1));
      std::memset(shownCodes + column - 1, runCode, static_cast<std::size_t>(width - column + 1));
      return;
    }
    int end = column;  // one past the last cell of the run that differs
    int next = column;
    while (next < blankFrom && known(next) &&
           (wanted[next - 1] == ' ' || wantedCodes[next - 1] == runCode)) {
      if (!same(next)) {
        end = next + 1;
      } else if (next - end >= kBridge) {
        break;
      }
      ++next;
    }
    // Written on up to the blanks that end the row, the erase then needs no new position.
    if (next == blankFrom && next - end < kBridge && blankFrom <= width && !same(blankFrom)) {
      end = blankFrom;
    }
    std::size_t length = static_cast<std::size_t>(end - column);
    std::memcpy(shown + column - 1, wanted + column - 1, length);
    std::memset(shownCodes + column - 1, runCode, length);
    renderer_.write(row, column, std::string_view(wanted + column - 1, length),
                    attributeOf(runCode));
    column = end;
  }
}

}  // namespace dialmate
