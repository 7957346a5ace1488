// The byte rules of text records, apart from any file: how the bytes of a file become one
// record in a field, and how a WRITE list becomes the bytes of one record.
//
// Reading (readRecord): 0x1A is end of file and is not consumed; NUL is dropped; TAB gives
// blanks up to the next multiple of 8 columns; CR LF, a lone LF, and CR at end of file end a
// record; a CR before anything else is an ordinary character. At most `capacity` characters
// are stored; the rest of an over-long record is dropped through its end.
#ifndef DIALMATE_TEXT_RECORD_BYTES_H_
#define DIALMATE_TEXT_RECORD_BYTES_H_

#include <cstddef>

namespace dialmate {

inline constexpr char kEndOfFileByte = 0x1A;
inline constexpr std::size_t kTabStop = 8;

struct RecordRead {
  std::size_t stored = 0;  // characters stored from position 1
  bool endOfFile = false;  // end of file was met while reading the record
};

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

// A Source over bytes in memory.
class MemorySource {
 public:
  MemorySource(const char* data, std::size_t length) : data_(data), length_(length) {}
  int peek() const { return at_ < length_ ? static_cast<unsigned char>(data_[at_]) : -1; }
  void advance() { ++at_; }
  std::size_t consumed() const { return at_; }

 private:
  const char* data_;
  std::size_t length_;
  std::size_t at_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_RECORD_BYTES_H_
