// Raw mode on a host terminal, and its undo on every way out.
//
// enter() sets the terminal's modes one flag at a time (see host_raw_mode.cc) and keeps the
// modes as they were. They are put back by restore(), by the destructor, and by
// putBackFromSignal(), which a fatal signal's handler and exit() run (host_signals.h); that
// one also sends the hand-back sequence (colours reset, cursor shown) to the screen. While
// the process is stopped from outside (SIGTSTP), the modes are put back as well, and raw mode
// is entered again when it continues (suspendFromSignal()).
//
// Keys handed back go into the terminal's input with TIOCSTI, one byte at a time, where the
// host allows it (failures are ignored); while raw mode is in force they are kept and pushed
// by restore(), after the modes are back, so that the shell takes them as if typed then.
//
// One RawMode at a time in a process.
#ifndef DIALMATE_PLATFORM_HOST_RAW_MODE_H_
#define DIALMATE_PLATFORM_HOST_RAW_MODE_H_

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

namespace dialmate {

class RawMode {
 public:
  // Enters raw mode on fd. screenFd receives the hand-back sequence when a fatal signal ends
  // the run (-1: no screen). Null when fd is no terminal or its modes cannot be set; nothing
  // is changed then. With lines, the terminal's output processing stays as it was, so that
  // plain lines ended by LF start at the left margin.
  static std::unique_ptr<RawMode> enter(int fd, int screenFd, bool lines = false);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Puts the modes back. Safe to call more than once.
  void restore();
  void handBack(std::string_view keys);

  // The modes of raw mode made from the given ones.
  static termios rawModes(const termios& original);
  // Async-signal-safe: puts the modes of the RawMode in force back, if any.
  static void putBackFromSignal();
  // Async-signal-safe: puts the modes back before the process stops (suspending true) and
  // enters raw mode again when it continues.
  static void suspendFromSignal(bool suspending);

 private:
  RawMode(int fd, const termios& original) : fd_(fd), original_(original) {}

  int fd_;
  termios original_;
  bool restored_ = false;
  std::string handedBack_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_RAW_MODE_H_
