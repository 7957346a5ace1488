/*
 * Turns bytes into what the screen shows through two tables, one with a UTF-8 sequence for each of
 * the 256 byte values and one with a single plain character for each. Both are built on first use
 * and only read afterwards, so a lookup is an index and the returned views stay valid after the
 * call. The locale half decides which table a caller should ask for: it picks the first
 * environment value that is set and looks at its code set alone.
 */
#include "platform/glyphs.h"

#include <array>
#include <cstdlib>
#include <string>

#include "platform/ascii_case.h"

namespace dialmate {
namespace {

// Code page 437: the code points of bytes 0x00 to 0x1F, then of 0x7F to 0xFF. NUL shows as a
// blank, as on a PC screen.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr std::array<char32_t, 129> kHighGlyphs = {
    0x2302,  // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Every byte's UTF-8 form, built once: at most three bytes, since every glyph lies in the
// basic multilingual plane.
struct Utf8Table {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<unsigned char, 256> lengths{};

  // Byte 0x9E takes kHighGlyphs[0x9E - 0x7F], entry 31, which is 0x20A7. That is above 0x7FF, so
  // it is stored as the three bytes E2 82 A7, with length 3.
  Utf8Table() {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      char32_t code = byte < 0x20    ? kLowGlyphs[byte]
                      : byte < 0x7F ? static_cast<char32_t>(byte)
                                    : kHighGlyphs[byte - 0x7F];
      auto& out = bytes[byte];
      if (code < 0x80) {
        out[0] = static_cast<char>(code);
        lengths[byte] = 1;
      } else if (code < 0x800) {
        // Two bytes hold 11 bits, five in the first and six in the second: 0x00C7, the glyph of
        // byte 0x80, becomes C3 87.
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        lengths[byte] = 2;
      } else {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        lengths[byte] = 3;
      }
    }
  }
};

const Utf8Table& utf8Table() {
  // A local static is constructed once, at the first call, even when several threads arrive
  // together.
  static const Utf8Table table;
  return table;
}

struct PlainTable {
  std::array<char, 256> bytes{};
  PlainTable() {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      bytes[byte] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
  }
};

const PlainTable& plainTable() {
  static const PlainTable table;
  return table;
}

bool namesUtf8(const char* name) {
  // "en_US.UTF-8", "C.utf8", "de_DE.UTF-8@euro": the code set follows the dot.
  std::string_view text(name);
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  // For "de_DE.UTF-8@euro" the dot is at 5 and the '@' at 11, so 5 characters are taken: "UTF-8".
  // Without an '@', find gives npos and substr cuts the huge count down to the end of the text.
  std::string_view codeSet = text.substr(dot + 1, text.find('@', dot) - dot - 1);
  std::string bare;
  for (char c : codeSet) {
    if (c != '-' && c != '_') bare += c;
  }
  return equalIgnoringCase(bare, "utf8");
}

}  // namespace

std::string_view glyphFor(unsigned char byte, bool utf8) {
  // The view must point into the table: one made from the parameter would dangle on return.
  if (!utf8) return std::string_view(&plainTable().bytes[byte], 1);
  const Utf8Table& table = utf8Table();
  return std::string_view(table.bytes[byte].data(), table.lengths[byte]);
}

void appendGlyphs(std::string& out, std::string_view data, bool utf8) {
  for (char c : data) out += glyphFor(static_cast<unsigned char>(c), utf8);
}

bool localeIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* name : {lcAll, lcCtype, lang}) {
    // The first name set decides even when its answer is no: "C" in lcAll gives false whatever
    // lang says.
    if (name != nullptr && *name != '\0') return namesUtf8(name);
  }
  return false;
}

bool hostLocaleIsUtf8() {
  return localeIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace dialmate
