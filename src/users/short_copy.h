// Copies of a few bytes for the conversion's hot paths, where a call of memcpy would cost more
// than the bytes: the fields of a user record hold a few characters each.
#ifndef DIALMATE_USERS_SHORT_COPY_H_
#define DIALMATE_USERS_SHORT_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dialmate {

// Exactly length bytes from one buffer to another that it does not overlap: up to 32 in two
// overlapping moves of a word or two, more by memcpy.
inline void copyShort(char* out, const char* from, std::size_t length) {
  auto move = [&](std::size_t at, auto word) {
    std::memcpy(&word, from + at, sizeof word);
    std::memcpy(out + at, &word, sizeof word);
  };
  struct Pair {
    std::uint64_t first, second;
  };
  if (length > 32) {
    std::memcpy(out, from, length);
  } else if (length >= 16) {
    move(0, Pair{});
    move(length - 16, Pair{});
  } else if (length >= 8) {
    move(0, std::uint64_t{});
    move(length - 8, std::uint64_t{});
  } else if (length >= 4) {
    move(0, std::uint32_t{});
    move(length - 4, std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
  }
}

}  // namespace dialmate

#endif  // DIALMATE_USERS_SHORT_COPY_H_
