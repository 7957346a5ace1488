// The record rules of the text files said another way than the program's reader says them, as
// an oracle for the fuzz targets that read records.
#ifndef DIALMATE_FUZZ_RECORD_MODEL_H_
#define DIALMATE_FUZZ_RECORD_MODEL_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "text/record_bytes.h"  // kEndOfFileByte, kTabStop

namespace dialmate::fuzz {

// What one READ gives: the value and the Over flag.
struct Record {
  std::string value;
  bool over = false;
};

// The record rules said another way, over the bytes from an offset: the data ends at the first
// 0x1A; a record runs to its first LF (consumed) or to the end of the data (Over); its NULs
// are dropped, then a CR that ends it is no character, then each TAB becomes the blanks up to
// the next multiple of 8 columns, and the field keeps the first `capacity` characters.
inline Record readBytes(std::string_view bytes, std::size_t* at, std::size_t capacity) {
  std::string_view data = bytes.substr(0, bytes.find(kEndOfFileByte));
  Record record;
  if (*at >= data.size()) {
    record.over = true;
    return record;
  }
  std::string_view rest = data.substr(*at);
  std::size_t lineFeed = rest.find('\n');
  record.over = lineFeed == std::string_view::npos;
  std::string_view line = rest.substr(0, lineFeed);
  *at += record.over ? rest.size() : lineFeed + 1;
  std::string characters;
  for (char c : line) {
    if (c != '\0') characters += c;
  }
  if (!characters.empty() && characters.back() == '\r') characters.pop_back();
  for (char c : characters) {
    if (record.value.size() == capacity) break;
    if (c == '\t') {
      do {
        record.value += ' ';
      } while (record.value.size() % kTabStop != 0 && record.value.size() < capacity);
    } else {
      record.value += c;
    }
  }
  return record;
}

}  // namespace dialmate::fuzz

#endif  // DIALMATE_FUZZ_RECORD_MODEL_H_
