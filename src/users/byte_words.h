// Looks at the bytes of a short text eight at a time, for the checks made of every entry that
// most texts pass at once: whether a password holds a byte to escape, whether an address holds
// a letter to upper-case.
//
// A test is given a word of eight of the text's bytes and tells whether any of them is one it
// looks for; it may say so of a word that holds none (the caller then looks byte by byte),
// never the other way round. The words hold only the text's own bytes: the last word of a
// text of eight or more overlaps the one before, a text of four to seven is two overlapping
// halves, and a shorter one fills the word with its first byte.
#ifndef DIALMATE_USERS_BYTE_WORDS_H_
#define DIALMATE_USERS_BYTE_WORDS_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace dialmate::byte_words {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = kEachByte * 0x80;

// Any byte of the word equal to c.
inline bool holds(std::uint64_t word, char c) {
  std::uint64_t differ = word ^ (kEachByte * static_cast<std::uint8_t>(c));
  return ((differ - kEachByte) & ~differ & kHighBits) != 0;
}
// Any byte of the word from 0x61 up (every lower-case letter among them); may say so of a word
// whose byte from 0x80 up carried into the next.
inline bool fromLowerCase(std::uint64_t word) {
  return ((word + kEachByte * 0x1F) | word) & kHighBits;
}

template <class Test>
bool anyWord(std::string_view text, Test test) {
  const std::size_t n = text.size();
  auto word = [&text](std::size_t at) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, 8);
    return bytes;
  };
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (test(word(at))) return true;
    }
    return test(word(n - 8));
  }
  if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text.data(), 4);
    std::memcpy(&last, text.data() + n - 4, 4);
    return test(std::uint64_t{first} | std::uint64_t{last} << 32);
  }
  if (n == 0) return false;
  // One, two or three bytes: the first fills the word, the others stand in its second and third.
  std::uint64_t bytes = kEachByte * static_cast<std::uint8_t>(text[0]);
  for (std::size_t i = 1; i < n; ++i) {
    bytes = (bytes & ~(std::uint64_t{0xFF} << (8 * i))) |
            std::uint64_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  }
  return test(bytes);
}

}  // namespace dialmate::byte_words

#endif  // DIALMATE_USERS_BYTE_WORDS_H_
