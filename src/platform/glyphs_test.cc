/*
 * Checks the glyph lookup in both modes and the choice of locale. Chosen bytes are compared with
 * their expected glyphs, then all 256 are run through to show that none yields a control
 * character, and a table of environment values covers precedence and spelling.
 */
#include "platform/glyphs.h"

#include <string>

#include <gtest/gtest.h>

namespace dialmate {
namespace {

TEST(GlyphsTest, CodePage437InUtf8) {
  struct GlyphCase {
    unsigned char byte;
    const char* utf8;
  };
  // The rows include both sides of each change of source: 0x1F and 0x20, then 0x7E and 0x7F, and
  // the last byte, 0xFF.
  const GlyphCase kCases[] = {
      {0x00, " "},       {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
      {0x0D, "\u266A"},  {0x1A, "\u2192"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"},
      {0x20, " "},       {'A', "A"},       {0x7E, "~"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"},  {0x9B, "\u00A2"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"},
      {0xC4, "\u2500"},  {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE3, "\u03C0"},
      {0xF9, "\u2219"},  {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const GlyphCase& row : kCases) {
    EXPECT_EQ(glyphFor(row.byte, true), row.utf8) << "byte " << int{row.byte};
  }
}

TEST(GlyphsTest, EveryByteIsOneHarmlessGlyph) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    std::string_view plain = glyphFor(static_cast<unsigned char>(byte), false);
    ASSERT_EQ(plain.size(), 1u) << byte;
    bool printable = byte >= 0x20 && byte < 0x7F;
    EXPECT_EQ(plain[0], printable ? static_cast<char>(byte) : '?') << byte;

    // In UTF-8 no glyph holds a control byte (C0, DEL or a C1 control in its UTF-8 form).
    std::string_view utf8 = glyphFor(static_cast<unsigned char>(byte), true);
    // An empty view would pass the loop below without a single check.
    ASSERT_FALSE(utf8.empty()) << byte;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << byte;
      // U+0080 to U+009F are encoded as C2 80 to C2 9F. Byte 0xFF gives C2 A0, the lowest pair
      // allowed here.
      if (c == 0xC2 && i + 1 < utf8.size()) {
        EXPECT_GE(static_cast<unsigned char>(utf8[i + 1]), 0xA0) << "C1 control for " << byte;
      }
    }
  }
}

TEST(GlyphsTest, LocaleFromTheEnvironment) {
  struct LocaleCase {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const LocaleCase kCases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, "POSIX", false},
      {"C", nullptr, "en_US.UTF-8", false},          // LC_ALL wins
      {"", "en_GB.utf8", "C", true},                 // empty counts as not set
      {nullptr, "C", "en_US.UTF-8", false},          // LC_CTYPE before LANG
  };
  for (const LocaleCase& row : kCases) {
    // A null name is printed as "-", since a null char pointer must not be streamed.
    EXPECT_EQ(localeIsUtf8(row.lcAll, row.lcCtype, row.lang), row.utf8)
        << (row.lcAll ? row.lcAll : "-") << " " << (row.lcCtype ? row.lcCtype : "-") << " "
        << (row.lang ? row.lang : "-");
  }
}

}  // namespace
}  // namespace dialmate
