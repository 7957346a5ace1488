/*
 * Turns drawing on a screen of rows and columns into plain lines of text. Writes and erases change
 * rows kept in memory; a scroll, a wait at a prompt, a log line or the end sends the changed ones
 * to the byte sink, behind an optional stamp. Text overwritten before it was sent goes out or is
 * dropped by a time interval, and a status line may be held undrawn until something else needs the
 * screen. The terminal class joins this screen to keyboard, signals, output buffer and raw mode,
 * and flushes before it waits.
 */
#include "platform/plain_terminal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/glyphs.h"

namespace dialmate {

void JournalStamp::stamp(Severity severity, std::string& line) {
  line += '<';
  // The enum's value is the digit itself, so it must stay within 0 to 9; Error gives "<3>".
  line += static_cast<char>('0' + static_cast<int>(severity));
  line += '>';
}

void LocalTimeStamp::stamp(Severity, std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32];
  // Stays 0 when the time cannot be converted: the append below then adds nothing and the unset
  // buffer is not read.
  std::size_t length = 0;
  if (::localtime_r(&now, &local) != nullptr) {
    length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
  }
  line.append(text, length);
}

LineStamp& hostLineStamp(int outputFd) {
  static JournalStamp journal;
  static LocalTimeStamp localTime;
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  struct stat output {};
  // The variable alone proves nothing, as a child whose output was redirected inherits it too; the
  // descriptor's own device and inode must match.
  if (stream != nullptr && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
      ::fstat(outputFd, &output) == 0 && output.st_dev == device && output.st_ino == inode) {
    return journal;
  }
  return localTime;
}

PlainScreen::PlainScreen(ByteSink& out, Clock& clock, bool utf8, ScreenSize size,
                         LineStamp* stamp)
    : out_(out),
      clock_(clock),
      utf8_(utf8),
      size_(size),
      stamp_(stamp) {
  rows_.assign(static_cast<std::size_t>(size_.height),
               Row{std::string(static_cast<std::size_t>(size_.width), ' '), RowState::Fresh});
}

std::size_t PlainScreen::usedLength(int row) const {
  const Row& target = rowAt(row);
  // Without this, extent - 1 would wrap round and the search would run over the whole row.
  if (target.extent == 0) return 0;
  std::size_t last = target.cells.find_last_not_of(' ', target.extent - 1);
  return last == std::string::npos ? 0 : last + 1;
}

std::string PlainScreen::lineOf(int row, std::size_t length) const {
  std::string line;
  appendGlyphs(line, std::string_view(rowAt(row).cells).substr(0, length), utf8_);
  return line;
}

void PlainScreen::putLine(Severity severity, std::string_view text) {
  // The stamp is kept out of lastLine_, which callers set from the bare text: a new time must not
  // make a repeated line look new.
  line_.clear();
  if (stamp_ != nullptr) stamp_->stamp(severity, line_);
  line_ += text;
  line_ += '\n';
  out_.put(line_);
}

void PlainScreen::sendRow(int row) {
  Row& target = rowAt(row);
  // Set before the returns below, so a row that is blank or repeats a line counts as sent too.
  target.state = RowState::Out;
  std::size_t length = usedLength(row);
  if (length == 0) return;
  std::string line = lineOf(row, length);
  if (row == waitedRow_) {
    // The match serves once. A prompt on a blank row leaves waitedLine_ empty, which every line
    // starts with, so an answer typed there gives no line either.
    waitedRow_ = 0;
    // The prompt went out at the wait; the keys typed at it (their echo) are no line.
    if (line.starts_with(waitedLine_)) return;
  }
  // A status line shown again as it stood (the same user's next record) says nothing new.
  if (line == lastLine_) return;
  putLine(target.severity, line);
  lastLine_ = std::move(line);
}

void PlainScreen::sendChanged() {
  for (int row = 1; row <= size_.height; ++row) {
    if (rowAt(row).state == RowState::Changed) sendRow(row);
  }
}

namespace {

// Eight at a time: the blanks that pad a field are looked at per status line.
bool allBlank(std::string_view bytes) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  auto blankWord = [&bytes](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    return word == kBlanks;
  };
  if (bytes.size() < 8) {
    for (char c : bytes) {
      if (c != ' ') return false;
    }
    return true;
  }
  // The last word is read from the end and may overlap the one before: 12 bytes are read at 0 and
  // at 4, and 8 bytes at 0 alone. Shorter input is handled above, where size() - 8 would wrap.
  for (std::size_t at = 0; at + 8 < bytes.size(); at += 8) {
    if (!blankWord(at)) return false;
  }
  return blankWord(bytes.size() - 8);
}

// Whether bytes written over old put anything else in place of a character that is no blank.
bool overwritesText(const char* old, const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (old[i] != ' ' && old[i] != bytes[i]) return true;
  }
  return false;
}

}  // namespace

