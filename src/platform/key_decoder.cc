#include "platform/key_decoder.h"

namespace dialmate {
namespace {

constexpr char kEsc = 0x1B;

constexpr Key named(KeyKind kind) { return Key{kind, 0}; }

// The key of "ESC [ params final".
//   A B C D          arrows (every terminal; "1;5A" and the like with modifiers, xterm)
//   H F              Home, End (xterm)
//   a b c d          Shift with an arrow (rxvt)
//   P Q R S          F1 to F4 with modifiers, "1;2P" (xterm)
//   n~ (also n^ n$ n@, rxvt's Ctrl, Shift and Ctrl-Shift forms):
//     1 7 Home, 4 8 End (1 4 Linux console and vt220, 7 8 rxvt), 2 Insert, 3 Delete,
//     5 Page Up, 6 Page Down;
//     11 to 15 F1 to F5 (rxvt, vt220), 17 to 21 F6 to F10 (every terminal);
//     23 to 26, 28, 29, 31 to 34: Shift with F1 to F10 on the Linux console and rxvt (xterm
//     sends 23 and 24 for F11 and F12, which thus also end a key-in).
// Anything else (Shift-Tab "Z", the keypad's centre "E" or "G") is Other.
Key controlSequenceKey(std::string_view parameters, char final) {
  switch (final) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
    case 'a': case 'b': case 'c': case 'd':
      return named(KeyKind::Cursor);
    case 'P': case 'Q': case 'R': case 'S':
      return named(KeyKind::Function);
    case '~': case '^': case '$': case '@': {
      int number = 0;
      for (char c : parameters) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > 99) return named(KeyKind::Other);
      }
      if (number >= 1 && number <= 8) return named(KeyKind::Cursor);
      if ((number >= 11 && number <= 15) || (number >= 17 && number <= 21) ||
          (number >= 23 && number <= 26) || number == 28 || number == 29 ||
          (number >= 31 && number <= 34)) {
        return named(KeyKind::Function);
      }
      return named(KeyKind::Other);
    }
    default:
      return named(KeyKind::Other);
  }
}

// The key of "ESC O final" (xterm and vt100 in application cursor mode; "ESC O 2 P" with
// modifiers from older xterms).
//   A B C D arrows, H F Home and End, a b c d Ctrl with an arrow (rxvt), P Q R S F1 to F4,
//   M the keypad's Enter. Anything else (the keypad in application mode) is Other.
Key singleShiftKey(char final) {
  switch (final) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
    case 'a': case 'b': case 'c': case 'd':
      return named(KeyKind::Cursor);
    case 'P': case 'Q': case 'R': case 'S':
      return named(KeyKind::Function);
    case 'M':
      return named(KeyKind::Enter);
    default:
      return named(KeyKind::Other);
  }
}

// rxvt ends its Shift forms with '$', which ECMA-48 counts among the intermediate bytes; no
// keyboard sends an intermediate '$', so here it ends a sequence.
bool isParameterByte(char c) { return c >= 0x20 && c <= 0x3F && c != '$'; }
bool isFinalByte(char c) { return (c >= 0x40 && c <= 0x7E) || c == '$'; }

}  // namespace

Key keyOfByte(char byte) {
  for (const SingleByteKey& entry : kSingleByteKeys) {
    if (entry.byte == byte) return named(entry.kind);
  }
  if (static_cast<unsigned char>(byte) < 0x20) return named(KeyKind::Other);
  return Key{KeyKind::Character, byte};
}

std::optional<char> byteOfKey(const Key& key) {
  if (key.kind == KeyKind::Character) return key.character;
  for (const SingleByteKey& entry : kSingleByteKeys) {
    if (entry.kind == key.kind) return entry.byte;
  }
  return std::nullopt;
}

