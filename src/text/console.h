// The console: the program's only screen and keyboard.
//
// DISPLAY shows a list of items and ends the line; KEYIN shows the text items, applies the
// controls and keys in the fields of the same list, then ends the line. Neither fails nor
// writes a condition flag. Both end with a keyboard check. A check that finds Ctrl-C, or a
// break signal of the host (taken with a bell), throws StopRequest; so does a KEYIN that
// received Ctrl-C, once it has ended its line. A break signal that arrives while a KEYIN waits
// for a key ends that KEYIN as Ctrl-C would, and the stop follows its line with a bell: a stop
// request of the host is never kept waiting for a whole time limit.
//
// Each operation reaches the terminal flushed, and every wait for a key begins flushed.
//
// While a pass runs, the console stays out of its way. A status line (a DISPLAY that only puts a
// line in place above the bottom row, as the converters show each record) is not followed by a
// keyboard check, and on a terminal that draws in frames (Terminal::drawsInFrames) it is held
// rather than given to the terminal at once; the converters' steps (tick) and the status lines are
// counted, and every kStepsPerLook of them the screen's size and the clock's coarse reading are
// looked at: then a status line held goes to the terminal once a frame (kFrameInterval, terminal.h)
// has passed since the last one went, and the keyboard is checked once kCheckInterval has passed
// since the last such check. The first step after any other operation looks at once, and the first
// status line after it goes out as it comes. A status line held goes to the terminal before
// anything else the console does (every other operation, a wait, a pause, the stop, a line of the
// log), so that whatever the program waits at or stops on shows what every line given as it came
// would have left there.
//
// The console is also the waiter of the host services that wait for a peer (platform/waiter.h):
// while one waits, keys are taken as at a keyboard check, and Ctrl-C or a break signal ends the
// wait; the stop itself comes at the next keyboard check, or at stopIfAsked, once the service
// has ended what it waited for.
#ifndef DIALMATE_TEXT_CONSOLE_H_
#define DIALMATE_TEXT_CONSOLE_H_

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "platform/waiter.h"
#include "text/text_field.h"

namespace dialmate {

enum class ConsoleControl {
  Position,
  EraseToEndOfLine,
  Bright,
  Red,
  Green,
  Yellow,
  Cyan,
  CursorOn,
  CursorOff,
  TimeLimit,
  EndWhenFull,
  // Where the screen is a log: the severity of the lines that the rest of the operation
  // writes (Terminal::setSeverity); the next operation is information again. No effect on a
  // screen.
  LogAs,
};

// One element of a DISPLAY or KEYIN list: text, a field, or a control with its operands.
class ConsoleItem {
 public:
  enum class Kind { Text, Field, Control };

  ConsoleItem(std::string_view text) : kind_(Kind::Text), text_(text) {}   // NOLINT
  ConsoleItem(const char* text) : kind_(Kind::Text), text_(text) {}        // NOLINT
  // The text must outlive the item: a list lives for one DISPLAY or KEYIN call.
  ConsoleItem(const std::string& text) : kind_(Kind::Text), text_(text) {}  // NOLINT
  ConsoleItem(const TextField& field) : kind_(Kind::Field), shown_(&field) {}  // NOLINT
  ConsoleItem(TextField& field)                                            // NOLINT
      : kind_(Kind::Field), shown_(&field), keyed_(&field) {}
  constexpr ConsoleItem(ConsoleControl control, int first = 0, int second = 0)  // NOLINT
      : kind_(Kind::Control), control_(control), first_(first), second_(second) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  const TextField* shownField() const { return shown_; }
  TextField* keyedField() const { return keyed_; }  // null for a const field
  ConsoleControl control() const { return control_; }
  int first() const { return first_; }    // Position: column; TimeLimit: milliseconds
  int second() const { return second_; }  // Position: row

