// The screen of the plain mode as it was first made: every write and erase compared with the
// whole of the cells it covers, the clock read at each overwritten status line. Its lines are
// those of the log (whole lines, no blank ones, a prompt's echo with its line's next going out). Kept for the
// tests and fuzz targets only, as the reference whose lines the program's PlainScreen
// (platform/plain_terminal.h) must send, byte for byte, after every operation.
#ifndef DIALMATE_TESTS_REFERENCE_PLAIN_SCREEN_REFERENCE_H_
#define DIALMATE_TESTS_REFERENCE_PLAIN_SCREEN_REFERENCE_H_

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/glyphs.h"
#include "platform/plain_terminal.h"
#include "platform/screen_renderer.h"
#include "platform/terminal.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/string_sink.h"

namespace dialmate::reference {

class PlainScreen {
 public:
  static constexpr Clock::Duration kReplacedInterval{5000};

  PlainScreen(ByteSink& out, Clock& clock, bool utf8, ScreenSize size = {});

  void write(int row, int column, std::string_view bytes);
  void eraseToEndOfLine(int row, int column);
  void scrollUp();
  void setInputPosition(int row, int column);
  void beforeWait();
  void finish();

 private:
  enum class RowState { Fresh, Changed, Out };
  struct Row {
    std::string cells;
    RowState state = RowState::Fresh;
  };

  void change(int row, int column, std::string_view bytes);
  void sendRow(int row);
  std::string lineOf(int row, std::size_t length) const;
  std::size_t usedLength(int row) const;
  Row& rowAt(int row) { return rows_[static_cast<std::size_t>(row - 1)]; }
  const Row& rowAt(int row) const { return rows_[static_cast<std::size_t>(row - 1)]; }

  ByteSink& out_;
  Clock& clock_;
  bool utf8_;
  ScreenSize size_;
  std::vector<Row> rows_;
  int waitedRow_ = 0;
  std::string waitedLine_;
  std::string lastLine_;
  int inputRow_ = 0;
  int inputColumn_ = 1;
  std::optional<Clock::TimePoint> lastReplaced_;
  std::string blankRow_;
};

inline PlainScreen::PlainScreen(ByteSink& out, Clock& clock, bool utf8, ScreenSize size)
    : out_(out),
      clock_(clock),
      utf8_(utf8),
      size_(size),
      blankRow_(static_cast<std::size_t>(size_.width), ' ') {
  rows_.assign(static_cast<std::size_t>(size_.height),
               Row{std::string(static_cast<std::size_t>(size_.width), ' '), RowState::Fresh});
}

inline std::size_t PlainScreen::usedLength(int row) const {
  std::size_t last = rowAt(row).cells.find_last_not_of(' ');
  return last == std::string::npos ? 0 : last + 1;
}

inline std::string PlainScreen::lineOf(int row, std::size_t length) const {
  std::string line;
  appendGlyphs(line, std::string_view(rowAt(row).cells).substr(0, length), utf8_);
  return line;
}

inline void PlainScreen::sendRow(int row) {
  std::string line = lineOf(row, usedLength(row));
  rowAt(row).state = RowState::Out;
  if (line.empty()) return;
  if (row == waitedRow_) {
    waitedRow_ = 0;
    if (line.starts_with(waitedLine_)) return;
  }
  if (line == lastLine_) return;
  out_.put(line + "\n");
  lastLine_ = line;
}

inline void PlainScreen::change(int row, int column, std::string_view bytes) {
  Row& target = rowAt(row);
  std::string_view old = std::string_view(target.cells).substr(static_cast<std::size_t>(column - 1), bytes.size());
  if (old == bytes) return;
  if (target.state == RowState::Changed) {
    bool overwritesText = false;
    for (std::size_t i = 0; i < bytes.size() && !overwritesText; ++i) {
      overwritesText = old[i] != ' ' && old[i] != bytes[i];
    }
    if (overwritesText && waitedRow_ == row) {
      sendRow(row);
    } else if (overwritesText) {
      Clock::TimePoint now = clock_.now();
      if (!lastReplaced_ || now - *lastReplaced_ >= kReplacedInterval) {
        sendRow(row);
        lastReplaced_ = now;
      }
    }
  }
  std::memcpy(target.cells.data() + (column - 1), bytes.data(), bytes.size());
  target.state = RowState::Changed;
}

inline void PlainScreen::write(int row, int column, std::string_view bytes) {
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) return;
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  change(row, column, bytes);
  inputRow_ = row;
  inputColumn_ = column + static_cast<int>(bytes.size());
}

inline void PlainScreen::eraseToEndOfLine(int row, int column) {
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) return;
  change(row, column,
         std::string_view(blankRow_).substr(0, static_cast<std::size_t>(size_.width - column + 1)));
}

inline void PlainScreen::setInputPosition(int row, int column) {
  inputRow_ = row;
  inputColumn_ = column;
}

