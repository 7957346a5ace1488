// Bytes from the host's keyboard made into keys.
//
// Pure: the caller feeds the bytes as they arrive, with the time since the bytes before them,
// and takes keys out. A function or cursor key arrives as an escape sequence (CSI "ESC [",
// SS3 "ESC O", or the Linux console's "ESC [ [") and comes out as one key. Escape alone is
// told apart from the start of a sequence by time: a lone ESC, or a sequence cut short, is
// decided once no byte followed it for kSequenceWait, and a gap longer than that inside a
// sequence ends it. A CR is Enter at once; a LF that arrives within kSequenceWait after it is
// part of the same Enter and never comes out.
//
// A byte alone is the key that keyOfByte gives. ESC before a printable byte (Alt with a key) is
// Other; ESC before a whole sequence (Alt with a function or cursor key) is that sequence's
// key. The sequences are listed in key_decoder.cc with the terminals that send them.
#ifndef DIALMATE_PLATFORM_KEY_DECODER_H_
#define DIALMATE_PLATFORM_KEY_DECODER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace dialmate {

// The keys that are one byte, as every terminal sends them (the ASCII controls).
struct SingleByteKey {
  char byte;
  KeyKind kind;
};
inline constexpr SingleByteKey kSingleByteKeys[] = {
    {'\r', KeyKind::Enter},       {'\n', KeyKind::LineFeed}, {'\b', KeyKind::Backspace},
    {'\x7f', KeyKind::Backspace}, {'\x18', KeyKind::CtrlX},  {'\x03', KeyKind::CtrlC},
    {'\x13', KeyKind::CtrlS},     {'\t', KeyKind::Tab},      {'\x1b', KeyKind::Escape},
};

// The key that a byte is alone: its entry of kSingleByteKeys; else Other below 0x20, and a
// Character from 0x20 up.
Key keyOfByte(char byte);
// The byte that sends the key, the first of kSingleByteKeys for its kind (0x08 for Backspace),
// or the Character's own; none for a key of no single byte (function, cursor, other keys).
std::optional<char> byteOfKey(const Key& key);

class KeyDecoder {
 public:
  // How long the rest of an escape sequence may take to arrive.
  static constexpr Clock::Duration kSequenceWait{50};
  // A sequence longer than this is no key of any terminal: it comes out as Other.
  static constexpr std::size_t kLongestSequence = 32;

  // Bytes that arrived `sincePrevious` after the bytes fed before them.
  void feed(std::string_view bytes, Clock::Duration sincePrevious);

  // The next whole key, or nothing when no bytes are held or the bytes held may still become
  // a longer key. `quiet` is the time since the last feed; once it reaches kSequenceWait the
  // held bytes are decided (a lone ESC is Escape, a cut sequence Other).
  std::optional<Key> next(Clock::Duration quiet);

  // Whether bytes are held; after next() gave nothing, they wait for the rest of a sequence.
  bool empty() const { return head_ == bytes_.size(); }

 private:
  struct Parse {
    bool whole = false;  // false: the bytes ran out before the sequence ended
    std::size_t length = 0;
    Key key;
  };
  Parse parseAt(std::size_t start, bool allowMeta) const;
  Parse cutAt(std::size_t start, std::size_t end) const;
  Clock::Duration arrivalOf(std::size_t index) const { return arrivals_[index]; }

  std::string bytes_;
  std::vector<Clock::Duration> arrivals_;  // per byte, on the decoder's own time line
  std::size_t head_ = 0;                   // first byte not yet taken
  Clock::Duration now_{0};
  bool afterEnter_ = false;  // the byte taken last was the CR of an Enter
  Clock::Duration enterArrival_{0};
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_KEY_DECODER_H_
