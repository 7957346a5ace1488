// ASCII letters compared without their case, every other byte as it is (from 0x80 up no byte
// is a letter): as DOS compares names, the RADIUS server its keywords, and the C library the
// code set of a locale.
#ifndef DIALMATE_PLATFORM_ASCII_CASE_H_
#define DIALMATE_PLATFORM_ASCII_CASE_H_

#include <cstddef>
#include <string_view>

namespace dialmate {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_ASCII_CASE_H_
