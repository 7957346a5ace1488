// The byte rules of reading text records, apart from any file: how the bytes of a file become
// one record in a field.
#ifndef DIALMATE_TEXT_RECORD_BYTES_H_
#define DIALMATE_TEXT_RECORD_BYTES_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialmate {

inline constexpr char kEndOfFileByte = 0x1A;
inline constexpr std::size_t kTabStop = 8;

// What a 0x1A is to the reader: the end of the file (not consumed), or a byte passed over
// wherever it stands, as though it were not there (the detail log's rule).
enum class EndByte { EndsFile, Dropped };

struct RecordRead {
  std::size_t stored = 0;  // characters stored from position 1
  bool endOfFile = false;  // end of file was met while reading the record
  bool cut = false;        // the record had more characters than the capacity: they were dropped
};

// A windowed source:
//   std::string_view window()  the bytes from the reading position on that are at hand; when
//                              none are, it fetches more (goes to the host) and returns what
//                              came: empty at the end of the data.
//   void advance(std::size_t n)  consumes n bytes of the window.
// The reader asks for a window only where it needs the byte at the reading position, so it
// fetches exactly where a byte-by-byte reader would first look past the bytes at hand: at most
// one byte past a CR and the NULs after it, never past the record's end otherwise.
template <class Source>
concept WindowedSource = requires(Source& source, std::size_t n) {
  { source.window() } -> std::convertible_to<std::string_view>;
  source.advance(n);
};

// A source that gives bytes one at a time: peek() returns the byte at the reading position (0
// to 255) or -1 at the end of the data; advance() consumes it.
template <class Source>
concept ByteSource = requires(Source& source) {
  { source.peek() } -> std::convertible_to<int>;
  source.advance();
};

// A byte source as a windowed one: each window is the one byte that peek() gives.
template <ByteSource Source>
class ByteWindow {
 public:
  explicit ByteWindow(Source& source) : source_(source) {}
  std::string_view window() {
    int c = source_.peek();
    if (c < 0) return {};
    byte_ = static_cast<char>(c);
    return {&byte_, 1};
  }
  void advance(std::size_t n) {
    while (n-- > 0) source_.advance();
  }

 private:
  Source& source_;
  char byte_ = 0;
};

namespace record_bytes {

// The control bytes that the rules look at, one bit per value below 0x20.
inline constexpr std::uint32_t bit(char c) { return std::uint32_t{1} << c; }
inline constexpr std::uint32_t kInField =
    bit('\0') | bit('\t') | bit('\n') | bit('\r') | bit(kEndOfFileByte);
inline constexpr std::uint32_t kInDroppedRest = bit('\n') | bit('\r') | bit(kEndOfFileByte);

inline bool isOneOf(char c, std::uint32_t set) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 && (set >> u & 1) != 0;
}

// The index of the first byte among text[0, limit) that is one of the set, or limit. Bytes up
// to text[size) may be read (limit <= size), so that whole blocks are looked at.
inline std::size_t findControl(const char* text, std::size_t size, std::size_t limit,
                               std::uint32_t set) {
  std::size_t at = 0;
#if defined(__SSE2__)
  // Every byte from 0x20 up (most of a text) is passed over sixteen at a time; the rare other
  // control bytes are looked at one by one.
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  while (at < limit && size - at >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, highestControl), block);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(controls));
    while (mask != 0) {
      std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (found >= limit) return limit;
      if (isOneOf(text[found], set)) return found;
      mask &= mask - 1;
    }
    at += 16;
  }
#endif
  for (; at < limit; ++at) {
    if (isOneOf(text[at], set)) return at;
  }
  return limit;
}

inline void copy(char* out, const char* from, std::size_t length) {
  // A run of one or a few bytes (a source one byte a window) costs no call.
  if (length <= 8) {
    for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
  } else {
    std::memcpy(out, from, length);
  }
}

// The common record, whole in the bytes at hand (not empty): no byte that the rules look at but
// a TAB at its start and the CR LF or LF that ends it, and no more characters than fit the
// field (and one more, which is cut). Such a record is found in one scan, and its characters
// are the blanks of its TAB and the text after it, cut at the capacity.
struct WholeLine {
  std::size_t taken = 0;   // the bytes of the record and its line end; 0: not such a record
  std::size_t blanks = 0;  // the blanks of a leading TAB (kTabStop), or 0
  std::string_view text;   // the characters after them, as far as they fit
  bool cut = false;        // one character more than fit was dropped
};

