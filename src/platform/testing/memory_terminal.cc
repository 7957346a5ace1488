/*
 * Plays a terminal for tests, with a grid of cells as its screen and time-ordered queues of keys,
 * breaks and wakes as its input. Calls that draw change the grid or cursor and mark output as held
 * until flush. A wait records the cursor and any held output, then moves the fake clock to the
 * earliest event that can end it; nothing else here moves the clock. The text readers build their
 * lines from the grid and the rows that scrolled off.
 */
#include "platform/testing/memory_terminal.h"

#include <algorithm>
#include <stdexcept>

#include "platform/key_decoder.h"

namespace dialmate {
namespace {

// The cells of a screen of this size, row by row; rows and columns count from 1.
std::size_t cellCount(ScreenSize size) {
  return std::size_t(size.width) * std::size_t(size.height);
}
std::size_t indexOf(ScreenSize size, int row, int column) {
  // On a screen 80 wide, row 2, column 3 is 1 * 80 + 2 = 82.
  return std::size_t(row - 1) * std::size_t(size.width) + std::size_t(column - 1);
}

}  // namespace

MemoryTerminal::MemoryTerminal(FakeClock& clock, ScreenSize size)
    : clock_(clock), size_(size), cells_(cellCount(size)) {}

void MemoryTerminal::checkCell(const char* operation, int row, int column) const {
  if (row < 1 || row > size_.height || column < 1 || column > size_.width) {
    throw std::logic_error(std::string(operation) + " off the screen at row " +
                           std::to_string(row) + ", column " + std::to_string(column));
  }
}

// Does no check of its own: the caller must have made sure that the cell is on the screen.
Cell& MemoryTerminal::cellAt(int row, int column) {
  return cells_[indexOf(size_, row, column)];
}

const Cell& MemoryTerminal::cell(int row, int column) const {
  checkCell("cell", row, column);
  return cells_[indexOf(size_, row, column)];
}

void MemoryTerminal::write(int row, int column, std::string_view bytes, Attribute attribute) {
  // Leaves before the checks, since the last column worked out below would lie before the first.
  // No output is marked as held.
  if (bytes.empty()) return;
  checkCell("write", row, column);
  // Both ends are checked before a cell changes. At width 80, three bytes from column 78 end at 80
  // and fit; four would end at 81 and throw.
  checkCell("write", row, column + int(bytes.size()) - 1);
  for (char byte : bytes) {
    if (byte == '\r' || byte == '\n' || byte == '\a') {
      throw std::logic_error("write given a CR, LF or BEL at row " + std::to_string(row));
    }
    cellAt(row, column++) = Cell{byte, attribute};
  }
  output();
}

void MemoryTerminal::eraseToEndOfLine(int row, int column, Attribute attribute) {
  checkCell("eraseToEndOfLine", row, column);
  for (int c = column; c <= size_.width; ++c) cellAt(row, c) = Cell{' ', attribute};
  output();
}

void MemoryTerminal::scrollUp(Attribute attribute) {
  std::string top = row(1);
  // For a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
  top.erase(top.find_last_not_of(' ') + 1);
  scrolledOff_.push_back(top);
  // The ranges overlap, which std::copy allows here because it moves cells towards the front. The
  // top row must have been saved by now.
  std::copy(cells_.begin() + size_.width, cells_.end(), cells_.begin());
  std::fill(cells_.end() - size_.width, cells_.end(), Cell{' ', attribute});
  scrolls_.push_back(attribute);
  output();
}

void MemoryTerminal::bell() {
  ++bellCount_;
  output();
}

void MemoryTerminal::showCursor(int row, int column) {
  checkCell("showCursor", row, column);
  cursorVisible_ = true;
  cursorRow_ = row;
  cursorColumn_ = column;
  output();
}

void MemoryTerminal::hideCursor() {
  cursorVisible_ = false;
  output();
}

void MemoryTerminal::flush() {
  ++flushCount_;
  outputHeld_ = false;
}

// Several breaks that are due together become one flag, so breakRequested reports them once.
void MemoryTerminal::takeDueBreaks() {
  while (!breaks_.empty() && breaks_.front() <= clock_.now()) {
    breaks_.pop_front();
    breakFlag_ = true;
  }
}

std::optional<Key> MemoryTerminal::waitKeyOr(WatchedDescriptor& watched,
                                             std::optional<Clock::Duration> limit) {
  // A ready descriptor ends the call before it counts as a wait: the clock stands still and
  // scripted keys stay.
  if (watched.fd >= 0) {
    watched.ready = true;
    return std::nullopt;
  }
  return wait(limit, watched.keys);
}

// Takes the earliest of limit, key, break and wake, runs the clock there and returns a key only if
// that is what ended the wait. With a key at 5, a break at 3 and a limit of 10, the wait ends at 3
// with nothing and the key stays.
std::optional<Key> MemoryTerminal::wait(std::optional<Clock::Duration> limit, bool keys) {
  ++waitCount_;
  cursorAtWaits_.push_back(CursorState{cursorVisible_, cursorRow_, cursorColumn_});
  if (outputHeld_) ++waitsWithHeldOutput_;
  takeDueBreaks();
  // A signal that came before the wait ends it at once, as the host's wait does.
  if (breakFlag_) return std::nullopt;
  Clock::TimePoint now = clock_.now();
  std::optional<Clock::TimePoint> wake;
  if (limit) wake = now + std::max(*limit, Clock::Duration(0));
  if (keys && !keys_.empty()) {
    wake = wake ? std::min(*wake, keys_.front().at) : keys_.front().at;
  }
  if (!breaks_.empty()) wake = wake ? std::min(*wake, breaks_.front()) : breaks_.front();
  // Wakes due before this wait began have nobody left to wake.
  while (!wakes_.empty() && wakes_.front() < now) wakes_.pop_front();
  if (!wakes_.empty()) wake = wake ? std::min(*wake, wakes_.front()) : wakes_.front();
  if (!wake) throw std::logic_error("waitKey without a limit, and no key or break to come");
  // A key scripted for the past gives a wake time before now; the clock must not run backwards.
  clock_.set(std::max(now, *wake));
  // A key that arrives at the same time as a break goes first. The break stays in its queue and
  // ends the next wait.
  if (keys && !keys_.empty() && keys_.front().at <= clock_.now() &&
      (breaks_.empty() || keys_.front().at <= breaks_.front())) {
    Key key = keys_.front().key;
    keys_.pop_front();
    return key;
  }
  takeDueBreaks();
  if (!wakes_.empty() && wakes_.front() <= clock_.now()) wakes_.pop_front();
  return std::nullopt;
}

// Takes only a key that has already arrived, and neither moves the clock nor counts as a wait.
std::optional<Key> MemoryTerminal::pollKey() {
  if (keys_.empty() || keys_.front().at > clock_.now()) return std::nullopt;
  Key key = keys_.front().key;
  keys_.pop_front();
  return key;
}

bool MemoryTerminal::breakRequested() {
  takeDueBreaks();
  bool requested = breakFlag_;
  breakFlag_ = false;
  return requested;
}

void MemoryTerminal::keyAt(Clock::TimePoint when, Key key) {
  // upper_bound places a key after those of the same time, which keeps the order given. The queue
  // must stay sorted because the readers look only at its front.
  auto after = std::upper_bound(keys_.begin(), keys_.end(), when,
                                [](Clock::TimePoint t, const ScriptedKey& k) { return t < k.at; });
  keys_.insert(after, ScriptedKey{when, key});
}

void MemoryTerminal::typeAt(Clock::TimePoint when, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    keyAt(when, keyOfByte(bytes[i]));
    // "a\r\nb" gives three keys, as the LF is passed over. A CR and LF split over two calls are
    // not joined.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
}

void MemoryTerminal::breakAt(Clock::TimePoint when) {
  breaks_.insert(std::upper_bound(breaks_.begin(), breaks_.end(), when), when);
}

void MemoryTerminal::wakeAt(Clock::TimePoint when) {
  wakes_.insert(std::upper_bound(wakes_.begin(), wakes_.end(), when), when);
}

void MemoryTerminal::setSize(ScreenSize size) {
  std::vector<Cell> cells(cellCount(size));
  for (int r = 1; r <= std::min(size.height, size_.height); ++r) {
    for (int c = 1; c <= std::min(size.width, size_.width); ++c) {
      // The target index uses the new width while cellAt still uses the old one, so size_ may
      // change only after the loop. Going from 80 to 40 columns, the start of row 2 moves from
      // index 80 to 40.
      cells[indexOf(size, r, c)] = cellAt(r, c);
    }
  }
  cells_ = std::move(cells);
  size_ = size;
  cursorRow_ = std::min(cursorRow_, size.height);
  cursorColumn_ = std::min(cursorColumn_, size.width);
}

// Only the first cell must be on the screen; a length of zero or less gives an empty string.
std::string MemoryTerminal::text(int row, int column, int length) const {
  checkCell("text", row, column);
  std::string result;
  for (int c = column; c < column + length && c <= size_.width; ++c) {
    result += cells_[indexOf(size_, row, c)].character;
  }
  return result;
}

std::string MemoryTerminal::row(int row) const { return text(row, 1, size_.width); }

std::string MemoryTerminal::screen() const {
  std::string result;
  for (int r = 1; r <= size_.height; ++r) {
    std::string line = row(r);
    line.erase(line.find_last_not_of(' ') + 1);
    result += line + '\n';
  }
  return result;
}

std::vector<std::string> MemoryTerminal::history() const {
  std::vector<std::string> lines = scrolledOff_;
  for (int r = 1; r <= size_.height; ++r) {
    std::string line = row(r);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> MemoryTerminal::transcript() const {
  std::vector<std::string> lines = history();
  auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty(); });
  // If every line is blank, first is the end and the list becomes empty. Blank lines between
  // written ones are kept.
  lines.erase(lines.begin(), first);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace dialmate
