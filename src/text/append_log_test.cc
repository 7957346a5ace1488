#include "text/append_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/forwarding_file_system.h"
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

// A range whose writeback was begun.
struct Writeback {
  std::uint64_t offset;
  std::uint64_t length;
};

class RecordingFile : public ForwardingFile {
 public:
  RecordingFile(std::unique_ptr<File> base, std::vector<Write>& writes,
                std::vector<Writeback>& writebacks)
      : ForwardingFile(std::move(base)), writes_(writes), writebacks_(writebacks) {}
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
  int startWriteback(std::uint64_t offset, std::uint64_t length) override {
    writebacks_.push_back({offset, length});
    return ForwardingFile::startWriteback(offset, length);
  }

 private:
  std::vector<Write>& writes_;
  std::vector<Writeback>& writebacks_;
};

class RecordingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<Write> writes;
  std::vector<Writeback> writebacks;

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string&) override {
    return std::make_unique<RecordingFile>(std::move(file), writes, writebacks);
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

// The lines of an append go out in one write (a write a page at a time costs a call and a
// page's allocation each), at the end or over the closing 0x1A.
TEST(AppendLogTest, AnAppendIsOneWriteAtTheEnd) {
  struct Case {
    const char* name;
    std::size_t logSize;
    bool endsInEofByte;
    std::vector<std::size_t> lineLengths;
  };
  const std::vector<std::size_t> billing(3000, 97);
  const Case cases[] = {
      {"empty log, billing lines", 0, false, billing},
      {"log in mid page", 1000, false, billing},
      {"closing 0x1A written over", 4000, true, billing},
      {"line longer than a page", 100, false, {50, 9000, 50}},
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
    ASSERT_EQ(files.writes.size(), 1u);
    EXPECT_EQ(files.writes[0].start, c.logSize);
  }
}

// The disk is given the lines appended a step at a time, so that a batch's sync finds little
// left: the ranges follow each other from the first line appended (never the log's old bytes)
// up to the last step, over appends of any size and another program's lines in between.
TEST(AppendLogTest, WritebackOfTheLinesAppendedIsBegunStepByStep) {
  testing_support::TextServices services;
  const std::string old(5000, 'o');
  services.host.putFile("billing.txt", old);
  RecordingFileSystem files(services.host);
  AppendLog log(files, services.trap);
  log.OPEN(fieldHolding(12, "BILLING.TXT"));
  std::unique_ptr<File> other;
  ASSERT_EQ(services.host.openExisting("billing.txt", &other), 0);
  const std::string lines = linesOf(std::vector<std::size_t>(10000, 97));
  const std::string otherLine = "another program's line\r\n";
  std::string expected = old;
  for (int round = 0; round < 4; ++round) {
    log.append(lines, log.end());
    ASSERT_EQ(other->append(otherLine.data(), otherLine.size(), nullptr), 0);
    expected += lines + otherLine;
  }
  log.sync();
  log.CLOSE();

  EXPECT_EQ(services.host.contents("billing.txt"), expected);
  ASSERT_FALSE(files.writebacks.empty());
  std::uint64_t next = old.size();
  for (const Writeback& range : files.writebacks) {
    EXPECT_EQ(range.offset, next);
    EXPECT_GE(range.length, AppendLog::kWritebackStep);
    EXPECT_LT(range.length, AppendLog::kWritebackStep + lines.size() + otherLine.size());
    next = range.offset + range.length;
  }
  EXPECT_LT(expected.size() - next, AppendLog::kWritebackStep + lines.size());
}

}  // namespace
}  // namespace dialmate
