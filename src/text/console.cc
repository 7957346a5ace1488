#include "text/console.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/key_decoder.h"
#include "text/stop.h"

namespace dialmate {
namespace {

constexpr std::string_view kBlanks =
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "               ";
static_assert(kBlanks.size() == TextField::kMaxCapacity);

// Inverted, not forced to upper case: a letter typed with Shift or Caps Lock is stored in lower
// case. Bytes from 0x80 up are no letters here.
char invertCase(char c) {
  if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  return c;
}

bool usable(ScreenSize size) { return size.width >= 1 && size.height >= 1; }

bool isLineControl(char c) { return c == '\r' || c == '\n' || c == '\a'; }

// Whether the word holds a byte below 0x0E: all of CR, LF and BEL are, and a word that holds
// none holds none of them.
bool holdsLowByte(std::uint64_t word) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101u;
  return ((word - kEachByte * 0x0E) & ~word & kEachByte * 0x80) != 0;
}

// Whether the text holds a CR, a LF or a BEL: the characters that do more than take a column.
// Eight bytes at a time, the last eight overlapping the ones before: a status line is written
// many thousand times a second. A text of four to seven is two overlapping halves of a word,
// a shorter one its first byte repeated with the others in place, so that a name has no loop
// of its own. Only a text with a low byte is looked at byte by byte.
bool holdsLineControl(std::string_view text) {
  const std::size_t n = text.size();
  auto word = [&text](std::size_t at) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, 8);
    return bytes;
  };
  bool low = false;
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 <= n && !low; at += 8) low = holdsLowByte(word(at));
    low = low || holdsLowByte(word(n - 8));
  } else if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text.data(), 4);
    std::memcpy(&last, text.data() + n - 4, 4);
    low = holdsLowByte(std::uint64_t{first} | std::uint64_t{last} << 32);
  } else if (n > 0) {
    auto byteAt = [&text, n](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(text[i < n ? i : 0])};
    };
    low = holdsLowByte(byteAt(0) | byteAt(1) << 8 | byteAt(2) << 16 |
                       byteAt(0) * 0x0101010101u << 24);
  }
  if (!low) return false;
  for (char c : text) {
    if (isLineControl(c)) return true;
  }
  return false;
}

// Whether the text is the n bytes at kept: the few words of a status line's texts, compared
// eight bytes at a time, the last eight overlapping the ones before.
bool sameBytes(std::string_view text, const char* kept, std::size_t n) {
  if (text.size() != n) return false;
  if (n < 8) return n == 0 || std::memcmp(text.data(), kept, n) == 0;
  auto differ = [&](std::size_t at) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, text.data() + at, 8);
    std::memcpy(&b, kept + at, 8);
    return a != b;
  };
  for (std::size_t at = 0; at + 8 < n; at += 8) {
    if (differ(at)) return false;
  }
  return !differ(n - 8);
}

}  // namespace

