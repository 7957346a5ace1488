// The host's own terminal, driven with termios and ECMA-48 sequences.
//
// Opening it enters raw mode on the input terminal, one flag at a time (host_raw_mode.cc):
// no echo, no line editing, no signals from the keyboard (Ctrl-C, Ctrl-Z and Ctrl-\ arrive
// as keys), no flow control (Ctrl-S arrives as a key), CR arriving as CR, and output sent as
// written. The modes as they were are put back by restore(), by the destructor, at exit()
// and on a fatal signal (before the signal's default action). The break signals, SIGWINCH
// and SIGPIPE are taken as host_signals.h says.
//
// The operations change a model of the screen (FramedScreen, screen_renderer.h), which is
// drawn as a frame into one fixed buffer (host_output.h) and sent: at a flush when the last
// frame went out kFrameInterval ago or longer (on the clock's coarse reading, which a flush per
// status line can afford), and at once before every wait for a key and at restore(). So a
// pass that shows a status line per record sends about 30 frames a second,
// each with only what changed, and what stands on the terminal whenever the program waits or
// stops is what every operation sent as it came would have left there. A flush that comes
// sooner sends nothing; what it held goes out with the next frame.
//
// The screen is 80 x 25 whatever the terminal's size (TIOCGWINSZ; 80 x 25 when the terminal
// tells nothing), and stands at the terminal's bottom: row 25 on its last row, row 24 on the one
// above, and so on. A taller terminal keeps what stands above the screen, a lower one does not
// show the top rows (history that scrolls away anyway); a wider one has the screen in its left
// 80 columns, a narrower one cuts every line. A change of size (SIGWINCH) is taken at the next
// keyboard check or wait for a key: the terminal is cleared and the screen drawn again in its
// new place, so status lines keep replacing each other in place at every size.
// Keys come through the key decoder; a key beyond the console's queue is the console's to
// drop (keysWaitInHost() is false).
//
// handBack() pushes keys into the terminal's input as host_raw_mode.h says: after the modes
// are back, where the host allows it.
//
// One PosixTerminal at a time in a process.
#ifndef DIALMATE_PLATFORM_POSIX_TERMINAL_H_
#define DIALMATE_PLATFORM_POSIX_TERMINAL_H_

#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/host_keyboard.h"
#include "platform/host_output.h"
#include "platform/host_raw_mode.h"
#include "platform/host_signals.h"
#include "platform/screen_renderer.h"
#include "platform/terminal.h"

namespace dialmate {

class PosixTerminal : public Terminal {
 public:
  static constexpr Clock::Duration kFrameInterval{30};

  // Takes over the terminal: inputFd must be a terminal (keys are read from it and its modes
  // set), outputFd receives the screen. Returns null when inputFd is no terminal or its modes
  // cannot be set; nothing is changed then. The clock must outlive the terminal.
  static std::unique_ptr<PosixTerminal> open(int inputFd, int outputFd, Clock& clock);
  ~PosixTerminal() override;

  ScreenSize size() override;
  void write(int row, int column, std::string_view bytes, Attribute attribute) override;
  void eraseToEndOfLine(int row, int column, Attribute attribute) override;
  void scrollUp(Attribute attribute) override;
  void bell() override;
  void showCursor(int row, int column) override;
  void hideCursor() override;
  void flush() override;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override;
  std::optional<Key> pollKey() override;
  bool breakRequested() override;
  bool keysWaitInHost() const override { return false; }
  void handBack(std::string_view keys) override;
  void restore() override;

 private:
  PosixTerminal(std::unique_ptr<RawMode> rawMode, int inputFd, int outputFd, Clock& clock);
  void followSize();
  // Draws what changed and sends it.
  void sendFrame();

  std::unique_ptr<RawMode> rawMode_;
  int outputFd_;
  bool restored_ = false;
  SignalWatch signals_;
  HostKeyboard keyboard_;
  OutputBuffer output_;
  ScreenRenderer renderer_;
  FramedScreen screen_;
  Clock& clock_;
  std::optional<Clock::TimePoint> lastFrame_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_POSIX_TERMINAL_H_