void PlainScreen::replacing(int row) {
  if (dropReplaced_) return;
  if (waitedRow_ == row) {
    // The row of a prompt: no status line, and it does not count against the interval.
    sendRow(row);
    return;
  }
  Clock::TimePoint now = clock_.coarseNow();
  // The interval runs from the last text let through; dropped texts do not move it, so a steady
  // stream cannot put off the next line for ever.
  if (!lastReplaced_ || now - *lastReplaced_ >= kReplacedInterval) {
    sendRow(row);
    lastReplaced_ = now;
  }
}

// The caller has checked the position and cut the bytes to the row: the copy below has no bounds
// check of its own.
void PlainScreen::change(int row, int column, std::string_view bytes) {
  Row& target = rowAt(row);
  const std::size_t from = static_cast<std::size_t>(column - 1);
  char* cells = target.cells.data() + from;
  if (from >= target.extent) {
    // Only blanks there: nothing changes, or text goes over blanks.
    if (allBlank(bytes)) return;
  } else {
    if (std::memcmp(cells, bytes.data(), bytes.size()) == 0) return;
    // Cells from extent on are blanks and hold no text to lose, so the look stops there.
    std::size_t looked = std::min(bytes.size(), target.extent - from);
    if (target.state == RowState::Changed && overwritesText(cells, bytes.data(), looked)) {
      replacing(row);
    }
  }
  std::memcpy(cells, bytes.data(), bytes.size());
  target.state = RowState::Changed;
  target.severity = severity_;
  target.extent = std::max(target.extent, from + bytes.size());
}

void PlainScreen::write(int row, int column, std::string_view bytes) {
  putHeld();
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) return;
  // At column 75 of 80, 80 - 75 + 1 = 6 bytes are kept.
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  change(row, column, bytes);
  inputRow_ = row;
  inputColumn_ = column + static_cast<int>(bytes.size());
}

void PlainScreen::eraseToEndOfLine(int row, int column) {
  putHeld();
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) return;
  Row& target = rowAt(row);
  const std::size_t from = static_cast<std::size_t>(column - 1);
  if (from >= target.extent) return;
  std::size_t length = target.extent - from;
  char* cells = target.cells.data() + from;
  if (allBlank(std::string_view(cells, length))) return;
  // Must come before the cells are blanked, as it may send them. The write that follows in a
  // status line then goes over blanks and does not ask again.
  if (target.state == RowState::Changed) replacing(row);
  std::memset(cells, ' ', length);
  target.state = RowState::Changed;
  target.severity = severity_;
  target.extent = from;
}

void PlainScreen::setInputPosition(int row, int column) {
  putHeld();
  inputRow_ = row;
  inputColumn_ = column;
}

void PlainScreen::scrollUp() {
  putHeld();
  // A line ended on the screen: what follows is new, so the next status line is shown again.
  lastReplaced_.reset();
  // Sent before the rows move, while waitedRow_ still names the prompt's row; afterwards both row
  // numbers follow their text up, and a prompt leaving row 1 becomes 0, none.
  sendChanged();
  rows_.erase(rows_.begin());
  rows_.push_back(Row{std::string(static_cast<std::size_t>(size_.width), ' '), RowState::Fresh});
  if (inputRow_ > 0) --inputRow_;
  if (waitedRow_ > 0) --waitedRow_;
}

void PlainScreen::beforeWait() {
  putHeld();
  lastReplaced_.reset();
  for (int row = 1; row <= size_.height; ++row) {
    // The input row is left for last, even when changed rows lie below it.
    if (row != inputRow_ && rowAt(row).state == RowState::Changed) sendRow(row);
  }
  if (inputRow_ < 1 || inputRow_ > size_.height) return;
  std::string line = lineOf(inputRow_, usedLength(inputRow_));
  // Still the prompt that went out, with the echo of the keys typed since.
  if (inputRow_ == waitedRow_ && line.starts_with(waitedLine_)) return;
  if (rowAt(inputRow_).state == RowState::Changed) sendRow(inputRow_);
  // Set only after sendRow, which compares the row with the prompt before it and clears
  // waitedRow_; set earlier, the new prompt would match itself and be dropped.
  waitedRow_ = inputRow_;
  waitedLine_ = std::move(line);
}

void PlainScreen::logLine(Severity severity, std::string_view text) {
  putHeld();
  sendChanged();
  putLine(severity, text);
  // A log line is sent even if it repeats the last one, but a row with the same text right after
  // it is not.
  lastLine_ = text;
}

void PlainScreen::finish() {
  putHeld();
  sendChanged();
}

