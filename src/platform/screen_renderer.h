// The screen operations of the terminal made into ECMA-48 control sequences.
//
// Pure: operations in, bytes out, into a ByteSink. The renderer remembers what the terminal
// was last told (cursor position, colour, whether the cursor shows) and leaves out what would
// not change it, so that a status line costs a position, at most one colour and its text.
//
// The sequences:
//   CUP  ESC [ row ; column H       position (also before every scroll)
//   SGR  ESC [ 0 ; fg ; 40 m        colour: fg 30 to 37 normal, 90 to 97 bright; black ground
//   EL   ESC [ K                    erase to the end of the line, in the current colour
//   DECTCEM  ESC [ ? 25 l / h       hide / show the cursor
//   LF   on the bottom row          scrolls the screen up one row (the screen is never cleared)
//   BEL                             the bell
// Bytes of data go through the glyph table (glyphs.h): no control byte of data is sent.
// Writing into the last column leaves the cursor in the terminal's pending-wrap state, so
// the position is then forgotten and the next operation positions anew.
#ifndef DIALMATE_PLATFORM_SCREEN_RENDERER_H_
#define DIALMATE_PLATFORM_SCREEN_RENDERER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace dialmate {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void put(std::string_view bytes) = 0;
};

class ScreenRenderer {
 public:
  // What hands the terminal back in its usual state: colours reset, cursor shown.
  static constexpr std::string_view kHandBackSequence = "\x1b[0m\x1b[?25h";

  // The sink must outlive the renderer. utf8: glyphs in UTF-8, else '?'.
  ScreenRenderer(ByteSink& sink, bool utf8, ScreenSize size = {});

  // The size the operations are clipped to; cells off the screen are not written.
  void setSize(ScreenSize size) { size_ = size; }
  ScreenSize screenSize() const { return size_; }
  // Rows given to the operations are moved down by this many rows of the terminal (up for a
  // negative offset): a smaller screen drawn at the bottom of a taller terminal.
  void setRowOffset(int rows) { rowOffset_ = rows; }

  void write(int row, int column, std::string_view bytes, Attribute attribute);
  void eraseToEndOfLine(int row, int column, Attribute attribute);
  void scrollUp(Attribute attribute);
  void bell();
  void showCursor(int row, int column);
  void hideCursor();

  // Forgets what the terminal was told: the next operations state position, colour and
  // cursor anew (after a change of size, or when another program may have used the screen).
  void forget();
  // Colours reset and cursor shown, unless the terminal is known to be so already.
  void handBack();
  // Blanks the whole terminal (ED 2; what scrolled off the top stays) and forgets.
  void clear();

 private:
  void moveTo(int row, int column);
  void setAttribute(Attribute attribute);
  bool onScreen(int row, int column) const {
    return row >= 1 && row <= size_.height && column >= 1 && column <= size_.width;
  }

  ByteSink& sink_;
  bool utf8_;
  ScreenSize size_;
  int rowOffset_ = 0;
  std::string scratch_;
  // What the terminal is known to hold; 0 / unknown when it is not known.
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool attributeKnown_ = false;
  bool attributeIsReset_ = false;  // SGR 0 in force, as after handBack()
  Attribute attribute_;
  enum class Visibility { Unknown, Shown, Hidden } visibility_ = Visibility::Unknown;
};

// The screen operations gathered on a model of the screen and sent to the renderer as frames:
// a frame sends only the cells that differ from what the terminal was sent last, so a status
// line that replaced itself a thousand times since the last frame costs the characters that
// differ from the one shown, once.
//
// What the terminal holds after a frame is what it would hold had every operation been sent as
// it came: the cells, their colours (a blank shows no foreground, so a blank is a blank), the
// cursor, and the rows that scrolled off the top (a frame is drawn before every scroll, so each
// row leaves the screen as it stood). After a change of size the terminal's cells are unknown:
// only cells written since are sent, as they would have been.
class FramedScreen {
 public:
  // The renderer must outlive the screen; both are of the given size.
  FramedScreen(ScreenRenderer& renderer, ScreenSize size);

  void write(int row, int column, std::string_view bytes, Attribute attribute);
  void eraseToEndOfLine(int row, int column, Attribute attribute);
  // Draws a frame, then scrolls (one row leaves the screen as it stands).
  void scrollUp(Attribute attribute);
  void showCursor(int row, int column);
  void hideCursor();
  // Sends the renderer what changed since the last frame: the cursor hidden first when it is
  // to be hidden, then the cells, then the cursor shown where it is to be shown.
  void draw();
  // The terminal changed its size: every cell is unknown, on the terminal and here.
  void resize(ScreenSize size);
  // The terminal lost what it showed (it was cleared): the next frame draws every cell that the
  // operations made, as they made it.
  void redraw();
  // Whether anything was changed since the last frame.
  bool changed() const { return changed_; }

 private:
  // A cell is its character and a byte for its attribute: the colour, bright, and whether it
  // is known at all (a cell nobody wrote since the size changed is whatever the terminal
  // holds). Rows of plain bytes, so that a status line costs a copy and a fill.
  static constexpr std::uint8_t kBright = 0x08;
  static constexpr std::uint8_t kUnknown = 0x80;
  static std::uint8_t code(Attribute attribute) {
    return static_cast<std::uint8_t>(static_cast<int>(attribute.foreground) |
                                     (attribute.bright ? kBright : 0));
  }
  static Attribute attributeOf(std::uint8_t code) {
    return Attribute{static_cast<Colour>(code & 7), (code & kBright) != 0};
  }
  // A blank shows no foreground.
  static bool same(char wanted, std::uint8_t wantedCode, char shown, std::uint8_t shownCode) {
    if ((wantedCode & kUnknown) != 0) return true;
    if ((shownCode & kUnknown) != 0 || wanted != shown) return false;
    return wanted == ' ' || wantedCode == shownCode;
  }
  bool onScreen(int row, int column) const {
    return row >= 1 && row <= size_.height && column >= 1 && column <= size_.width;
  }
  std::size_t at(int row, int column) const {
    return std::size_t(row - 1) * std::size_t(size_.width) + std::size_t(column - 1);
  }
  void drawRow(int row);

  ScreenRenderer& renderer_;
  ScreenSize size_;
  // What the operations made of the screen, and what the terminal was sent.
  std::vector<char> wanted_;
  std::vector<std::uint8_t> wantedCodes_;
  std::vector<char> shown_;
  std::vector<std::uint8_t> shownCodes_;
  std::vector<bool> rowChanged_;
  bool changed_ = false;
  // The cursor as the operations left it: shown or hidden (unstated until the first show or
  // hide), and where the operations would have moved it.
  enum class Visibility { Unstated, Shown, Hidden } visibility_ = Visibility::Unstated;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  std::string run_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_SCREEN_RENDERER_H_
