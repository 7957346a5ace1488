#include "text/append_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/forwarding_file_system.h"
#include "tests/support/field_holding.h"
#include "tests/support/text_services.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;

// Where each write of the log started and how much it wrote.
struct Write {
  std::uint64_t start;
  std::string bytes;
};

class RecordingFile : public ForwardingFile {
 public:
  RecordingFile(std::unique_ptr<File> base, std::vector<Write>& writes)
      : ForwardingFile(std::move(base)), writes_(writes) {}
  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    std::uint64_t start = 0;
    base().size(&start);
    writes_.push_back({start, std::string(data, length)});
    return ForwardingFile::append(data, length, endOffset);
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    writes_.push_back({offset, std::string(data, length)});
    return ForwardingFile::writeAt(offset, data, length);
  }

 private:
  std::vector<Write>& writes_;
};

class RecordingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<Write> writes;

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string&) override {
    return std::make_unique<RecordingFile>(std::move(file), writes);
  }
};

std::string linesOf(const std::vector<std::size_t>& lengths) {
  std::string lines;
  char letter = 'a';
  for (std::size_t length : lengths) {
    lines.append(length - 1, letter);
    lines += '\n';
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
  }
  return lines;
}

// A kill stops a write at a page boundary of the file: no write may cross one with a line end
// before the boundary, or a kill could leave a cut line for the next program's line to join.
TEST(AppendLogTest, PiecesEndAtPageBoundariesSoThatAKillCutsBetweenLines) {
  struct Case {
    const char* name;
    std::size_t logSize;
    bool endsInEofByte;
    std::vector<std::size_t> lineLengths;
  };
  const std::vector<std::size_t> billing(300, 97);
  const Case cases[] = {
      {"empty log, billing lines", 0, false, billing},
      {"log in mid page", 1000, false, billing},
      {"log one byte short of a page", 4095, false, billing},
      {"log at a page boundary", 8192, false, billing},
      {"line longer than the room left", 4050, false, {97, 97, 97}},
      {"line longer than a page", 100, false, {50, 9000, 50}},
      {"closing 0x1A written over", 4000, true, billing},
      {"short batch", 10, false, {20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TextServices services;
    const std::string old = std::string(c.logSize, 'o') + (c.endsInEofByte ? "\x1a" : "");
    services.host.putFile("billing.txt", old);
    RecordingFileSystem files(services.host);
    AppendLog log(files, services.trap);
    log.OPEN(fieldHolding(12, "BILLING.TXT"));
    const std::string lines = linesOf(c.lineLengths);
    log.append(lines, log.end());
    log.CLOSE();

    EXPECT_EQ(services.host.contents("billing.txt"), old.substr(0, c.logSize) + lines);
    for (const Write& write : files.writes) {
      const std::uint64_t boundary = (write.start / AppendLog::kPieceSize + 1) *
                                     AppendLog::kPieceSize;
      const std::uint64_t end = write.start + write.bytes.size();
      if (end <= boundary) continue;
      const auto before = static_cast<std::size_t>(boundary - write.start);
      EXPECT_EQ(write.bytes.rfind('\n', before - 1), std::string::npos)
          << "a write from " << write.start << " of " << write.bytes.size()
          << " bytes crosses a page boundary after a line end";
    }
  }
}

}  // namespace
}  // namespace dialmate
