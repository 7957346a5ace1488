// An in-memory terminal for tests: a screen of cells, a scripted keyboard and a record of what
// the console asked for.
//
// The screen keeps a character and an attribute per cell and the rows that scrolled off the
// top. The keyboard is a script of keys, each arriving at a time of the fake clock; waitKey
// lets the fake clock run to the arrival of the next key, to the next scripted break signal or
// to the end of its limit, whichever comes first, so tests never sleep. Calls that break the
// Terminal contract (a CR, LF or BEL written, a cell off the screen, a wait without a limit for
// a key that never comes) throw std::logic_error, so that a test names the fault.
#ifndef DIALMATE_PLATFORM_TESTING_MEMORY_TERMINAL_H_
#define DIALMATE_PLATFORM_TESTING_MEMORY_TERMINAL_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "platform/testing/fake_clock.h"

namespace dialmate {

struct CursorState {
  bool visible = false;
  int row = 1;
  int column = 1;
  bool operator==(const CursorState&) const = default;
};

struct Cell {
  char character = ' ';
  Attribute attribute;
  bool operator==(const Cell&) const = default;
};

class MemoryTerminal : public Terminal {
 public:
  // The clock must outlive the terminal. The screen starts blank in normal white.
  explicit MemoryTerminal(FakeClock& clock, ScreenSize size = {});

  static constexpr Key kF1{KeyKind::Function};
  static constexpr Key kUp{KeyKind::Cursor};

  // --- Terminal ---
  ScreenSize size() override { return size_; }
  void write(int row, int column, std::string_view bytes, Attribute attribute) override;
  void eraseToEndOfLine(int row, int column, Attribute attribute) override;
  void scrollUp(Attribute attribute) override;
  void bell() override;
  void showCursor(int row, int column) override;
  void hideCursor() override;
  void flush() override;
  std::optional<Key> waitKey(std::optional<Clock::Duration> limit) override {
    return wait(limit, true);
  }
  // A descriptor of the host is ready at once; without one, the wait is waitKey's (keys left
  // in the script when the wait takes none).
  std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                               std::optional<Clock::Duration> limit) override;
  std::optional<Key> pollKey() override;
  bool breakRequested() override;
  bool keysWaitInHost() const override { return keysWaitInHost_; }
  void handBack(std::string_view keys) override { handedBack_ += keys; }
  void restore() override { ++restoreCount_; }

  // --- The screen ---
  // The host's size changes; cells that still fit keep their contents.
  void setSize(ScreenSize size);
  const Cell& cell(int row, int column) const;
  // The characters of columns column .. column+length-1 of a row (cut at the right edge).
  std::string text(int row, int column, int length) const;
  // A whole row, every column.
  std::string row(int row) const;
  // Every row, top to bottom, trailing blanks cut, one '\n' after each: for failure messages.
  std::string screen() const;
  // The rows that scrolled off the top, oldest first, followed by the rows of screen(), as
  // one list of lines with trailing blanks cut: everything the operator could have read.
  std::vector<std::string> history() const;
  // history() from its first line that holds something to its last: what the operator read,
  // without the blank rows before the program began and the empty line the output position
  // stands on at the end.
  std::vector<std::string> transcript() const;

  int bellCount() const { return bellCount_; }
  // The attribute of the blank row that each scroll brought in, in order.
  const std::vector<Attribute>& scrolls() const { return scrolls_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }

  int flushCount() const { return flushCount_; }
  // Whether output was given since the last flush.
  bool outputHeld() const { return outputHeld_; }
  // Waits for a key that began while output was held back (the console flushes first).
  int waitsWithHeldOutput() const { return waitsWithHeldOutput_; }
  int waitCount() const { return waitCount_; }
  // The cursor as it stood at the start of each wait for a key, in order.
  const std::vector<CursorState>& cursorAtWaits() const { return cursorAtWaits_; }

  // --- The keyboard ---
  // A key that arrives at the given time; keys with the same time arrive in the order given.
  void keyAt(Clock::TimePoint when, Key key);
  // Each byte of the text arrives at the given time as the key it is alone (keyOfByte,
  // key_decoder.h); a CR followed by a LF is one Enter, as the host terminal makes it.
  void typeAt(Clock::TimePoint when, std::string_view bytes);
  // The same, arriving now.
  void key(Key key) { keyAt(clock_.now(), key); }
  void type(std::string_view bytes) { typeAt(clock_.now(), bytes); }
  // A break signal of the host arriving at the given time, or now.
  void breakAt(Clock::TimePoint when);
  void requestBreak() { breakAt(clock_.now()); }
  // A signal that is no break (a change of size, say) waking a wait at the given time: the
  // wait returns nothing and breakRequested stays false.
  void wakeAt(Clock::TimePoint when);
  // Scripted keys not yet taken, whatever their arrival time.
  std::size_t keysLeft() const { return keys_.size(); }

  void setKeysWaitInHost(bool wait) { keysWaitInHost_ = wait; }
  const std::string& handedBack() const { return handedBack_; }
  int restoreCount() const { return restoreCount_; }

 private:
  struct ScriptedKey {
    Clock::TimePoint at;
    Key key;
  };

  std::optional<Key> wait(std::optional<Clock::Duration> limit, bool keys);
  Cell& cellAt(int row, int column);
  void checkCell(const char* operation, int row, int column) const;
  // Turns the scripted breaks that are due into the break flag.
  void takeDueBreaks();
  void output() { outputHeld_ = true; }

  FakeClock& clock_;
  ScreenSize size_;
  std::vector<Cell> cells_;
  std::vector<std::string> scrolledOff_;
  std::vector<Attribute> scrolls_;
  int bellCount_ = 0;
  bool cursorVisible_ = false;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int flushCount_ = 0;
  bool outputHeld_ = false;
  int waitsWithHeldOutput_ = 0;
  int waitCount_ = 0;
  std::vector<CursorState> cursorAtWaits_;

  std::deque<ScriptedKey> keys_;
  std::deque<Clock::TimePoint> breaks_;
  std::deque<Clock::TimePoint> wakes_;
  bool breakFlag_ = false;
  bool keysWaitInHost_ = false;
  std::string handedBack_;
  int restoreCount_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_MEMORY_TERMINAL_H_
