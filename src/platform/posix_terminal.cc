#include "platform/posix_terminal.h"

#include <sys/ioctl.h>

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
      screen_(renderer_, renderer_.screenSize()),
      clock_(clock) {}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::followSize() {
  if (!signals_.takeResize()) return;
  // What was made before the change is drawn as it was made: at the old size.
  screen_.draw();
  renderer_.setSize(askSize(outputFd_));
  renderer_.forget();  // a terminal may move the cursor when it changes size
  screen_.resize(renderer_.screenSize());
}

void PosixTerminal::sendFrame() {
  screen_.draw();
  output_.flush();
  lastFrame_ = clock_.coarseNow();
}

ScreenSize PosixTerminal::size() {
  followSize();
  return renderer_.screenSize();
}

void PosixTerminal::write(int row, int column, std::string_view bytes, Attribute attribute) {
  followSize();
  screen_.write(row, column, bytes, attribute);
}

void PosixTerminal::eraseToEndOfLine(int row, int column, Attribute attribute) {
  followSize();
  screen_.eraseToEndOfLine(row, column, attribute);
}

void PosixTerminal::scrollUp(Attribute attribute) {
  followSize();
  screen_.scrollUp(attribute);
}

void PosixTerminal::bell() { renderer_.bell(); }

void PosixTerminal::showCursor(int row, int column) { screen_.showCursor(row, column); }

void PosixTerminal::hideCursor() { screen_.hideCursor(); }

void PosixTerminal::flush() {
  if (!screen_.changed() && output_.empty()) return;
  if (lastFrame_ && clock_.coarseNow() - *lastFrame_ < kFrameInterval) return;
  sendFrame();
}

std::optional<Key> PosixTerminal::waitKey(std::optional<Clock::Duration> limit) {
  followSize();
  sendFrame();
  return keyboard_.waitKey(limit);
}

std::optional<Key> PosixTerminal::pollKey() { return keyboard_.pollKey(); }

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