 private:
  Kind kind_;
  std::string_view text_;
  const TextField* shown_ = nullptr;
  TextField* keyed_ = nullptr;
  ConsoleControl control_ = ConsoleControl::Bright;
  int first_ = 0;
  int second_ = 0;
};

inline ConsoleItem Position(int column, int row) {
  return ConsoleItem(ConsoleControl::Position, column, row);
}
// The time a key-in waits for each key, up to 255 seconds.
inline ConsoleItem TimeLimit(Clock::Duration length) {
  return ConsoleItem(ConsoleControl::TimeLimit,
                     static_cast<int>(std::clamp<Clock::Duration::rep>(length.count(), 0, 255'000)));
}
inline ConsoleItem TimeLimit(int seconds) { return TimeLimit(std::chrono::seconds(seconds)); }
inline ConsoleItem LogAs(Severity severity) {
  return ConsoleItem(ConsoleControl::LogAs, static_cast<int>(severity));
}
inline constexpr ConsoleControl EraseToEndOfLine = ConsoleControl::EraseToEndOfLine;
inline constexpr ConsoleControl Bright = ConsoleControl::Bright;
inline constexpr ConsoleControl Red = ConsoleControl::Red;
inline constexpr ConsoleControl Green = ConsoleControl::Green;
inline constexpr ConsoleControl Yellow = ConsoleControl::Yellow;
inline constexpr ConsoleControl Cyan = ConsoleControl::Cyan;
inline constexpr ConsoleControl CursorOn = ConsoleControl::CursorOn;
inline constexpr ConsoleControl CursorOff = ConsoleControl::CursorOff;
inline constexpr ConsoleControl EndWhenFull = ConsoleControl::EndWhenFull;

// The width of the program's screen (80 columns: terminal.h), which cuts what passes its edge.
inline constexpr std::size_t kScreenWidth = static_cast<std::size_t>(ScreenSize{}.width);

// Where a text too wide for the screen is broken.
enum class LineBreak {
  AtBlanks,  // at the last blank that fits (the blank dropped), at the edge in a longer word
  AtEdge,    // at the edge only: a name on lines of its own, whole whatever blanks it holds
};
// The text broken into lines that fit the screen's width, CR LF between them: the messages
// that name a file, whose name the screen must not cut.
std::string screenLines(std::string_view text, LineBreak where = LineBreak::AtBlanks);

class Console : public Waiter {
 public:
  // terminal and clock must outlive the console.
  Console(Terminal& terminal, Clock& clock);
  ~Console() override;

  // Start-up: size from the terminal, cursor hidden, white at normal intensity, output at
  // column 1 of the bottom row; nothing cleared.
  void start();
  void DISPLAY(std::initializer_list<ConsoleItem> items);
  void KEYIN(std::initializer_list<ConsoleItem> items);
  // A status line that a pass shows once a record (the record's name): DISPLAY of the list that
  // it keeps, whose texts and fields must outlive it (the texts unchanged, the fields as they
  // come). While the list is of the shape of the last status line, a show only copies the
  // characters of its fields, without looking at the list again.
  class StatusLine {
   public:
    StatusLine(Console& console, std::initializer_list<ConsoleItem> items)
        : StatusLine(console, std::span(items.begin(), items.size())) {}
    StatusLine(Console& console, std::span<const ConsoleItem> items);
    void show();

   private:
    Console& console_;
    std::vector<ConsoleItem> items_;
    std::uint64_t shape_ = 0;  // the last shape the list was taken as (shapeMade_); 0: none
  };
  // Writes text at the output position in the current colour and does not end the line: the
  // error line, which the stop follows. No keyboard check.
  void writeWithoutLineEnd(std::string_view text);
  // End of run: normal white, cursor shown at column 1 of the bottom row.
  void endOfRun();
  // Whether the last KEYIN ended because its time limit ran out.
  bool timedOut() const { return timedOut_; }

  // A step of a converter, or as many as it counted at once (the characters of a record): the
  // clock is looked at when they make up kStepsPerLook since the last look (see above), which
  // may put a held status line through and check the keyboard (and throw StopRequest, as
  // checkKeyboard does). Inline: the converters call it per record or per line.
  void tick(int steps = 1) {
    stepsToLook_ -= steps;
    if (stepsToLook_ <= 0) lookAtTheClock();
  }
  // A keyboard check now (what DISPLAY and KEYIN do at their end). It takes every waiting key:
  // Ctrl-C throws StopRequest; Ctrl-S pauses until the next Ctrl-S, dropping the keys typed
  // meanwhile (Ctrl-C and a break signal still stop); any other key joins the type-ahead
  // queue, or is dropped with the bell when the queue is full. Where keys wait in the host
  // (Terminal::keysWaitInHost), it takes only as many as the queue has room for.
  void checkKeyboard();
  // Waits up to the given seconds: keys typed meanwhile go to the type-ahead queue, Ctrl-C or
  // a break signal ends the wait at once by throwing StopRequest. Used by the error line.
  // Where keys wait in the host and the queue is full, it returns at once rather than take
  // keys that would be lost.
  void pause(int seconds);
  // The same for a length measured on the clock (a pause of a fraction of a second).
  void pause(Clock::Duration length);
  // A host service's wait for its peer (waiter.h), on the terminal beside the keyboard and the
  // signals: a key typed meanwhile joins the type-ahead queue (where keys wait in the host and
  // the queue is full, they stay there), Ctrl-S pauses at the next keyboard check, and Ctrl-C or
  // a break signal makes the wait, and every later one, Stopped.
  Outcome waitFor(int fd, short events, Clock::Duration limit) override;
  // Throws StopRequest when a wait ended Stopped (with the bell for a break signal). Every
  // keyboard check, key-in and pause does so too.
  void stopIfAsked() {
    if (waitStopped_ != StopAfter::Nothing) stop(waitStopped_ == StopAfter::Break);
  }
  // A line of the log's own (Terminal::logLine) and the severity of the lines written from now
  // on (Terminal::setSeverity), after whatever the console has shown: the driver's summary and
  // reasons go through here, never to the terminal past a held status line.
  void logLine(Severity severity, std::string_view text);
  void setSeverity(Severity severity);
  // Empties the type-ahead queue and returns what it held, oldest first (handed back at STOP).
  // Keys that send no single byte (function and cursor keys) are left out.
  std::string takeTypeAhead();

  static constexpr std::size_t kTypeAheadCapacity = 63;
  // Steps (ticks and status lines) between two looks at the clock during a pass: a few
  // microseconds of work, so that the looks cost the pass nothing that shows.
  static constexpr int kStepsPerLook = 4096;
  // The shortest time between two keyboard checks of a pass.
  static constexpr Clock::Duration kCheckInterval{1};

 private:
  // Why a key-in must stop the program once it has ended its line.
  enum class StopAfter { Nothing, Interrupt, Break };

  // The state of one DISPLAY or KEYIN, reset when it ends.
  struct Operation {
    bool cursorSetting = false;
    bool endWhenFull = false;
    std::optional<Clock::Duration> timeLimit;
    bool timedOut = false;
    bool pendingTerminator = false;
    StopAfter stopAfter = StopAfter::Nothing;
    bool severitySet = false;
  };

  // The steps ran the count down: the look at the clock described at the top.
  void lookAtTheClock();
  // True when the list was taken as a status line.
  bool run(std::span<const ConsoleItem> items, bool keyingIn);
  // What follows a status line taken: given at once or held (see the top), and a step.
  void statusLineHeld();
  // What every operation but a status line does first: the held line goes to the terminal,
  // and the next step looks at the clock.
  void beforeOtherOperation() {
    putHeldStatusLine();
    stepsToLook_ = 0;
    lineDue_ = true;
  }
  // A DISPLAY that is a status line (a position above the bottom row, the erase to the end of
  // that line, then texts and fields without CR, LF or BEL in the colour already in force):
  // held as the line it makes on its row from its column, in place of one held at the same
  // place (one held elsewhere goes to the terminal first). False: not one, and nothing was
  // done.
  bool heldAsStatusLine(std::span<const ConsoleItem> items);
  // The same for a list of the shape of the last status line (statusShape_), which costs the
  // copy of its fields; false when the list is of another shape.
  bool heldAsLastShape(std::span<const ConsoleItem> items);
  // The same for a list known to be of the shape (its controls, texts and capacities), at the
  // output position after followSize: false when the colour or the size is another now, or a
  // field holds a CR, LF or BEL.
  bool heldAsTheShape(const ConsoleItem* items);
  // Gives the held status line to the terminal (Terminal::holdStatusLine, or the erase and the
  // write it stands for), on the screen as it is now (followSize); nothing when none is held.
  void putHeldStatusLine() {
    if (!held_.pending) return;
    followSize();
    if (held_.pending) putHeldStatusLineNow();
  }
  // The same on a screen of the size given: the part of the line that it has room for.
  void putHeldStatusLineNow() { putHeldStatusLineNow(size_); }
  void putHeldStatusLineNow(ScreenSize screen);
  bool inForce(ConsoleControl control) const;
  void followSize();
  void control(const ConsoleItem& item);
  void writeText(std::string_view text);
  void writeRun(std::string_view run);
  void lineFeed();
  void showField(const TextField& field);
  void keyIn(TextField& field);
  // The next key for a key-in field: from the type-ahead queue, else from the keyboard within
  // the time limit. Nothing when the field must end without a key (limit run out, or a break
  // signal, which also sets the pending terminator and the stop).
  std::optional<Key> nextKey();
  void endLine();
  // A key found at a keyboard check or during a pause: Ctrl-C stops, Ctrl-S pauses, any other
  // goes to the type-ahead queue (dropped with the bell when it is full).
  void takeCheckedKey(Key key);
  void queueKey(Key key);
  void pauseUntilCtrlS();
  [[noreturn]] void stop(bool withBell);
  bool queueFull() const { return queueCount_ == kTypeAheadCapacity; }
  Key popQueue();

  Terminal& terminal_;
  Clock& clock_;
  ScreenSize size_;
  int row_ = 25;
  int column_ = 1;
  Attribute colour_;
  Operation operation_;
  bool timedOut_ = false;
  // What ended a wait for a peer: the stop to come (never cleared), and a Ctrl-S for the next
  // keyboard check.
  StopAfter waitStopped_ = StopAfter::Nothing;
  bool pauseDue_ = false;
  std::array<Key, kTypeAheadCapacity> queue_{};
  std::size_t queueHead_ = 0;
  std::size_t queueCount_ = 0;
  // A shown field with its padding blanks, written as one run.
  std::array<char, TextField::kMaxCapacity> fieldRun_{};

  // A status line as it stands on its row from its column, held until it goes to the terminal.
  struct HeldLine {
    bool pending = false;
    int row = 0;
    int column = 0;
    Attribute colour;
    std::size_t length = 0;
    std::array<char, 256> run{};
  };
  HeldLine held_;
  bool framed_ = false;  // the terminal draws in frames: status lines may be held
  bool lineDue_ = true;  // the next status line goes to the terminal at once
  // The list that the last status line was made from, item by item: texts by their bytes,
  // controls by their operands, fields by where they stand in the line. A list of this shape
  // in the same colour and screen size makes the same line but for its fields' characters.
  struct ShapeItem {
    ConsoleItem::Kind kind = ConsoleItem::Kind::Text;
    ConsoleControl control = ConsoleControl::Bright;
    int first = 0;
    int second = 0;
    std::size_t capacity = 0;  // fields
    std::size_t at = 0;      // texts: in the shape's texts; fields: in the line
    std::size_t length = 0;  // texts: their length; fields: the columns they take in the line
  };
  static constexpr std::size_t kShapeItems = 8;
  struct StatusShape {
    std::size_t count = 0;  // 0: none known
    std::array<ShapeItem, kShapeItems> items;
    std::array<std::uint8_t, kShapeItems> fields{};  // where the fields stand among the items
    std::size_t fieldCount = 0;
    std::array<char, 256> texts{};
    Attribute colour;
    ScreenSize size;
    int row = 0;
    int column = 0;
    std::size_t length = 0;
  };
  StatusShape statusShape_;
  std::uint64_t shapeMade_ = 0;  // counts the shapes made: which one statusShape_ is
  // Holds the line just made of the shape: the output position moves as the DISPLAY's would.
  void hold(const StatusShape& shape);

  // Steps left until the next look at the clock; 0 after any other operation.
  int stepsToLook_ = 0;
  // When the looks next put a held status line through and check the keyboard.
  Clock::TimePoint frameDue_{};
  Clock::TimePoint checkDue_{};
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_CONSOLE_H_
