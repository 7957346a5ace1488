// The reading of text records as the program first made it: byte by byte, a peek at the byte
// and a step past it, as text/record_bytes.h states the rules. Kept for the tests and fuzz
// targets only, as the reference that the program's scanning reader must equal in everything it
// leaves: the characters stored, the end of file met, the bytes consumed, and the places where
// it goes to the host for more bytes.
#ifndef DIALMATE_TESTS_REFERENCE_RECORD_READING_REFERENCE_H_
#define DIALMATE_TESTS_REFERENCE_RECORD_READING_REFERENCE_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/record_bytes.h"

namespace dialmate::reference {

// Source gives bytes one at a time: peek() returns the byte at the reading position (0 to
// 255) or -1 at end of the data; advance() consumes it. The reader looks at most one byte
// past a CR and the NULs after it.
template <class Source>
RecordRead readRecord(Source& source, char* out, std::size_t capacity) {
  RecordRead result;
  std::size_t column = 0;
  auto ends = [](int c) { return c < 0 || c == kEndOfFileByte; };
  // Filling the field.
  while (result.stored < capacity) {
    int c = source.peek();
    if (ends(c)) {
      result.endOfFile = true;
      return result;
    }
    if (c == 0) {
      source.advance();
      continue;
    }
    if (c == '\n') {
      source.advance();
      return result;
    }
    if (c == '\r') {
      source.advance();
      // NULs are no characters: what follows the CR is the first byte after them.
      int next = source.peek();
      while (next == 0) {
        source.advance();
        next = source.peek();
      }
      if (next == '\n') {
        source.advance();
        return result;
      }
      if (ends(next)) {
        result.endOfFile = true;
        return result;
      }
      out[result.stored++] = '\r';
      ++column;
      continue;
    }
    if (c == '\t') {
      out[result.stored++] = ' ';
      ++column;
      // The TAB stays until its blanks reach the stop.
      if (column % kTabStop == 0) source.advance();
      continue;
    }
    out[result.stored++] = char(c);
    ++column;
    source.advance();
  }
  // The field is full: the rest of the record is dropped through its end.
  while (true) {
    int c = source.peek();
    if (ends(c)) {
      result.endOfFile = true;
      return result;
    }
    source.advance();
    if (c == '\n') return result;
    if (c == '\r') {
      int next = source.peek();
      if (next == '\n') {
        source.advance();
        return result;
      }
      if (ends(next)) {
        result.endOfFile = true;
        return result;
      }
    }
  }
}

// Bytes handed out in windows of a fixed size, as a file through a read buffer: a window ends
// at the chunk's end, and a look past it fetches the next chunk from the reading position (a
// look at the end of the data fetches too, and finds nothing). Every fetch is noted with its
// position. Windowed and by bytes, so that both readers can be run over it.
class ChunkedSource {
 public:
  ChunkedSource(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  std::string_view window() {
    if (at_ < start_ || at_ >= start_ + length_) fetch();
    return data_.substr(at_, start_ + length_ - at_);
  }
  int peek() {
    std::string_view bytes = window();
    return bytes.empty() ? -1 : static_cast<unsigned char>(bytes[0]);
  }
  void advance(std::size_t n = 1) { at_ += n; }
  std::size_t consumed() const { return at_; }
  const std::vector<std::size_t>& fetches() const { return fetches_; }

 private:
  void fetch() {
    fetches_.push_back(at_);
    start_ = at_;
    length_ = at_ < data_.size() ? std::min(chunk_, data_.size() - at_) : 0;
  }
  std::string_view data_;
  std::size_t chunk_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
  std::vector<std::size_t> fetches_;
};

// The same bytes by bytes only, as the detail log reader gives them.
class PeekOnly {
 public:
  explicit PeekOnly(ChunkedSource& source) : source_(source) {}
  int peek() { return source_.peek(); }
  void advance() { source_.advance(); }

 private:
  ChunkedSource& source_;
};

// The same bytes with every 0x1A passed over, as the detail log reader first gave them to the
// byte-by-byte reader: the reference for the rule EndByte::Dropped.
class WithoutEndBytes {
 public:
  explicit WithoutEndBytes(ChunkedSource& source) : source_(source) {}
  int peek() {
    for (;;) {
      int c = source_.peek();
      if (c != kEndOfFileByte) return c;
      source_.advance();
    }
  }
  void advance() { source_.advance(); }

 private:
  ChunkedSource& source_;
};

// The reference reading by either rule.
template <EndByte kEndByte>
RecordRead readByRule(ChunkedSource& source, char* out, std::size_t capacity) {
  if constexpr (kEndByte == EndByte::Dropped) {
    WithoutEndBytes bytes(source);
    return readRecord(bytes, out, capacity);
  } else {
    return readRecord(source, out, capacity);
  }
}

// Every record of the bytes, read until end of file, as one text: each record's characters,
// whether it met end of file, the bytes consumed after it; then every fetch.
template <class Read>
inline std::string readThrough(std::string_view data, std::size_t chunk, std::size_t capacity,
                        Read read) {
  ChunkedSource source(data, chunk);
  std::string text;
  char out[256];
  for (std::size_t guard = 0; guard <= data.size() + 1; ++guard) {
    std::memset(out, '#', sizeof out);
    RecordRead got = read(source, out, capacity);
    text += "[" + std::string(out, got.stored) + "]" + (got.endOfFile ? "+Over" : "") + "@" +
            std::to_string(source.consumed()) + " ";
    // Nothing beyond the characters stored is touched.
    if (got.stored < sizeof out) text += out[got.stored] == '#' ? "" : "(written past) ";
    if (got.endOfFile) break;
  }
  text += "fetches";
  for (std::size_t at : source.fetches()) text += " " + std::to_string(at);
  return text;
}

}  // namespace dialmate::reference

#endif  // DIALMATE_TESTS_REFERENCE_RECORD_READING_REFERENCE_H_
