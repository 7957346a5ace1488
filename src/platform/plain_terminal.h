// The terminal of a run without one (standard input or output is no terminal: a service
// manager, a pipe, CI): no control sequence is ever written, and the screen becomes a log.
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

// What starts each line of a log: the stamp appends it to the line for the line's severity.
class LineStamp {
 public:
  virtual ~LineStamp() = default;
  virtual void stamp(Severity severity, std::string& line) = 0;
};

// The journal's priority prefix, "<3>" to "<6>" (sd-daemon(3)): for standard output that is
// the journal's stream (JOURNAL_STREAM), which stamps the time itself.
class JournalStamp : public LineStamp {
 public:
  void stamp(Severity severity, std::string& line) override;
};

// The local date and time of the line, "2026-12-22 10:00:00 ": for a log of one's own.
class LocalTimeStamp : public LineStamp {
 public:
  void stamp(Severity severity, std::string& line) override;
};

// The stamp for the log on outputFd: the journal's prefix when JOURNAL_STREAM names that very
// file (its "device:inode"), the local time otherwise. The stamp lives for the whole process.
LineStamp& hostLineStamp(int outputFd);

// A model of the screen that sends its rows out as lines of text, like a printing terminal,
// and in the order the screen shows them. Cells hold the bytes written; a line is the stamp
// for the row's severity (that of the operation that changed it last), the row's cells with
// trailing blanks cut, each byte through the glyph table, and a LF. A blank row gives no line:
// the empty lines of the screen's layout say nothing in a log.
//
// When a row goes out:
// 1. A scroll: every row changed since it last went out, top to bottom.
// 2. A wait for a key: every changed row, top to bottom, each a whole line, the prompt's too
//    (the row of the output position: the end of the last write, or the cursor). When that
//    row changes after that only by growing to the right (the echo of the keys typed), it
//    gives no line: what the keys did shows in the lines that follow.
// 3. A row about to be overwritten where it holds text that has not gone out (a status line
//    over the one before): that text goes out first if no overwritten row went out in the
//    last kReplacedInterval (on the clock's coarse reading), and is dropped otherwise. So
//    "Working ... name" for a million users gives one line per interval, not a million; the
//    first one after a scroll or a wait goes out at once. A prompt's row whose typed answer is
//    changed otherwise (Backspace) goes out as it stood.
// 4. A line of the log's own (logLine): every changed row first, then that line.
// A row's line that is the line sent last (a status line shown again as it stood) is not sent.
// 5. finish(): every changed row.
// A status line whose replacement would not go out now (rule 3) may be held instead of written
// (holdStatusLine): it is put on the screen, the replaced text dropped, before any other
// operation, or a held one of the same row and column takes its place. So a million status
// lines in a row cost the screen only those that go out, and the lines are the same.
class PlainScreen {
 public:
  static constexpr Clock::Duration kReplacedInterval{5000};

  // out, clock and stamp must outlive the screen; no stamp: lines start with their text.
  PlainScreen(ByteSink& out, Clock& clock, bool utf8, ScreenSize size = {},
              LineStamp* stamp = nullptr);

  void write(int row, int column, std::string_view bytes);
  void eraseToEndOfLine(int row, int column);
  void scrollUp();
  // Where a key-in waits (the console shows its cursor there).
  void setInputPosition(int row, int column);
  void beforeWait();
  void finish();
  // The severity of the rows changed from now on.
  void setSeverity(Severity severity) {
    putHeld();
    severity_ = severity;
  }
  void logLine(Severity severity, std::string_view text);
  // eraseToEndOfLine(row, column) then write(row, column, bytes), held where that can be
  // (true); false: nothing was done.
  bool holdStatusLine(int row, int column, std::string_view bytes);

 private:
  enum class RowState { Fresh, Changed, Out };  // Fresh: blank and never out
  struct Row {
    std::string cells;
    RowState state = RowState::Fresh;
    // The cells from here on are blanks: a status line costs the look at its own cells only.
    std::size_t extent = 0;
    Severity severity = Severity::Info;
  };

  void putHeld() {
    if (heldRow_ != 0) putHeldNow();
  }
  void putHeldNow();
  void change(int row, int column, std::string_view bytes);
  // Text of the row that has not gone out is about to be overwritten (rule 3 above).
  void replacing(int row);
  void sendRow(int row);
  void sendChanged();
  void putLine(Severity severity, std::string_view text);
  std::string lineOf(int row, std::size_t length) const;
  std::size_t usedLength(int row) const;
  // Rows count from 1, as on the screen.
  Row& rowAt(int row) { return rows_[static_cast<std::size_t>(row - 1)]; }
  const Row& rowAt(int row) const { return rows_[static_cast<std::size_t>(row - 1)]; }

  ByteSink& out_;
  Clock& clock_;
  bool utf8_;
  ScreenSize size_;
  LineStamp* stamp_;
  Severity severity_ = Severity::Info;
  std::vector<Row> rows_;  // rows_[0] is row 1
  int waitedRow_ = 0;      // the row that went out at the last wait (0: none)
  std::string waitedLine_;  // and what went out of it
  std::string line_;        // the line being sent
  std::string lastLine_;    // the text of the line sent last
  int inputRow_ = 0;
  int inputColumn_ = 1;
  std::optional<Clock::TimePoint> lastReplaced_;
  // The held status line (row 0: none).
  int heldRow_ = 0;
  int heldColumn_ = 0;
  std::string held_;
  // Lines held before it in its place put text there: the row has changed all the same.
  bool heldHidden_ = false;
  bool dropReplaced_ = false;  // while the held line is put
};

class PlainTerminal : public Terminal {
 public:
  // Keys from inputFd, through the same key decoder as at a terminal; at the input's end no key
  // comes any more, and a wait lasts its limit in poll() (host_keyboard.h). An input that is a
  // terminal after all (only the output redirected, as in "dialmate | tee log", or a terminal
  // that takes no control sequences) is put in raw mode as at a full terminal
  // (host_raw_mode.h): keys one by one, Ctrl-C as a key, the output as the terminal had it.
  // Plain lines to outputFd (PlainScreen), each started by the stamp (none: no stamp). The
  // clock and the stamp must outlive the terminal.
  PlainTerminal(int inputFd, int outputFd, Clock& clock, LineStamp* stamp = nullptr);
  ~PlainTerminal() override;

  ScreenSize size() override { return ScreenSize{}; }  // always 80 x 25
  void write(int row, int column, std::string_view bytes, Attribute attribute) override;
  void eraseToEndOfLine(int row, int column, Attribute attribute) override;
  void scrollUp(Attribute attribute) override;
  void bell() override {}  // sounds nowhere
  void showCursor(int row, int column) override;
  void hideCursor() override {}
  void flush() override;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override;
  // A wait of the program's own, not at a prompt: the screen's rows go out only as they would
  // without it.
  std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                               std::optional<Clock::Duration> limit) override;
  std::optional<Key> pollKey() override;
  bool breakRequested() override;
  // True unless the input is a terminal: keys that the console's queue has no room for stay in
  // the input, so that a long script of keys is answered key by key.
  bool keysWaitInHost() const override { return rawMode_ == nullptr; }
  // To an input that is a terminal only, at the stop.
  void handBack(std::string_view keys) override;
  void restore() override;
  void setSeverity(Severity severity) override { screen_.setSeverity(severity); }
  void logLine(Severity severity, std::string_view text) override;
  bool holdStatusLine(int row, int column, std::string_view bytes, Attribute) override {
    return screen_.holdStatusLine(row, column, bytes);
  }
  bool drawsInFrames() const override { return true; }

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
