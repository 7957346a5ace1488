#include "platform/posix_terminal.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/glyphs.h"

namespace dialmate {
namespace {

// What the fatal hook needs, reachable from a signal handler: the terminal and its modes.
int modesFd = -1;
int screenFd = -1;
termios savedModes;
volatile sig_atomic_t modesChanged = 0;

// Async-signal-safe: runs from a fatal signal's handler and at exit().
void putModesBack() {
  if (modesChanged == 0) return;
  modesChanged = 0;
  [[maybe_unused]] ssize_t ignored = ::write(
      screenFd, ScreenRenderer::kHandBackSequence.data(), ScreenRenderer::kHandBackSequence.size());
  ::tcsetattr(modesFd, TCSADRAIN, &savedModes);
}

ScreenSize askSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return ScreenSize{};
  }
  return ScreenSize{size.ws_col, size.ws_row};
}

}  // namespace

termios PosixTerminal::rawModes(const termios& original) {
  termios raw = original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // keys are not echoed: the console echoes
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // no line editing: each key at once
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);    // Ctrl-C, Ctrl-Z, Ctrl-\ arrive as keys
  raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O arrive as keys
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S and Ctrl-Q arrive as keys
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);   // CR stays CR: Enter is not Ctrl-J
  raw.c_iflag &= ~static_cast<tcflag_t>(INLCR);   // and LF stays LF
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNCR);   // a CR is not thrown away
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);  // bytes from 0x80 up arrive whole
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT);  // a line break sends no SIGINT
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);   // output reaches the screen as written
  raw.c_cc[VMIN] = 1;                             // a read returns with the first byte
  raw.c_cc[VTIME] = 0;                            // and needs no timer: poll() waits
  return raw;
}

std::unique_ptr<PosixTerminal> PosixTerminal::open(int inputFd, int outputFd, Clock& clock) {
  termios original{};
  if (!::isatty(inputFd) || ::tcgetattr(inputFd, &original) != 0) return nullptr;
  termios raw = rawModes(original);
  // TCSADRAIN, not TCSAFLUSH: keys typed before the start stay to be read.
  if (::tcsetattr(inputFd, TCSADRAIN, &raw) != 0) return nullptr;
  return std::unique_ptr<PosixTerminal>(new PosixTerminal(inputFd, outputFd, clock, original));
}

PosixTerminal::PosixTerminal(int inputFd, int outputFd, Clock& clock, const termios& original)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      original_(original),
      signals_(putModesBack),
      keyboard_(inputFd, clock, signals_),
      output_(outputFd),
      renderer_(output_, hostLocaleIsUtf8(), askSize(outputFd)) {
  modesFd = inputFd;
  screenFd = outputFd;
  savedModes = original;
  modesChanged = 1;
}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::followSize() {
  if (!signals_.takeResize()) return;
  renderer_.setSize(askSize(outputFd_));
  renderer_.forget();  // a terminal may move the cursor when it changes size
}

ScreenSize PosixTerminal::size() {
  followSize();
  return renderer_.screenSize();
}

void PosixTerminal::write(int row, int column, std::string_view bytes, Attribute attribute) {
  followSize();
  renderer_.write(row, column, bytes, attribute);
}

void PosixTerminal::eraseToEndOfLine(int row, int column, Attribute attribute) {
  followSize();
  renderer_.eraseToEndOfLine(row, column, attribute);
}

void PosixTerminal::scrollUp(Attribute attribute) {
  followSize();
  renderer_.scrollUp(attribute);
}

void PosixTerminal::bell() { renderer_.bell(); }

void PosixTerminal::showCursor(int row, int column) { renderer_.showCursor(row, column); }

void PosixTerminal::hideCursor() { renderer_.hideCursor(); }

void PosixTerminal::flush() { output_.flush(); }

std::optional<Key> PosixTerminal::waitKey(std::optional<Clock::Duration> limit) {
  output_.flush();
  return keyboard_.waitKey(limit);
}

std::optional<Key> PosixTerminal::pollKey() { return keyboard_.pollKey(); }

bool PosixTerminal::breakRequested() { return signals_.takeBreak(); }

void PosixTerminal::handBack(std::string_view keys) {
  handedBack_.append(keys);
  if (restored_) {
    for (char byte : handedBack_) ::ioctl(inputFd_, TIOCSTI, &byte);
    handedBack_.clear();
  }
}

void PosixTerminal::restore() {
  if (restored_) return;
  restored_ = true;
  renderer_.handBack();
  output_.flush();
  modesChanged = 0;
  ::tcsetattr(inputFd_, TCSADRAIN, &original_);
  // The keys go back after the modes, so that the shell takes them as if typed now.
  handBack({});
}

}  // namespace dialmate
