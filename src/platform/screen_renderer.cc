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

}  // namespace dialmate