std::string screenLines(std::string_view text, LineBreak where) {
  std::string lines;
  while (text.size() > kScreenWidth) {
    std::size_t cut = kScreenWidth;
    if (where == LineBreak::AtBlanks) {
      const std::size_t blank = text.rfind(' ', kScreenWidth);
      if (blank != std::string_view::npos && blank != 0) cut = blank;
    }
    lines.append(text.substr(0, cut)).append("\r\n");
    text.remove_prefix(cut);
    if (where == LineBreak::AtBlanks && !text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return lines.append(text);
}

Console::Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {}

Console::~Console() = default;

void Console::start() {
  ScreenSize size = terminal_.size();
  size_ = usable(size) ? size : ScreenSize{};
  colour_ = Attribute{};
  row_ = size_.height;
  column_ = 1;
  operation_ = Operation{};
  held_ = HeldLine{};
  statusShape_ = StatusShape{};
  ++shapeMade_;
  framed_ = terminal_.drawsInFrames();
  lineDue_ = true;
  stepsToLook_ = 0;
  terminal_.hideCursor();
  terminal_.flush();
}

void Console::endOfRun() {
  beforeOtherOperation();
  followSize();
  colour_ = Attribute{};
  row_ = size_.height;
  column_ = 1;
  terminal_.showCursor(row_, column_);
  terminal_.flush();
}

void Console::DISPLAY(std::initializer_list<ConsoleItem> items) {
  run(std::span(items.begin(), items.size()), false);
}

void Console::KEYIN(std::initializer_list<ConsoleItem> items) {
  run(std::span(items.begin(), items.size()), true);
}

Console::StatusLine::StatusLine(Console& console, std::span<const ConsoleItem> items)
    : console_(console), items_(items.begin(), items.end()) {}

void Console::StatusLine::show() {
  if (shape_ != 0 && shape_ == console_.shapeMade_) {
    console_.followSize();
    if (console_.heldAsTheShape(items_.data())) {
      console_.statusLineHeld();
      return;
    }
  }
  shape_ = console_.run(items_, false) ? console_.shapeMade_ : 0;
}

void Console::writeWithoutLineEnd(std::string_view text) {
  beforeOtherOperation();
  followSize();
  writeText(text);
  terminal_.flush();
}

void Console::logLine(Severity severity, std::string_view text) {
  beforeOtherOperation();
  terminal_.logLine(severity, text);
}

void Console::setSeverity(Severity severity) {
  beforeOtherOperation();
  terminal_.setSeverity(severity);
}

bool Console::run(std::span<const ConsoleItem> items, bool keyingIn) {
  if (!keyingIn && (heldAsLastShape(items) || heldAsStatusLine(items))) {
    statusLineHeld();
    return true;
  }
  beforeOtherOperation();
  followSize();
  operation_ = Operation{};
  operation_.cursorSetting = keyingIn;
  for (const ConsoleItem& item : items) {
    switch (item.kind()) {
      case ConsoleItem::Kind::Text:
        writeText(item.text());
        break;
      case ConsoleItem::Kind::Field:
        if (keyingIn && item.keyedField() != nullptr) {
          keyIn(*item.keyedField());
        } else {
          showField(*item.shownField());
        }
        break;
      case ConsoleItem::Kind::Control:
        control(item);
        break;
    }
  }
  endLine();
  if (operation_.severitySet) terminal_.setSeverity(Severity::Info);
  StopAfter stopAfter = operation_.stopAfter;
  if (keyingIn) timedOut_ = operation_.timedOut;
  operation_ = Operation{};
  if (stopAfter != StopAfter::Nothing) stop(stopAfter == StopAfter::Break);
  checkKeyboard();
  return false;
}

// A status line counts as a step of the pass: its keyboard check is the looks'.
void Console::statusLineHeld() {
  if (!framed_ || lineDue_) {
    lineDue_ = false;
    putHeldStatusLineNow();
  }
  tick();
}

void Console::lookAtTheClock() {
  stepsToLook_ = kStepsPerLook;
  followSize();  // a status line of the old size is made anew
  const Clock::TimePoint now = clock_.coarseNow();
  if (held_.pending && now >= frameDue_) {
    putHeldStatusLineNow();
    frameDue_ = now + kFrameInterval;
  }
  if (now >= checkDue_) {
    checkDue_ = now + kCheckInterval;
    checkKeyboard();
  }
}

bool Console::inForce(ConsoleControl control) const {
  switch (control) {
    case ConsoleControl::Bright:
      return colour_.bright;
    case ConsoleControl::Red:
      return colour_.foreground == Colour::Red;
    case ConsoleControl::Green:
      return colour_.foreground == Colour::Green;
    case ConsoleControl::Yellow:
      return colour_.foreground == Colour::Yellow;
    case ConsoleControl::Cyan:
      return colour_.foreground == Colour::Cyan;
    default:
      return false;
  }
}

// What run() would do with such a list: the erase, then the runs one after the other from the
// column, cut at the right edge, and the line ended without a scroll; the colour stays. The
// list is looked at whole before anything is changed, then its line made and its shape kept.
bool Console::heldAsStatusLine(std::span<const ConsoleItem> items) {
  if (items.size() < 3 || items.size() > kShapeItems) return false;
  const ConsoleItem* item = items.data();
  if (item[0].kind() != ConsoleItem::Kind::Control ||
      item[0].control() != ConsoleControl::Position ||
      item[1].kind() != ConsoleItem::Kind::Control ||
      item[1].control() != ConsoleControl::EraseToEndOfLine) {
    return false;
  }
  followSize();
  const int column = std::clamp(item[0].first(), 1, size_.width);
  const int row = std::clamp(item[0].second(), 1, size_.height);
  const std::size_t room = std::size_t(size_.width - column + 1);
  if (row == size_.height || room > held_.run.size()) return false;
  std::size_t texts = 0;
  for (const ConsoleItem* next = item + 2; next != item + items.size(); ++next) {
    switch (next->kind()) {
      case ConsoleItem::Kind::Text:
        if (holdsLineControl(next->text())) return false;
        texts += next->text().size();
        break;
      case ConsoleItem::Kind::Field:
        if (holdsLineControl(next->shownField()->leadingPart())) return false;
        break;
      case ConsoleItem::Kind::Control:
        if (!inForce(next->control())) return false;
        break;
    }
  }
  if (texts > statusShape_.texts.size()) return false;

  if (held_.pending && (held_.row != row || held_.column != column)) putHeldStatusLineNow();
  StatusShape& shape = statusShape_;
  ++shapeMade_;
  shape.count = items.size();
  shape.fieldCount = 0;
  shape.colour = colour_;
  shape.size = size_;
  shape.row = row;
  shape.column = column;
  std::size_t length = 0;
  std::size_t textsKept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ConsoleItem& next = item[i];
    ShapeItem& kept = shape.items[i];
    kept = ShapeItem{next.kind(), next.control(), next.first(), next.second()};
    std::string_view shown;
    std::size_t padded = 0;
    switch (next.kind()) {
      case ConsoleItem::Kind::Control:
        continue;
      case ConsoleItem::Kind::Text:
        shown = next.text();
        padded = shown.size();
        kept.at = textsKept;
        kept.length = shown.size();
        if (!shown.empty()) std::memcpy(shape.texts.data() + textsKept, shown.data(), shown.size());
        textsKept += shown.size();
        break;
      case ConsoleItem::Kind::Field:
        shown = next.shownField()->leadingPart();
        padded = next.shownField()->capacity();
        kept.capacity = padded;
        kept.at = length;
        shape.fields[shape.fieldCount++] = static_cast<std::uint8_t>(i);
        break;
    }
    const std::size_t copied = std::min(shown.size(), room - length);
    if (copied > 0) std::memcpy(held_.run.data() + length, shown.data(), copied);
    const std::size_t end = std::min(room, length + padded);
    std::memset(held_.run.data() + length + copied, ' ', end - length - copied);
    if (next.kind() == ConsoleItem::Kind::Field) kept.length = end - length;
    length = end;
  }
  shape.length = length;
  hold(shape);
  return true;
}

bool Console::heldAsLastShape(std::span<const ConsoleItem> items) {
  followSize();
  const StatusShape& shape = statusShape_;
  if (items.size() != shape.count) return false;
  const ConsoleItem* item = items.data();
  for (std::size_t i = 0; i < shape.count; ++i) {
    const ShapeItem& kept = shape.items[i];
    const ConsoleItem& next = item[i];
    if (next.kind() != kept.kind) return false;
    if (kept.kind == ConsoleItem::Kind::Field) {
      if (next.shownField()->capacity() != kept.capacity) return false;
    } else if (kept.kind == ConsoleItem::Kind::Text) {
      if (!sameBytes(next.text(), shape.texts.data() + kept.at, kept.length)) return false;
    } else if (next.control() != kept.control || next.first() != kept.first ||
               next.second() != kept.second) {
      return false;
    }
  }
  return heldAsTheShape(item);
}

bool Console::heldAsTheShape(const ConsoleItem* item) {
  const StatusShape& shape = statusShape_;
  if (colour_ != shape.colour || size_ != shape.size) return false;
  for (std::size_t f = 0; f < shape.fieldCount; ++f) {
    if (holdsLineControl(item[shape.fields[f]].shownField()->leadingPart())) return false;
  }
  if (held_.pending && (held_.row != shape.row || held_.column != shape.column)) {
    putHeldStatusLineNow();
  }
  // The texts stand in the line already: the last line made was of this shape.
  for (std::size_t f = 0; f < shape.fieldCount; ++f) {
    const std::size_t i = shape.fields[f];
    const ShapeItem& kept = shape.items[i];
    const std::string_view shown = item[i].shownField()->leadingPart();
    const std::size_t copied = std::min(shown.size(), kept.length);
    char* at = held_.run.data() + kept.at;
    if (copied > 0) std::memcpy(at, shown.data(), copied);
    std::memset(at + copied, ' ', kept.length - copied);
  }
  hold(shape);
  return true;
}

void Console::hold(const StatusShape& shape) {
  held_.pending = true;
  held_.row = shape.row;
  held_.column = shape.column;
  held_.colour = colour_;
  held_.length = shape.length;
  row_ = shape.row + 1;
  column_ = 1;
}

void Console::putHeldStatusLineNow(ScreenSize screen) {
  held_.pending = false;
  // A line held for a screen that has changed its size since: what the new screen keeps of it.
  if (held_.row > screen.height || held_.column > screen.width) return;
  const std::string_view line(held_.run.data(),
                              std::min(held_.length, std::size_t(screen.width - held_.column + 1)));
  if (terminal_.holdStatusLine(held_.row, held_.column, line, held_.colour)) return;
  terminal_.eraseToEndOfLine(held_.row, held_.column, held_.colour);
  if (!line.empty()) terminal_.write(held_.row, held_.column, line, held_.colour);
}

// The host's screen may change its size during the run. The screen keeps its bottom rows
// where they were, so the output position keeps its distance from the bottom.
void Console::followSize() {
  ScreenSize size = terminal_.size();
  if (!usable(size) || size == size_) return;
  if (held_.pending) putHeldStatusLineNow(size);  // made on the screen as it was
  row_ = std::clamp(row_ + (size.height - size_.height), 1, size.height);
  column_ = std::min(column_, size.width + 1);
  size_ = size;
}

void Console::control(const ConsoleItem& item) {
  switch (item.control()) {
    case ConsoleControl::Position:
      column_ = std::clamp(item.first(), 1, size_.width);
      row_ = std::clamp(item.second(), 1, size_.height);
      break;
    case ConsoleControl::EraseToEndOfLine:
      if (column_ <= size_.width) terminal_.eraseToEndOfLine(row_, column_, colour_);
      break;
    case ConsoleControl::Bright:
      colour_.bright = true;
      break;
    case ConsoleControl::Red:
      colour_.foreground = Colour::Red;
      break;
    case ConsoleControl::Green:
      colour_.foreground = Colour::Green;
      break;
    case ConsoleControl::Yellow:
      colour_.foreground = Colour::Yellow;
      break;
    case ConsoleControl::Cyan:
      colour_.foreground = Colour::Cyan;
      break;
    case ConsoleControl::CursorOn:
      operation_.cursorSetting = true;
      terminal_.showCursor(row_, std::min(column_, size_.width));
      break;
    case ConsoleControl::CursorOff:
      operation_.cursorSetting = false;
      terminal_.hideCursor();
      break;
    case ConsoleControl::TimeLimit:
      operation_.timeLimit = Clock::Duration(std::clamp(item.first(), 0, 255'000));
      break;
    case ConsoleControl::EndWhenFull:
      operation_.endWhenFull = true;
      break;
    case ConsoleControl::LogAs:
      terminal_.setSeverity(static_cast<Severity>(item.first()));
      operation_.severitySet = true;
      break;
  }
}

void Console::writeText(std::string_view text) {
  if (!holdsLineControl(text)) {
    writeRun(text);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n' && c != '\a') continue;
    writeRun(text.substr(start, i - start));
    start = i + 1;
    if (c == '\r') {
      column_ = 1;
    } else if (c == '\n') {
      lineFeed();
    } else {
      terminal_.bell();
    }
  }
  writeRun(text.substr(start));
}

// No wrap: what does not fit before the right edge is lost, and the column stops one past it.
void Console::writeRun(std::string_view run) {
  if (run.empty() || column_ > size_.width) return;
  std::size_t room = std::size_t(size_.width - column_ + 1);
  std::string_view shown = run.substr(0, std::min(run.size(), room));
  terminal_.write(row_, column_, shown, colour_);
  column_ += int(shown.size());
}

void Console::lineFeed() {
  if (row_ == size_.height) {
    terminal_.scrollUp(colour_);
  } else {
    ++row_;
  }
}

void Console::endLine() {
  column_ = 1;
  lineFeed();
}

// From position 1, whatever the form pointer says, padded to the whole capacity, so that a
// shorter value shown over a longer one leaves no trace of it.
void Console::showField(const TextField& field) {
  std::string_view shown = field.leadingPart();
  std::string_view blanks = kBlanks.substr(0, field.capacity() - shown.size());
  if (holdsLineControl(shown)) {
    writeText(shown);
    writeRun(blanks);
    return;
  }
  // The characters and their blanks as one run: a status line's name is one write.
  if (!shown.empty()) std::memcpy(fieldRun_.data(), shown.data(), shown.size());
  std::memcpy(fieldRun_.data() + shown.size(), blanks.data(), blanks.size());
  writeRun(std::string_view(fieldRun_.data(), field.capacity()));
}

void Console::keyIn(TextField& field) {
  field.setPointers(0, 0);
  std::size_t typed = 0;
  // Set once a character stands in the last column: the echo cannot go further right.
  bool atEdge = column_ > size_.width;
  auto dropLast = [&] {
    if (typed == 0) return;
    --typed;
    if (atEdge && column_ <= size_.width) {
      atEdge = false;
    } else {
      --column_;
    }
    terminal_.write(row_, column_, " ", colour_);
  };
  bool ended = false;
  while (!ended && !operation_.pendingTerminator) {
    if (operation_.cursorSetting) terminal_.showCursor(row_, std::min(column_, size_.width));
    std::optional<Key> key = nextKey();
    if (!key) break;
    KeyKind kind = key->kind;
    if (kind == KeyKind::Character && static_cast<unsigned char>(key->character) < 0x20) {
      kind = KeyKind::Other;
    }
    switch (kind) {
      case KeyKind::Character: {
        if (atEdge || typed == field.capacity()) {
          terminal_.bell();
          break;
        }
        char c = invertCase(key->character);
        field.buffer()[typed++] = c;
        terminal_.write(row_, column_, std::string_view(&c, 1), colour_);
        if (column_ == size_.width) {
          atEdge = true;
        } else {
          ++column_;
        }
        if (operation_.endWhenFull && typed == field.capacity()) ended = true;
        break;
      }
      case KeyKind::Enter:
        ended = true;
        break;
      case KeyKind::CtrlX:
        while (typed > 0) dropLast();
        break;
      case KeyKind::LineFeed:
      case KeyKind::Escape:
      case KeyKind::Tab:
      case KeyKind::Function:
      case KeyKind::Cursor:
        operation_.pendingTerminator = true;
        break;
      case KeyKind::CtrlC:
        operation_.pendingTerminator = true;
        operation_.stopAfter = StopAfter::Interrupt;
        break;
      case KeyKind::Backspace:
      case KeyKind::CtrlS:
      case KeyKind::Other:
        dropLast();
        break;
    }
  }
  if (typed > 0) field.setPointers(1, typed);
  if (operation_.cursorSetting) terminal_.hideCursor();
}

std::optional<Key> Console::nextKey() {
  if (queueCount_ > 0) return popQueue();
  // A break signal during a key-in is taken as the interrupt key would be: the key-in ends and
  // the program stops after its line, so that a stop request of the host is never kept
  // waiting for the whole time limit.
  auto breakKeyIn = [this]() -> std::optional<Key> {
    operation_.pendingTerminator = true;
    if (operation_.stopAfter == StopAfter::Nothing) operation_.stopAfter = StopAfter::Break;
    return std::nullopt;
  };
  auto timedOut = [this]() -> std::optional<Key> {
    operation_.pendingTerminator = true;
    operation_.timedOut = true;
    return std::nullopt;
  };
  terminal_.flush();
  if (waitStopped_ != StopAfter::Nothing) {
    operation_.pendingTerminator = true;
    operation_.stopAfter = waitStopped_;
    return std::nullopt;
  }
  if (terminal_.breakRequested()) return breakKeyIn();
  if (!operation_.timeLimit) {
    for (;;) {
      if (std::optional<Key> key = terminal_.waitKey(std::nullopt)) return key;
      if (terminal_.breakRequested()) return breakKeyIn();
    }
  }
  if (*operation_.timeLimit == Clock::Duration(0)) {
    if (std::optional<Key> key = terminal_.pollKey()) return key;
    return timedOut();
  }
  // The limit counts from the start of this wait; a wake-up that brought no key (a signal
  // that is no break, such as a change of size) goes on waiting only the time left.
  Clock::TimePoint deadline = clock_.now() + *operation_.timeLimit;
  for (;;) {
    Clock::Duration left = deadline - clock_.now();
    if (left <= Clock::Duration(0)) return timedOut();
    if (std::optional<Key> key = terminal_.waitKey(left)) return key;
    if (terminal_.breakRequested()) return breakKeyIn();
  }
}

void Console::checkKeyboard() {
  stopIfAsked();
  if (terminal_.breakRequested()) stop(true);
  if (pauseDue_) {
    pauseDue_ = false;
    pauseUntilCtrlS();
  }
  // Where keys wait in the host (piped in), a key that finds the queue full is left there
  // to be taken later, so a long script of keys is answered key by key.
  while (!(queueFull() && terminal_.keysWaitInHost())) {
    std::optional<Key> key = terminal_.pollKey();
    if (!key) break;
    takeCheckedKey(*key);
  }
  terminal_.flush();
}

void Console::takeCheckedKey(Key key) {
  switch (key.kind) {
    case KeyKind::CtrlC:
      stop(false);
    case KeyKind::CtrlS:
      pauseUntilCtrlS();
      return;
    default:
      break;
  }
  queueKey(key);
}

void Console::queueKey(Key key) {
  if (queueFull()) {
    terminal_.bell();
    return;
  }
  queue_[(queueHead_ + queueCount_) % kTypeAheadCapacity] = key;
  ++queueCount_;
}

Waiter::Outcome Console::waitFor(int fd, short events, Clock::Duration limit) {
  beforeOtherOperation();
  const Clock::TimePoint deadline = clock_.now() + std::max(limit, Clock::Duration(0));
  WatchedDescriptor watched{fd, events};
  for (bool looked = false;; looked = true) {
    if (waitStopped_ == StopAfter::Nothing && terminal_.breakRequested()) {
      waitStopped_ = StopAfter::Break;
    }
    if (waitStopped_ != StopAfter::Nothing) return Outcome::Stopped;
    const Clock::Duration left = deadline - clock_.now();
    if (looked && left <= Clock::Duration(0)) return Outcome::TimedOut;
    watched.keys = !(queueFull() && terminal_.keysWaitInHost());
    watched.ready = false;
    terminal_.flush();
    std::optional<Key> key = terminal_.waitKeyOr(watched, std::max(left, Clock::Duration(0)));
    if (watched.ready) return Outcome::Ready;
    if (!key) continue;
    switch (key->kind) {
      case KeyKind::CtrlC:
        waitStopped_ = StopAfter::Interrupt;
        break;
      case KeyKind::CtrlS:
        pauseDue_ = true;
        break;
      default:
        queueKey(*key);
    }
  }
}

// Keys typed during the pause are dropped; the interrupt key and a break signal still stop
// the program, so that a paused screen never keeps the operator from ending the run.
void Console::pauseUntilCtrlS() {
  putHeldStatusLine();  // the screen stands as it is while paused
  for (;;) {
    terminal_.flush();
    std::optional<Key> key = terminal_.waitKey(std::nullopt);
    if (key) {
      if (key->kind == KeyKind::CtrlS) return;
      if (key->kind == KeyKind::CtrlC) stop(false);
    } else if (terminal_.breakRequested()) {
      stop(true);
    }
  }
}

void Console::pause(int seconds) { pause(std::chrono::seconds(std::max(seconds, 0))); }

void Console::pause(Clock::Duration length) {
  beforeOtherOperation();
  Clock::TimePoint deadline = clock_.now() + std::max(length, Clock::Duration(0));
  for (;;) {
    stopIfAsked();
    if (terminal_.breakRequested()) stop(true);
    Clock::Duration left = deadline - clock_.now();
    if (left <= Clock::Duration(0)) break;
    // Keys that wait in the host cannot be left there while waiting for more: with the queue
    // full, the pause ends early rather than drop them or spin.
    if (queueFull() && terminal_.keysWaitInHost()) break;
    terminal_.flush();
    if (std::optional<Key> key = terminal_.waitKey(left)) takeCheckedKey(*key);
  }
  terminal_.flush();
}

// Whatever the operation wrote reaches the screen before the stop unwinds to main.
void Console::stop(bool withBell) {
  putHeldStatusLine();
  if (withBell) terminal_.bell();
  terminal_.flush();
  throw StopRequest{};
}

Key Console::popQueue() {
  Key key = queue_[queueHead_];
  queueHead_ = (queueHead_ + 1) % kTypeAheadCapacity;
  --queueCount_;
  return key;
}

std::string Console::takeTypeAhead() {
  std::string keys;
  while (queueCount_ > 0) {
    if (std::optional<char> byte = byteOfKey(popQueue())) keys += *byte;
  }
  return keys;
}

}  // namespace dialmate
