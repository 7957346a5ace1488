// The text terminal under the console: a screen of cells and a keyboard.
//
// The console decides everything (output position, colour, scrolling, refusals); the
// terminal only carries it out. Rows and columns count from 1. Output may be held back
// until flush(), which the console calls at the end of each DISPLAY and KEYIN and before
// every wait for a key, so that one operation reaches the host in as few writes as possible.
#ifndef DIALMATE_PLATFORM_TERMINAL_H_
#define DIALMATE_PLATFORM_TERMINAL_H_

#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace dialmate {

enum class Colour { Black, Blue, Green, Cyan, Red, Magenta, Yellow, White };

// Foreground and intensity; the background is always black.
struct Attribute {
  Colour foreground = Colour::White;
  bool bright = false;
  bool operator==(const Attribute&) const = default;
};

// How much a line of the log matters, as the journal's priorities count: an error of a file, a
// warning (records skipped, a reload that failed), a notice (no detail log this cycle), and
// information (the rest).
enum class Severity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// How often a screen is drawn at most while the program works (about 30 frames a second): a
// change that a frame would show sooner is lost to the eye.
inline constexpr Clock::Duration kFrameInterval{30};

struct ScreenSize {
  int width = 80;
  int height = 25;
  bool operator==(const ScreenSize&) const = default;
};

// One key as the key-in sees it: a single byte from 0x20 up, or one of the named keys. The
// bytes that are keys alone are listed once, in kSingleByteKeys (key_decoder.h).
enum class KeyKind {
  Character,   // `character` holds the byte (0x20 and up, 0x7F excluded)
  Enter,       // a LF right after its CR is part of the same key
  LineFeed,    // Ctrl-J alone
  Backspace,
  CtrlX,
  CtrlC,
  CtrlS,
  Escape,
  Tab,
  Function,    // F1 to F10, alone or with Shift, Ctrl or Alt
  Cursor,      // arrows, Home, End, Page Up, Page Down, Insert, Delete
  Other,       // any other control byte or sequence
};

struct Key {
  KeyKind kind = KeyKind::Other;
  char character = 0;
  bool operator==(const Key&) const = default;
};

// A descriptor of the host that a wait for a key watches too (the database's socket, a
// command's output).
struct WatchedDescriptor {
  int fd = -1;       // negative: none
  short events = 0;  // poll's POLLIN, POLLOUT
  bool keys = true;  // false: keys stay in the host meanwhile
  bool ready = false;  // set by the wait: the descriptor is ready, has an error or hung up
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The size of the screen that the console draws on. A host terminal of another size fits
  // the program's 80 x 25 screen into its own (posix_terminal.h); other terminals may report
  // any size, and a change of it.
  virtual ScreenSize size() = 0;

  // Writes bytes from the given cell to the right, one column each, in the attribute. The
  // console never passes CR, LF or BEL here and never writes past the last column. Bytes below
  // 0x20 and from 0x7F up are shown by the terminal as one harmless glyph each.
  virtual void write(int row, int column, std::string_view bytes, Attribute attribute) = 0;
  // Blanks from the column to the end of the row in the attribute.
  virtual void eraseToEndOfLine(int row, int column, Attribute attribute) = 0;
  // Scrolls the whole screen up one row; the new bottom row is blank in the attribute.
  virtual void scrollUp(Attribute attribute) = 0;
  virtual void bell() = 0;
  virtual void showCursor(int row, int column) = 0;
  virtual void hideCursor() = 0;
  // Sends everything held back.
  virtual void flush() = 0;

  // Waits at most `limit` for a key (no limit: without end), without using the processor.
  // Returns nothing when the limit ran out or when a break signal arrived meanwhile (the
  // caller then asks breakRequested and measures the time left on its clock).
  virtual std::optional<Key> waitKey(std::optional<Clock::Duration> limit) = 0;
  // The same wait, which also ends, with nothing and watched.ready set, once the watched
  // descriptor is ready. A terminal that watches no descriptor of the host (in memory) has a
  // descriptor ready at once, and waits as waitKey does without one.
  virtual std::optional<Key> waitKeyOr(WatchedDescriptor& watched,
                                       std::optional<Clock::Duration> limit) {
    if (watched.fd < 0) return waitKey(limit);
    watched.ready = true;
    return std::nullopt;
  }
  // A key that has arrived and can be taken without waiting, if any.
  virtual std::optional<Key> pollKey() = 0;
  // Whether a break signal of the host (SIGINT, SIGTERM, SIGHUP, SIGQUIT) arrived since the
  // last call; asking clears it.
  virtual bool breakRequested() = 0;
  // True where keys that the type-ahead queue has no room for stay waiting in the host (keys
  // piped in); false at a keyboard, where such a key is dropped with the bell.
  virtual bool keysWaitInHost() const = 0;
  // Hands keys back to the host's keyboard input at the stop, where the host allows it.
  virtual void handBack(std::string_view keys) = 0;
  // Puts the host's modes back as they were before the run. Safe to call more than once.
  virtual void restore() = 0;

  // Where the screen becomes a log (plain_terminal.h): the severity of the lines that the
  // operations write from now on, and a line of the log's own, after what the screen sent so
  // far, which no screen shows (a cycle's summary, the host's reason for a route). A screen
  // ignores both.
  virtual void setSeverity(Severity) {}
  virtual void logLine(Severity, std::string_view) {}

  // A status line: the row blanked from the column, then the bytes written there, as
  // eraseToEndOfLine and write would do. A terminal on which that change could not be seen now
  // may hold it instead (true), and must then carry it out, or the next held one of the same
  // row and column in its place, before any other operation of its own: what it shows and
  // sends at every moment is the same as had each line been written as it came. False: the
  // caller makes the change with the operations.
  virtual bool holdStatusLine(int /*row*/, int /*column*/, std::string_view /*bytes*/,
                              Attribute /*attribute*/) {
    return false;
  }
  // Whether what is written reaches the eye only at the terminal's frames (a screen drawn
  // kFrameInterval apart at most, a log that sends a status line at most once in seconds): then
  // the console may keep back the status lines that come faster than a frame, and gives each
  // terminal operation only after the last one it kept (console.h). False: each line is given
  // as it comes. The same for the terminal's whole life.
  virtual bool drawsInFrames() const { return false; }
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TERMINAL_H_
