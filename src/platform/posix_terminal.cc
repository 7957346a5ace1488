#include "platform/posix_terminal.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <utility>

#include "platform/glyphs.h"

namespace dialmate {
namespace {

ScreenSize askSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return ScreenSize{};
  }
  return ScreenSize{size.ws_col, size.ws_row};
}

// The program's screen, whatever the terminal's size.
constexpr ScreenSize kScreen{};

}  // namespace

std::unique_ptr<PosixTerminal> PosixTerminal::open(int inputFd, int outputFd, Clock& clock) {
  std::unique_ptr<RawMode> rawMode = RawMode::enter(inputFd, outputFd);
  if (!rawMode) return nullptr;
  return std::unique_ptr<PosixTerminal>(
      new PosixTerminal(std::move(rawMode), inputFd, outputFd, clock));
}

PosixTerminal::PosixTerminal(std::unique_ptr<RawMode> rawMode, int inputFd, int outputFd,
                             Clock& clock)
    : rawMode_(std::move(rawMode)),
      outputFd_(outputFd),
      signals_(RawMode::putBackFromSignal, RawMode::suspendFromSignal),
      keyboard_(inputFd, clock, signals_),
      output_(outputFd, &signals_),
      renderer_(output_, hostLocaleIsUtf8(), askSize(outputFd)),
      screen_(renderer_, kScreen),
      clock_(clock) {
  renderer_.setRowOffset(renderer_.screenSize().height - kScreen.height);
}

PosixTerminal::~PosixTerminal() { restore(); }

// The screen keeps its place at the bottom of the terminal: after a change of size the
// terminal is cleared (it may have moved, cut or wrapped what it showed) and the whole screen
// drawn again where it now stands.
void PosixTerminal::followSize() {
  if (!signals_.takeResize()) return;
  ScreenSize size = askSize(outputFd_);
  renderer_.setSize(size);
  renderer_.setRowOffset(size.height - kScreen.height);
  renderer_.clear();
  screen_.redraw();
}

void PosixTerminal::sendFrame() {
  screen_.draw();
  output_.flush();
  lastFrame_ = clock_.coarseNow();
}

ScreenSize PosixTerminal::size() { return kScreen; }

void PosixTerminal::write(int row, int column, std::string_view bytes, Attribute attribute) {
  screen_.write(row, column, bytes, attribute);
}

void PosixTerminal::eraseToEndOfLine(int row, int column, Attribute attribute) {
  screen_.eraseToEndOfLine(row, column, attribute);
}

void PosixTerminal::scrollUp(Attribute attribute) { screen_.scrollUp(attribute); }

void PosixTerminal::bell() { renderer_.bell(); }

void PosixTerminal::showCursor(int row, int column) { screen_.showCursor(row, column); }

void PosixTerminal::hideCursor() { screen_.hideCursor(); }

void PosixTerminal::flush() {
  if (!screen_.changed() && output_.empty()) return;
  if (lastFrame_ && clock_.coarseNow() - *lastFrame_ < kFrameInterval) return;
  sendFrame();
}

// A change of size during the wait is drawn at once, and the wait goes on for the time left.
std::optional<Key> PosixTerminal::waitKeyOr(WatchedDescriptor& watched,
                                            std::optional<Clock::Duration> limit) {
  const Clock::TimePoint start = clock_.now();
  for (;;) {
    followSize();
    sendFrame();
    std::optional<Clock::Duration> left = limit;
    if (limit) left = std::max(Clock::Duration(0), *limit - (clock_.now() - start));
    std::optional<Key> key = keyboard_.waitKey(left, &watched);
    if (key || watched.ready || !signals_.resizePending()) return key;
  }
}

std::optional<Key> PosixTerminal::pollKey() {
  followSize();
  return keyboard_.pollKey();
}

bool PosixTerminal::breakRequested() { return signals_.takeBreak(); }

void PosixTerminal::handBack(std::string_view keys) { rawMode_->handBack(keys); }

void PosixTerminal::restore() {
  if (restored_) return;
  restored_ = true;
  followSize();
  screen_.draw();
  renderer_.handBack();
  output_.flush();
  rawMode_->restore();
}

}  // namespace dialmate