void KeyDecoder::feed(std::string_view bytes, Clock::Duration sincePrevious) {
  if (head_ == bytes_.size()) {
    bytes_.clear();
    arrivals_.clear();
    head_ = 0;
  } else if (head_ > 4096 && head_ * 2 > bytes_.size()) {
    bytes_.erase(0, head_);
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  now_ += sincePrevious;
  bytes_.append(bytes);
  arrivals_.insert(arrivals_.end(), bytes.size(), now_);
}

// The bytes [start, end) of a sequence that ended early: ESC alone (or before another ESC) is
// Escape and the rest is decoded anew; anything longer is one Other.
KeyDecoder::Parse KeyDecoder::cutAt(std::size_t start, std::size_t end) const {
  if (end - start == 1 || bytes_[start + 1] == kEsc) {
    return Parse{true, 1, named(KeyKind::Escape)};
  }
  return Parse{true, end - start, named(KeyKind::Other)};
}

KeyDecoder::Parse KeyDecoder::parseAt(std::size_t start, bool allowMeta) const {
  if (bytes_[start] != kEsc) return Parse{true, 1, keyOfByte(bytes_[start])};

  // The sequence may use the bytes up to the first gap longer than the wait.
  std::size_t end = start + 1;
  while (end < bytes_.size() && arrivalOf(end) - arrivalOf(end - 1) <= kSequenceWait) ++end;
  const bool cut = end < bytes_.size();
  auto ranOut = [&](std::size_t at) {
    return cut ? cutAt(start, at) : Parse{false, at - start, {}};
  };

  std::size_t at = start + 1;
  if (at == end) return ranOut(at);
  char introducer = bytes_[at++];

  if (introducer == kEsc) {
    // Alt with a function or cursor key (xterm with metaSendsEscape, rxvt).
    if (!allowMeta) return Parse{true, 1, named(KeyKind::Escape)};
    Parse inner = parseAt(start + 1, false);
    if (!inner.whole) return cut ? cutAt(start, end) : Parse{false, 0, {}};
    if (inner.length > 1) return Parse{true, inner.length + 1, inner.key};
    return Parse{true, 1, named(KeyKind::Escape)};
  }

  if (introducer == '[') {
    if (at == end) return ranOut(at);
    if (bytes_[at] == '[') {
      // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
      ++at;
      if (at == end) return ranOut(at);
      char final = bytes_[at++];
      Key key = final >= 'A' && final <= 'E' ? named(KeyKind::Function) : named(KeyKind::Other);
      return Parse{true, at - start, key};
    }
    std::size_t parametersStart = at;
    while (at < end && isParameterByte(bytes_[at])) {
      ++at;
      if (at - start >= kLongestSequence) return Parse{true, at - start, named(KeyKind::Other)};
    }
    if (at == end) return ranOut(at);
    if (!isFinalByte(bytes_[at])) {
      // A control byte inside the sequence: the sequence so far is Other, the byte a key of
      // its own.
      return Parse{true, at - start, named(KeyKind::Other)};
    }
    std::string_view parameters(bytes_.data() + parametersStart, at - parametersStart);
    char final = bytes_[at++];
    return Parse{true, at - start, controlSequenceKey(parameters, final)};
  }

  if (introducer == 'O') {
    while (at < end && bytes_[at] >= '0' && bytes_[at] <= ';') ++at;
    if (at == end) return ranOut(at);
    if (!isFinalByte(bytes_[at])) return Parse{true, at - start, named(KeyKind::Other)};
    char final = bytes_[at++];
    return Parse{true, at - start, singleShiftKey(final)};
  }

  if (introducer >= 0x20 && introducer <= 0x7E) {
    // Alt with a printable key: no printable character reaches the key-in.
    return Parse{true, 2, named(KeyKind::Other)};
  }
  // ESC before a control byte: Escape, and the byte is a key of its own.
  return Parse{true, 1, named(KeyKind::Escape)};
}

std::optional<Key> KeyDecoder::next(Clock::Duration quiet) {
  if (afterEnter_ && !empty()) {
    afterEnter_ = false;
    if (bytes_[head_] == '\n' && arrivalOf(head_) - enterArrival_ <= kSequenceWait) ++head_;
  }
  if (empty()) return std::nullopt;

  Parse parse = parseAt(head_, true);
  if (!parse.whole) {
    if (quiet < kSequenceWait) return std::nullopt;
    parse = cutAt(head_, bytes_.size());
  }
  if (parse.key.kind == KeyKind::Enter && parse.length == 1) {
    afterEnter_ = true;
    enterArrival_ = arrivalOf(head_);
  }
  head_ += parse.length;
  return parse.key;
}

}  // namespace dialmate
