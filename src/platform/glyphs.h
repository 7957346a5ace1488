// How a byte of data looks on the screen.
//
// A PC text screen shows every byte as one glyph of code page 437, control bytes included.
// Here bytes from 0x20 to 0x7E stand for themselves; every other byte becomes its code page
// 437 glyph in UTF-8 where the host's locale is UTF-8, and '?' elsewhere. Either way it takes
// one column, and no byte of data ever reaches the host terminal as a control byte: user
// names in the detail log come from dial-in callers and must not drive the operator's
// terminal.
#ifndef DIALMATE_PLATFORM_GLYPHS_H_
#define DIALMATE_PLATFORM_GLYPHS_H_

#include <string>
#include <string_view>

namespace dialmate {

// The bytes to send for one byte of data: the byte itself (0x20 to 0x7E), its glyph in UTF-8
// (utf8 true) or "?". The view points into static storage.
std::string_view glyphFor(unsigned char byte, bool utf8);

// Appends the glyphs of every byte of data.
void appendGlyphs(std::string& out, std::string_view data, bool utf8);

// Whether the locale named by the host's environment is UTF-8: the first one set of LC_ALL,
// LC_CTYPE and LANG (null or empty counts as not set) names a UTF-8 code set. Nothing set
// means the "C" locale, which is not UTF-8.
bool localeIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);
// The same for this process's environment.
bool hostLocaleIsUtf8();

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_GLYPHS_H_