inline void PlainScreen::scrollUp() {
  // A line ended on the screen: what follows is new, so the next status line is shown again.
  lastReplaced_.reset();
  for (int row = 1; row <= size_.height; ++row) {
    if (rowAt(row).state == RowState::Changed) sendRow(row);
  }
  rows_.erase(rows_.begin());
  rows_.push_back(Row{std::string(static_cast<std::size_t>(size_.width), ' '), RowState::Fresh});
  if (inputRow_ > 0) --inputRow_;
  if (waitedRow_ > 0) --waitedRow_;
}

inline void PlainScreen::beforeWait() {
  lastReplaced_.reset();
  for (int row = 1; row <= size_.height; ++row) {
    if (row != inputRow_ && rowAt(row).state == RowState::Changed) sendRow(row);
  }
  if (inputRow_ < 1 || inputRow_ > size_.height) return;
  std::string line = lineOf(inputRow_, usedLength(inputRow_));
  if (inputRow_ == waitedRow_ && line.starts_with(waitedLine_)) return;
  if (rowAt(inputRow_).state == RowState::Changed) sendRow(inputRow_);
  waitedRow_ = inputRow_;
  waitedLine_ = line;
}

inline void PlainScreen::finish() {
  for (int row = 1; row <= size_.height; ++row) {
    if (rowAt(row).state == RowState::Changed) sendRow(row);
  }
}

// Runs the operations that the bytes describe (each taken from next(), which gives 0 once they
// run out) on the program's screen and on the reference, each with its own fake clock; returns
// where what they sent first differs, empty when it never does. An operation is a byte for its
// kind and bytes for its place and text: a write, an erase, a scroll, an input position, a wait,
// time passing, or a status line as the converters show it (an erase and a write on row 24).
template <class NextByte>
std::string plainScreenDifference(std::size_t operations, NextByte&& next) {
  FakeClock clock;
  FakeClock referenceClock;
  StringSink out;
  StringSink referenceOut;
  dialmate::PlainScreen screen(out, clock, (operations & 1) != 0);
  PlainScreen reference(referenceOut, referenceClock, (operations & 1) != 0);
  // Rows near the bottom and blanks are where the rules differ, so they come most often.
  auto row = [&next] {
    int b = next();
    return b < 128 ? 24 + b % 2 : 1 + b % 26;
  };
  auto column = [&next] { return 1 + next() % 82; };
  auto text = [&next] {
    std::string bytes(static_cast<std::size_t>(next() % 40), ' ');
    for (char& c : bytes) {
      int b = next();
      c = (b & 3) == 0 ? ' ' : static_cast<char>(b);
    }
    return bytes;
  };
  for (std::size_t i = 0; i < operations; ++i) {
    int kind = next() % 8;
    std::string what;
    if (kind == 0 || kind == 1) {
      int r = row();
      int c = column();
      std::string bytes = text();
      screen.write(r, c, bytes);
      reference.write(r, c, bytes);
      what = "write " + std::to_string(r) + "," + std::to_string(c) + " [" + bytes + "]";
    } else if (kind == 2) {
      int r = row();
      int c = column();
      screen.eraseToEndOfLine(r, c);
      reference.eraseToEndOfLine(r, c);
      what = "erase " + std::to_string(r) + "," + std::to_string(c);
    } else if (kind == 3) {
      screen.scrollUp();
      reference.scrollUp();
      what = "scroll";
    } else if (kind == 4) {
      int r = row();
      int c = column();
      screen.setInputPosition(r, c);
      reference.setInputPosition(r, c);
      what = "input " + std::to_string(r) + "," + std::to_string(c);
    } else if (kind == 5) {
      screen.beforeWait();
      reference.beforeWait();
      what = "wait";
    } else if (kind == 6) {
      Clock::Duration by(next() % 2 == 0 ? 5000 : next() * 40);
      clock.advance(by);
      referenceClock.advance(by);
      what = "time " + std::to_string(by.count());
    } else {
      // A status line as the users show it, or as the accounting does (a name, maybe empty
      // or blank, at column 40), or elsewhere. The program's screen may hold it.
      int b = next();
      int r = b < 160 ? 24 : row();
      int c = b % 3 == 0 ? 40 : b % 3 == 1 ? 1 : column();
      std::string bytes = (b & 8) ? text() : "Working ... " + text();
      if (!screen.holdStatusLine(r, c, bytes)) {
        screen.eraseToEndOfLine(r, c);
        screen.write(r, c, bytes);
      }
      reference.eraseToEndOfLine(r, c);
      reference.write(r, c, bytes);
      what = "status " + std::to_string(r) + "," + std::to_string(c) + " [" + bytes + "]";
    }
    if (out.bytes() != referenceOut.bytes()) {
      return "after operation " + std::to_string(i) + ", " + what + ":\n[" + out.bytes() +
             "]\nreference:\n[" + referenceOut.bytes() + "]";
    }
  }
  screen.finish();
  reference.finish();
  if (out.bytes() != referenceOut.bytes()) {
    return "at the end:\n[" + out.bytes() + "]\nreference:\n[" + referenceOut.bytes() + "]";
  }
  return {};
}

}  // namespace dialmate::reference

#endif  // DIALMATE_TESTS_REFERENCE_PLAIN_SCREEN_REFERENCE_H_