// Always inlined: it runs once a line, in the loops that read records, where the compiler's own
// choice left it out as soon as a loop grew a little.
[[gnu::always_inline]] inline WholeLine findWholeLine(std::string_view bytes,
                                                     std::size_t capacity) {
  WholeLine line;
  const std::size_t start = bytes[0] == '\t' ? 1 : 0;
  const std::size_t blanks = start * kTabStop;
  if (blanks > capacity) return line;
  const std::size_t room = capacity - blanks;
  const std::size_t rest = bytes.size() - start;
  const std::size_t limit = room + 2 < rest ? room + 2 : rest;
  const std::size_t end = start + findControl(bytes.data() + start, rest, limit, kInField);
  if (end < bytes.size() && bytes[end] == '\n') {
    line.taken = end + 1;
  } else if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n') {
    line.taken = end + 2;
  } else {
    return line;
  }
  const std::size_t length = end - start;
  line.blanks = blanks;
  line.text = bytes.substr(start, length < room ? length : room);
  line.cut = length > room;
  return line;
}

// findWholeLine for a record whose line end stands among the first 32 bytes, as most lines of
// a log do: one look at those bytes for the first control byte. What findWholeLine finds for
// such a record; nothing (taken 0) where findWholeLine must look on (a longer record, another
// control byte before the line end, fewer bytes at hand, or more characters than fit).
[[gnu::always_inline]] inline WholeLine findShortLine(std::string_view bytes,
                                                     std::size_t capacity) {
  WholeLine line;
#if defined(__SSE2__)
  constexpr std::size_t kShort = 32;
  // One byte more than are looked at: a CR among them has the byte after it at hand.
  if (bytes.size() <= kShort) return line;
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  auto controls = [&bytes, highestControl](std::size_t at) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    __m128i found = _mm_cmpeq_epi8(_mm_min_epu8(block, highestControl), block);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
  };
  const std::size_t start = bytes[0] == '\t' ? 1 : 0;
  const std::uint32_t mask =
      (controls(0) | controls(16) << 16) & ~static_cast<std::uint32_t>(start);
  if (mask == 0) return line;
  const auto end = static_cast<std::size_t>(__builtin_ctz(mask));
  const std::size_t blanks = start * kTabStop;
  // Only a field shorter than the longest such line can cut it.
  if (capacity < kShort + kTabStop && blanks + (end - start) > capacity) return line;
  if (bytes[end] == '\r' && bytes[end + 1] == '\n') {
    line.taken = end + 2;
  } else if (bytes[end] == '\n') {
    line.taken = end + 1;
  } else {
    return line;
  }
  line.blanks = blanks;
  line.text = std::string_view(bytes.data() + start, end - start);
#else
  (void)bytes;
  (void)capacity;
#endif
  return line;
}

// Takes such a record into the field with the result that the rules give it; the bytes it
// took, or 0 for any other record.
inline std::size_t takeWholeLine(std::string_view bytes, char* out, std::size_t capacity,
                                 RecordRead* result) {
  const WholeLine line = findWholeLine(bytes, capacity);
  if (line.taken == 0) return 0;
  std::memset(out, ' ', line.blanks);
  copy(out + line.blanks, line.text.data(), line.text.size());
  result->stored = line.blanks + line.text.size();
  result->cut = line.cut;
  return line.taken;
}

}  // namespace record_bytes

