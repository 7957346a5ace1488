// The host's own terminal, driven with termios and ECMA-48 sequences.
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

// One PosixTerminal at a time in a process. The operations change a model of the screen
// (FramedScreen, screen_renderer.h), drawn as a frame with only what changed into one fixed
// buffer (host_output.h) and sent at once before every wait for a key and at restore(), and at
// a flush when the last frame went out kFrameInterval ago or longer (the clock's coarse
// reading); a flush that comes sooner sends nothing, its part goes with the next frame. So
// whenever the program waits or stops, the terminal shows what every operation sent as it came
// would have left there.
class PosixTerminal : public Terminal {
 public:
  static constexpr Clock::Duration kFrameInterval = dialmate::kFrameInterval;

  // Takes over the terminal: inputFd must be a terminal (keys are read from it through the key
  // decoder, and its raw mode entered one flag at a time as host_raw_mode.h says: Ctrl-C,
  // Ctrl-Z, Ctrl-\ and Ctrl-S arrive as keys), outputFd receives the screen; the signals are
  // taken as host_signals.h says. The modes are put back by restore(), the destructor, at
  // exit() and on a fatal signal. Returns null when inputFd is no terminal or its modes cannot
  // be set; nothing is changed then. The clock must outlive the terminal.
  static std::unique_ptr<PosixTerminal> open(int inputFd, int outputFd, Clock& clock);
  ~PosixTerminal() override;

  // 80 x 25 whatever the terminal's size. The screen stands at the bottom of the terminal as
  // TIOCGWINSZ gives it (80 x 25 when it gives nothing), in its left 80 columns (README): a lower
  // terminal does not show the top rows, a narrower one cuts every line. A change of size
  // (SIGWINCH) is taken at the next keyboard check or wait for a key: the terminal is cleared and
  // the screen drawn in its new place.
  ScreenSize size() override;
  void write(int row, int column, std::string_view bytes, Attribute attribute) override;
  void eraseToEndOfLine(int row, int column, Attribute attribute) override;
  void scrollUp(Attribute attribute) override;
  void bell() override;
  void showCursor(int row, int column) override;
  void hideCursor() override;
  void flush() override;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override {
    WatchedDescriptor none;
    return waitKeyOr(none, limit);
  }
  std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                               std::optional<Clock::Duration> limit) override;
  std::optional<Key> pollKey() override;
  bool breakRequested() override;
  // A key beyond the console's queue is the console's to drop.
  bool keysWaitInHost() const override { return false; }
  bool drawsInFrames() const override { return true; }
  // Pushed into the terminal's input after the modes are back, where the host allows it.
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
