// The terminal of a run without one: standard input or output is no terminal (a service
// manager, a pipe, CI).
//
// No control sequence is ever written. Keys come from the bytes of the input through the
// same key decoder as at a terminal; at the input's end no key comes any more, and a wait
// lasts its limit in poll() (host_keyboard.h). Keys that the console's queue has no room for
// stay in the input (keysWaitInHost() is true), so a long script of keys is answered key by
// key. The bell sounds nowhere and nothing is handed back. The size is always 80 x 25.
//
// When the input is a terminal after all (only the output is redirected, as in
// "dialmate | tee log"), it is put in raw mode as at a full terminal (host_raw_mode.h), so
// keys arrive one by one and Ctrl-C as a key; that keyboard then keeps the written rule of
// the queue (keysWaitInHost() is false) and keys are handed back to it at the stop.
//
// The output is plain lines, made from a model of the screen by PlainScreen (below).
#ifndef DIALMATE_PLATFORM_PLAIN_TERMINAL_H_
#define DIALMATE_PLATFORM_PLAIN_TERMINAL_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host_keyboard.h"
#include "platform/host_output.h"
#include "platform/host_raw_mode.h"
#include "platform/host_signals.h"
#include "platform/screen_renderer.h"
#include "platform/terminal.h"

namespace dialmate {

// A model of the screen that sends its rows out as lines of text, like a printing terminal,
// and in the order the screen shows them. Cells hold the bytes written; a line is a row's
// cells with trailing blanks cut, each byte through the glyph table, and a LF.
//
// When a row goes out:
// 1. A scroll: first every row changed since it last went out, top to bottom; then the bottom
//    row as it leaves the bottom, unless it went out already (a blank row gives an empty
//    line, so the empty lines of the messages stay).
// 2. A wait for a key: every changed row, top to bottom; the row of the output position (the
//    end of the last write, or the cursor) goes out as an open line without its LF, up to
//    that position (a prompt's trailing blank included). When that row changes only by
//    growing to the right (the echo of the keys typed), its next going out only adds the new
//    text and the LF; any other line first ends the open one.
// 3. A row about to be overwritten where it holds text that has not gone out (a status line
//    over the one before): that text goes out first if no overwritten row went out in the
//    last kReplacedInterval (on the clock's coarse reading), and is dropped otherwise. So "Working ... name" for a million
//    users gives one line per interval, not a million; the first one after a scroll or a
//    wait goes out at once. The rest of an open line (a typed answer that Backspace
//    changes) always goes out.
// 4. finish(): every changed row, then the open line is ended.
class PlainScreen {
 public:
  static constexpr Clock::Duration kReplacedInterval{5000};

  // out and clock must outlive the screen.
  PlainScreen(ByteSink& out, Clock& clock, bool utf8, ScreenSize size = {});

  void write(int row, int column, std::string_view bytes);
  void eraseToEndOfLine(int row, int column);
  void scrollUp();
  // Where a key-in waits (the console shows its cursor there).
  void setInputPosition(int row, int column);
  void beforeWait();
  void finish();

 private:
  enum class RowState { Fresh, Changed, Out };  // Fresh: blank and never out
  struct Row {
    std::string cells;
    RowState state = RowState::Fresh;
    // The cells from here on are blanks: a status line costs the look at its own cells only.
    std::size_t extent = 0;
  };

  void change(int row, int column, std::string_view bytes);
  // Text of the row that has not gone out is about to be overwritten (rule 3 above).
  void replacing(int row);
  void sendRow(int row);
  void sendOpen(int row, int upToColumn);
  void endOpenLine();
  std::string lineOf(int row, std::size_t length) const;
  std::size_t usedLength(int row) const;
  // Rows count from 1, as on the screen.
  Row& rowAt(int row) { return rows_[static_cast<std::size_t>(row - 1)]; }
  const Row& rowAt(int row) const { return rows_[static_cast<std::size_t>(row - 1)]; }

  ByteSink& out_;
  Clock& clock_;
  bool utf8_;
  ScreenSize size_;
  std::vector<Row> rows_;  // rows_[0] is row 1
  int openRow_ = 0;        // 0: no open line
  std::string openLine_;   // what went out of it
  int inputRow_ = 0;
  int inputColumn_ = 1;
  std::optional<Clock::TimePoint> lastReplaced_;
};

class PlainTerminal : public Terminal {
 public:
  // Keys from inputFd, lines to outputFd. The clock must outlive the terminal.
  PlainTerminal(int inputFd, int outputFd, Clock& clock);
  ~PlainTerminal() override;

  ScreenSize size() override { return ScreenSize{}; }
  void write(int row, int column, std::string_view bytes, Attribute attribute) override;
  void eraseToEndOfLine(int row, int column, Attribute attribute) override;
  void scrollUp(Attribute attribute) override;
  void bell() override {}
  void showCursor(int row, int column) override;
  void hideCursor() override {}
  void flush() override;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override;
  std::optional<Key> pollKey() override;
  bool breakRequested() override;
  bool keysWaitInHost() const override { return rawMode_ == nullptr; }
  void handBack(std::string_view keys) override;
  void restore() override;

 private:
  std::unique_ptr<RawMode> rawMode_;  // null: the input is no terminal
  SignalWatch signals_;
  HostKeyboard keyboard_;
  OutputBuffer output_;
  PlainScreen screen_;
  Clock& clock_;
  bool restored_ = false;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_PLAIN_TERMINAL_H_