// Reads one record from the source into out, by the rules: NUL is dropped; TAB gives blanks up
// to the next multiple of kTabStop columns; CR LF, a lone LF, and CR at end of file end a record;
// a CR before anything else is an ordinary character; 0x1A as kEndByte says. At most `capacity`
// characters are stored; the rest of an over-long record is dropped through its end. Scans for
// the few control bytes that the rules look at and copies the runs between them whole; the
// common record (WholeLine) is taken in one scan and one copy.
template <EndByte kEndByte = EndByte::EndsFile, WindowedSource Source>
RecordRead readRecord(Source& source, char* out, std::size_t capacity) {
  using record_bytes::findControl;
  constexpr bool kEndsFile = kEndByte == EndByte::EndsFile;
  RecordRead result;
  // The first byte from the reading position on that counts: with the rule Dropped, the 0x1As
  // there are passed over.
  auto next = [&source]() {
    std::string_view bytes = source.window();
    if constexpr (!kEndsFile) {
      while (!bytes.empty() && bytes[0] == kEndOfFileByte) {
        source.advance(1);
        bytes = source.window();
      }
    }
    return bytes;
  };
  // Whether the bytes after a CR end the record (a LF, taken) or the file (the end of the data or
  // a 0x1A that ends it, not taken); false for an ordinary byte, which the CR stands before.
  auto endsAfterCarriageReturn = [&source, &result](std::string_view following) {
    if (following.empty() || (kEndsFile && following[0] == kEndOfFileByte)) {
      result.endOfFile = true;
      return true;
    }
    if (following[0] != '\n') return false;
    source.advance(1);
    return true;
  };
  // The window at hand, looked at once: at the end of the data, one look goes to the host.
  if (std::string_view bytes = source.window(); bytes.empty()) {
    result.endOfFile = true;
    return result;
  } else if (std::size_t taken = record_bytes::takeWholeLine(bytes, out, capacity, &result)) {
    source.advance(taken);
    return result;
  }
  // Filling the field.
  while (result.stored < capacity) {
    std::string_view bytes = source.window();
    if (bytes.empty()) {
      result.endOfFile = true;
      return result;
    }
    std::size_t limit = capacity - result.stored;
    if (limit > bytes.size()) limit = bytes.size();
    std::size_t run = findControl(bytes.data(), bytes.size(), limit, record_bytes::kInField);
    record_bytes::copy(out + result.stored, bytes.data(), run);
    result.stored += run;
    source.advance(run);
    if (run == limit) continue;  // the window is used up, or the field is full
    switch (bytes[run]) {
      case kEndOfFileByte:
        if constexpr (kEndsFile) {
          result.endOfFile = true;
          return result;
        }
        source.advance(1);
        break;
      case '\0':
        source.advance(1);
        break;
      case '\n':
        source.advance(1);
        return result;
      case '\t': {
        // The TAB stays until its blanks reach the stop: cut by the capacity, it is read again
        // with the rest of the record.
        std::size_t blanks = kTabStop - result.stored % kTabStop;
        std::size_t put = blanks < capacity - result.stored ? blanks : capacity - result.stored;
        std::memset(out + result.stored, ' ', put);
        result.stored += put;
        if (put == blanks) source.advance(1);
        break;
      }
      default: {  // CR: decided by the first byte after it and the NULs that follow it
        source.advance(1);
        std::string_view following = next();
        while (!following.empty() && following[0] == '\0') {
          source.advance(1);
          following = next();
        }
        if (endsAfterCarriageReturn(following)) return result;
        out[result.stored++] = '\r';
        break;
      }
    }
  }
  // The field is full: the rest of the record is dropped through its end.
  for (;;) {
    std::string_view bytes = source.window();
    if (bytes.empty()) {
      result.endOfFile = true;
      return result;
    }
    std::size_t run =
        findControl(bytes.data(), bytes.size(), bytes.size(), record_bytes::kInDroppedRest);
    source.advance(run);
    if (run > 0) result.cut = true;
    if (run == bytes.size()) continue;
    char c = bytes[run];
    if (c == kEndOfFileByte) {
      if constexpr (kEndsFile) {
        result.endOfFile = true;
        return result;
      }
      source.advance(1);
      continue;
    }
    source.advance(1);
    if (c == '\n') return result;
    // A CR: here the byte right after it decides, NULs included.
    if (endsAfterCarriageReturn(next())) return result;
    result.cut = true;  // a CR inside the record is one of its characters
  }
}

// The same, with the same results, for a source that gives one byte at a time (ByteWindow).
template <EndByte kEndByte = EndByte::EndsFile, ByteSource Source>
  requires(!WindowedSource<Source>)
RecordRead readRecord(Source& source, char* out, std::size_t capacity) {
  ByteWindow<Source> windows(source);
  return readRecord<kEndByte>(windows, out, capacity);
}

// A source over bytes in memory, windowed (the rest of the bytes is one window) and by bytes.
class MemorySource {
 public:
  MemorySource(const char* data, std::size_t length) : data_(data), length_(length) {}
  std::string_view window() const { return {data_ + at_, length_ - at_}; }
  int peek() const { return at_ < length_ ? static_cast<unsigned char>(data_[at_]) : -1; }
  void advance(std::size_t n = 1) { at_ += n; }
  std::size_t consumed() const { return at_; }

 private:
  const char* data_;
  std::size_t length_;
  std::size_t at_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_RECORD_BYTES_H_
