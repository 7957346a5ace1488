#include "platform/screen_renderer.h"

#include <algorithm>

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
  row = std::clamp(row, 1, size_.height);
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

void ScreenRenderer::handBack() {
  if (!(attributeKnown_ && attributeIsReset_)) sink_.put("\x1b[0m");
  if (visibility_ != Visibility::Shown) sink_.put("\x1b[?25h");
  attributeKnown_ = true;
  attributeIsReset_ = true;
  visibility_ = Visibility::Shown;
}

FramedScreen::FramedScreen(ScreenRenderer& renderer, ScreenSize size)
    : renderer_(renderer),
      size_(size),
      wanted_(std::size_t(size.width) * size.height),
      shown_(wanted_.size()),
      rowChanged_(std::size_t(size.height), false) {
  // Nothing is known of the terminal before the first frame.
  for (Cell& cell : shown_) cell.known = false;
  for (Cell& cell : wanted_) cell.known = false;
}

void FramedScreen::write(int row, int column, std::string_view bytes, Attribute attribute) {
  if (bytes.empty() || !onScreen(row, column)) return;
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  Cell* cells = wantedRow(row) + (column - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) cells[i] = Cell{bytes[i], attribute, true};
  rowChanged_[row - 1] = true;
  changed_ = true;
  // The cursor follows the writing; after the last column it stays there (pending wrap).
  cursorRow_ = row;
  cursorColumn_ = std::min(column + static_cast<int>(bytes.size()), size_.width);
}

void FramedScreen::eraseToEndOfLine(int row, int column, Attribute attribute) {
  if (!onScreen(row, column)) return;
  Cell* cells = wantedRow(row);
  for (int c = column; c <= size_.width; ++c) cells[c - 1] = Cell{' ', attribute, true};
  rowChanged_[row - 1] = true;
  changed_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void FramedScreen::scrollUp(Attribute attribute) {
  // The row that leaves the screen, and every other, stands as the operations made it.
  draw();
  renderer_.scrollUp(attribute);
  auto width = static_cast<std::ptrdiff_t>(size_.width);
  for (std::vector<Cell>* cells : {&wanted_, &shown_}) {
    std::move(cells->begin() + width, cells->end(), cells->begin());
    std::fill(cells->end() - width, cells->end(), Cell{' ', attribute, true});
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
  wanted_.assign(std::size_t(size.width) * size.height, Cell{' ', Attribute{}, false});
  shown_ = wanted_;
  rowChanged_.assign(std::size_t(size.height), false);
  cursorRow_ = std::min(cursorRow_, size.height);
  cursorColumn_ = std::min(cursorColumn_, size.width);
  changed_ = true;
}

void FramedScreen::draw() {
  if (!changed_) return;
  changed_ = false;
  // Hidden before the cells are drawn, shown once they are: no cursor runs along a frame.
  if (visibility_ == Visibility::Hidden) renderer_.hideCursor();
  for (int row = 1; row <= size_.height; ++row) {
    if (!rowChanged_[row - 1]) continue;
    rowChanged_[row - 1] = false;
    drawRow(row);
  }
  if (visibility_ == Visibility::Shown) renderer_.showCursor(cursorRow_, cursorColumn_);
}

// The cells of one row that differ from what the terminal holds: the blanks that end the row
// by one erase, everything else in runs of one colour. A run goes on over a few cells that
// are already right rather than position anew for the cells after them.
void FramedScreen::drawRow(int row) {
  constexpr int kBridge = 6;  // cells re-sent rather than a new position (about its length)
  Cell* wanted = wantedRow(row);
  Cell* shown = shownRow(row);
  int width = size_.width;
  // From here to the end the row is known blanks.
  int blankFrom = width + 1;
  while (blankFrom > 1 && wanted[blankFrom - 2].known && wanted[blankFrom - 2].character == ' ') {
    --blankFrom;
  }
  int column = 1;
  while (column <= width) {
    if (same(wanted[column - 1], shown[column - 1])) {
      ++column;
      continue;
    }
    if (column >= blankFrom) {
      Attribute attribute = wanted[column - 1].attribute;
      renderer_.eraseToEndOfLine(row, column, attribute);
      for (int c = column; c <= width; ++c) shown[c - 1] = Cell{' ', attribute, true};
      return;
    }
    Attribute attribute = wanted[column - 1].attribute;
    run_.clear();
    int end = column;  // one past the last cell of the run that differs
    int at = column;
    while (at < blankFrom && wanted[at - 1].known &&
           (wanted[at - 1].character == ' ' || wanted[at - 1].attribute == attribute)) {
      if (!same(wanted[at - 1], shown[at - 1])) {
        end = at + 1;
      } else if (at - end >= kBridge) {
        break;
      }
      ++at;
    }
    // Written on up to the blanks that end the row, the erase then needs no new position.
    if (at == blankFrom && at - end < kBridge && blankFrom <= width &&
        !same(wanted[blankFrom - 1], shown[blankFrom - 1])) {
      end = blankFrom;
    }
    for (int c = column; c < end; ++c) {
      run_ += wanted[c - 1].character;
      shown[c - 1] = Cell{wanted[c - 1].character, attribute, true};
    }
    renderer_.write(row, column, run_, attribute);
    column = end;
  }
}

}  // namespace dialmate
