#include "platform/host_raw_mode.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/screen_renderer.h"

namespace dialmate {
namespace {

// What putBackFromSignal needs, reachable from a signal handler.
int modesFd = -1;
int screenFd = -1;
termios savedModes;
termios rawModesInForce;
volatile sig_atomic_t modesChanged = 0;
volatile sig_atomic_t suspended = 0;

}  // namespace

termios RawMode::rawModes(const termios& original) {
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

std::unique_ptr<RawMode> RawMode::enter(int fd, int screen, bool lines) {
  termios original{};
  if (!::isatty(fd) || ::tcgetattr(fd, &original) != 0) return nullptr;
  termios raw = rawModes(original);
  if (lines) raw.c_oflag = original.c_oflag;
  // TCSADRAIN, not TCSAFLUSH: keys typed before the start stay to be read.
  if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) return nullptr;
  modesFd = fd;
  screenFd = screen;
  savedModes = original;
  rawModesInForce = raw;
  suspended = 0;
  modesChanged = 1;
  return std::unique_ptr<RawMode>(new RawMode(fd, original));
}

RawMode::~RawMode() { restore(); }

void RawMode::putBackFromSignal() {
  if (modesChanged == 0) return;
  modesChanged = 0;
  if (screenFd >= 0) {
    [[maybe_unused]] ssize_t ignored =
        ::write(screenFd, ScreenRenderer::kHandBackSequence.data(),
                ScreenRenderer::kHandBackSequence.size());
  }
  ::tcsetattr(modesFd, TCSADRAIN, &savedModes);
}

void RawMode::suspendFromSignal(bool suspending) {
  if (suspending) {
    if (modesChanged == 0) return;
    putBackFromSignal();
    suspended = 1;
  } else if (suspended != 0) {
    suspended = 0;
    ::tcsetattr(modesFd, TCSADRAIN, &rawModesInForce);
    modesChanged = 1;
  }
}

void RawMode::restore() {
  if (restored_) return;
  restored_ = true;
  modesChanged = 0;
  suspended = 0;
  ::tcsetattr(fd_, TCSADRAIN, &original_);
  handBack({});
}

void RawMode::handBack(std::string_view keys) {
  handedBack_.append(keys);
  if (!restored_) return;
  for (char byte : handedBack_) ::ioctl(fd_, TIOCSTI, &byte);
  handedBack_.clear();
}

}  // namespace dialmate
