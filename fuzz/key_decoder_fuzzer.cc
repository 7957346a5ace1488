// The key decoder: bytes from the keyboard in pieces, with any gaps between them, taken out
// as keys at any moments.
//
// Every key takes at least one byte, so there are never more keys than bytes; once the bytes
// have been quiet for the sequence wait every byte held is decided; a character key is a
// printable byte and a named key carries none. Without an ESC each byte is the key that the
// host makes of it alone, but for the LF of a CR LF, which is part of the Enter.
//
// Input: pieces of [gap in milliseconds, quiet time at the next calls in milliseconds,
// times fed, length, bytes].
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/key_decoder.h"
#include "platform/testing/memory_terminal.h"

namespace dialmate {
namespace {

using Duration = Clock::Duration;

void checkKey(const Key& key) {
  if (key.kind == KeyKind::Character) {
    auto byte = static_cast<unsigned char>(key.character);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  } else {
    FUZZ_CHECK(key.character == 0);
  }
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  KeyDecoder decoder;
  std::string fed;
  std::vector<Duration> gaps;  // per byte fed: the gap before its piece, 0 inside it
  std::vector<Key> keys;
  auto take = [&](Duration quiet) {
    while (true) {
      FUZZ_CHECK(keys.size() <= fed.size());
      std::optional<Key> key = decoder.next(quiet);
      if (!key) break;
      checkKey(*key);
      keys.push_back(*key);
    }
    if (quiet >= KeyDecoder::kSequenceWait) FUZZ_CHECK(decoder.empty());
  };

  Duration sinceLastByte{0};
  while (!input.empty()) {
    Duration gap{input.byte()};
    Duration quiet{input.byte()};
    // Repeated pieces hold the decoder's bytes long enough for it to drop what it has taken.
    int times = input.byte() % 64 + 1;
    std::string_view piece = input.piece(15);
    for (int time = 0; time < times; ++time) {
      decoder.feed(piece, gap);
      sinceLastByte += gap;
      for (char c : piece) {
        (void)c;
        gaps.push_back(sinceLastByte);
        sinceLastByte = Duration{0};
      }
      fed += piece;
      if (time + 1 == times || (time & 7) == 7) take(quiet);
    }
  }
  take(KeyDecoder::kSequenceWait);
  FUZZ_CHECK(keys.size() <= fed.size());

  if (fed.find('\x1B') != std::string::npos) return 0;
  // Without an ESC: one key per byte, the LF of a CR LF within the wait left out.
  std::size_t next = 0;
  for (std::size_t i = 0; i < fed.size(); ++i) {
    if (fed[i] == '\n' && i > 0 && fed[i - 1] == '\r' && gaps[i] <= KeyDecoder::kSequenceWait) {
      continue;
    }
    FUZZ_CHECK(next < keys.size());
    FUZZ_CHECK(keys[next] == keyOfByte(fed[i]));
    ++next;
  }
  FUZZ_CHECK(next == keys.size());
  return 0;
}
