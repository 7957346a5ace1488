// What the fuzz targets share: the check that ends a run on a broken invariant, the field
// invariant, a terminal that shows nothing, and the reading of fuzz input piece by piece.
#ifndef DIALMATE_FUZZ_FUZZ_SUPPORT_H_
#define DIALMATE_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "text/text_field.h"

// Not assert: the targets are built in any configuration, and a broken invariant must end
// the run with the input saved whatever NDEBUG says.
#define FUZZ_CHECK(condition)                                                           \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      __builtin_trap();                                                                 \
    }                                                                                   \
  } while (0)

namespace dialmate::fuzz {

// formPointer <= logicalLength <= capacity, a null field included (form pointer 0).
inline void checkField(const TextField& field) {
  FUZZ_CHECK(field.capacity() >= 1 && field.capacity() <= TextField::kMaxCapacity);
  FUZZ_CHECK(field.logicalLength() <= field.capacity());
  FUZZ_CHECK(field.formPointer() <= field.logicalLength());
  FUZZ_CHECK(field.activePart().size() <= field.capacity());
}

// A field holding text from position 1 (null for an empty text), cut at its capacity.
inline void fill(TextField& field, std::string_view text) {
  if (text.size() > field.capacity()) text = text.substr(0, field.capacity());
  for (std::size_t i = 0; i < field.capacity(); ++i) {
    field.buffer()[i] = i < text.size() ? text[i] : ' ';
  }
  field.setPointers(text.empty() ? 0 : 1, text.size());
}

// Takes the input apart: single bytes and length-prefixed pieces from the front, the rest as
// a whole. Runs out quietly: a byte past the end is 0, a piece past the end is short.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? static_cast<std::uint8_t>(data_[at_++]) : 0; }
  std::string_view piece(std::size_t longest) {
    std::size_t length = byte() % (longest + 1);
    if (length > size_ - at_) length = size_ - at_;
    std::string_view piece(data_ + at_, length);
    at_ += length;
    return piece;
  }
  std::string_view rest() {
    std::string_view rest(data_ + at_, size_ - at_);
    at_ = size_;
    return rest;
  }
  bool empty() const { return at_ == size_; }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A terminal that shows nothing and has no keys waiting: the converters' status lines cost no
// time, and the console's keyboard checks find nothing.
class QuietTerminal : public Terminal {
 public:
  ScreenSize size() override { return {}; }
  void write(int row, int column, std::string_view bytes, Attribute) override {
    FUZZ_CHECK(row >= 1 && row <= 25 && column >= 1);
    FUZZ_CHECK(column - 1 + static_cast<int>(bytes.size()) <= 80);
    for (char c : bytes) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\a');
  }
  void eraseToEndOfLine(int row, int column, Attribute) override {
    FUZZ_CHECK(row >= 1 && row <= 25 && column >= 1 && column <= 80);
  }
  void scrollUp(Attribute) override {}
  void bell() override {}
  void showCursor(int, int) override {}
  void hideCursor() override {}
  void flush() override {}
  std::optional<Key> waitKey(std::optional<Clock::Duration>) override { return std::nullopt; }
  std::optional<Key> pollKey() override { return std::nullopt; }
  bool breakRequested() override { return false; }
  bool keysWaitInHost() const override { return false; }
  void handBack(std::string_view) override {}
  void restore() override {}
};

}  // namespace dialmate::fuzz

#endif  // DIALMATE_FUZZ_FUZZ_SUPPORT_H_