// Held when a replacement of the row's text now would be dropped: putting the line later, with
// its replacement dropped, leaves what writing it now would have left.
bool PlainScreen::holdStatusLine(int row, int column, std::string_view bytes) {
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) return false;
  bytes = bytes.substr(0, static_cast<std::size_t>(size_.width - column + 1));
  const bool samePlace = row == heldRow_ && column == heldColumn_;
  if (!samePlace) putHeld();
  // The same test as in replacing(), and the two must agree, or a line that should go out would be
  // dropped.
  const bool goesOut = waitedRow_ == row || !lastReplaced_ ||
                       clock_.coarseNow() - *lastReplaced_ >= kReplacedInterval;
  if (bytes.empty() || goesOut) {
    // The caller now erases and writes itself, and its erase must find the held line on the row.
    // With a written, b on the screen and c held, d arriving after the interval puts c in place of
    // b, and the caller's erase then sends c.
    putHeld();
    return false;
  }
  // This line covers all that the one held before would have written.
  if (samePlace && !heldHidden_) heldHidden_ = held_.find_first_not_of(' ') != std::string::npos;
  heldRow_ = row;
  heldColumn_ = column;
  held_.assign(bytes);
  return true;
}

void PlainScreen::putHeldNow() {
  // Cleared first, because the erase and the write below both begin with putHeld() and would
  // otherwise call this without end.
  const int row = std::exchange(heldRow_, 0);
  dropReplaced_ = true;
  eraseToEndOfLine(row, heldColumn_);
  write(row, heldColumn_, held_);
  dropReplaced_ = false;
  // "carl" held and then replaced by blanks leaves the cells as they were, yet writing both would
  // have marked the row changed; it is marked here so that it goes out just the same.
  if (std::exchange(heldHidden_, false) && row >= 1 && row <= size_.height) {
    rowAt(row).state = RowState::Changed;
    rowAt(row).severity = severity_;
  }
}

// Members are built in the order the class declares them, and each uses earlier ones: the signals
// test rawMode_, the keyboard and output take the signals, the screen takes the output. Keep that
// order in the class.
PlainTerminal::PlainTerminal(int inputFd, int outputFd, Clock& clock, LineStamp* stamp)
    : rawMode_(RawMode::enter(inputFd, -1, true)),
      signals_(rawMode_ ? RawMode::putBackFromSignal : nullptr,
               rawMode_ ? RawMode::suspendFromSignal : nullptr),
      keyboard_(inputFd, clock, signals_),
      output_(outputFd, &signals_),
      screen_(output_, clock, hostLocaleIsUtf8(), ScreenSize{}, stamp),
      clock_(clock) {}

PlainTerminal::~PlainTerminal() { restore(); }

void PlainTerminal::write(int row, int column, std::string_view bytes, Attribute) {
  screen_.write(row, column, bytes);
}

void PlainTerminal::eraseToEndOfLine(int row, int column, Attribute) {
  screen_.eraseToEndOfLine(row, column);
}

void PlainTerminal::scrollUp(Attribute) { screen_.scrollUp(); }

void PlainTerminal::showCursor(int row, int column) { screen_.setInputPosition(row, column); }

void PlainTerminal::flush() { output_.flush(); }

// Lines have no size: a change of it (or a continue) ends no wait.
std::optional<Key> PlainTerminal::waitKey(std::optional<Clock::Duration> limit) {
  screen_.beforeWait();
  WatchedDescriptor none;
  return waitKeyOr(none, limit);
}

std::optional<Key> PlainTerminal::waitKeyOr(WatchedDescriptor& watched,
                                            std::optional<Clock::Duration> limit) {
  output_.flush();
  const Clock::TimePoint start = clock_.now();
  for (;;) {
    // Clears an old resize, so that one pending after the wait arrived during it and means waiting
    // again.
    signals_.takeResize();
    std::optional<Clock::Duration> left = limit;
    // Counted from the start, so a resize does not lengthen the wait: with a limit of 10 and 4
    // gone, 6 are left. Without a limit it stays empty.
    if (limit) left = std::max(Clock::Duration(0), *limit - (clock_.now() - start));
    std::optional<Key> key = keyboard_.waitKey(left, &watched);
    if (key || watched.ready || !signals_.resizePending()) return key;
  }
}

std::optional<Key> PlainTerminal::pollKey() { return keyboard_.pollKey(); }

bool PlainTerminal::breakRequested() { return signals_.takeBreak(); }

void PlainTerminal::restore() {
  if (restored_) return;
  restored_ = true;
  // The last rows go into the output buffer, so this must precede the flush; the flag above makes
  // the destructor's call harmless after an explicit one.
  screen_.finish();
  output_.flush();
  if (rawMode_) rawMode_->restore();
}

void PlainTerminal::logLine(Severity severity, std::string_view text) {
  screen_.logLine(severity, text);
  output_.flush();
}

void PlainTerminal::handBack(std::string_view keys) {
  if (rawMode_) rawMode_->handBack(keys);
}

}  // namespace dialmate
