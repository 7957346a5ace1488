/*
 * Checks the record reader against hand-written tables, against a reference reader, and checks its
 * two line finders against each other. The tables spell out the expected records for both end-byte
 * rules, with the cut flag and the reading position tested apart. The comparison tests then send
 * the same bytes through the windowed reader, the byte-at-a-time reader and the reference at
 * varying chunk sizes and capacities, and want equal results. Random inputs come from generators
 * with fixed seeds, so a failing row comes back on the next run.
 */
#include "text/record_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/reference/record_reading_reference.h"

namespace dialmate {
namespace {

// Reads records from the bytes until end of file; each record as its stored text, with "+Over"
// on the one that met end of file. A record read at end of file with nothing stored is "".
template <EndByte kEndByte = EndByte::EndsFile>
std::vector<std::string> readAll(const std::string& bytes, std::size_t capacity) {
  std::vector<std::string> records;
  // One source serves all the records: its position carries over from one read to the next, so a
  // reader that consumes a byte too many or too few also spoils the records that follow.
  MemorySource source(bytes.data(), bytes.size());
  // The capacity passed in must not exceed these 256 bytes, since the reader stores up to that
  // many characters and does not know the size of the array.
  char out[256];
  // The bound ends the loop even if the reader never reports end of file; the list then lacks its
  // "+Over" entry, and the comparison fails instead of the test hanging.
  for (int guard = 0; guard < 50; ++guard) {
    RecordRead read = readRecord<kEndByte>(source, out, capacity);
    std::string record(out, read.stored);
    if (read.endOfFile) {
      records.push_back(record + "+Over");
      break;
    }
    records.push_back(record);
  }
  return records;
}

// One row of a table: the bytes are read at the given capacity, and the records list everything
// readAll returns, including the last entry with "+Over".
struct ReadCase {
  const char* name;
  std::string bytes;
  std::size_t capacity;
  std::vector<std::string> records;
};

// In the row where the capacity cuts a TAB, "a" is stored at column 0 and the TAB wants 7 blanks
// to reach column 8, but only 3 fit in a field of 4. The TAB is left unconsumed and goes with the
// dropped rest, so the record is "a" and 3 blanks, and the next read starts at "c". Rows with a
// NUL inside give the length explicitly, because a string built from a plain literal would end at
// the NUL.
TEST(RecordBytesTest, BytesBecomeRecords) {
  const std::string eightBlanks(8, ' ');
  const std::vector<ReadCase> cases = {
      {"short record", "abc\r\n", 5, {"abc", "+Over"}},
      {"over-long record is cut, rest dropped", "abcdefgh\r\nxy\r\n", 5, {"abcde", "xy", "+Over"}},
      {"exactly full record", "abcde\r\nxy\r\n", 5, {"abcde", "xy", "+Over"}},
      {"empty record", "\r\n\r\nx\r\n", 5, {"", "", "x", "+Over"}},
      {"empty file", "", 5, {"+Over"}},
      {"last record without CR LF comes with Over", "ab\r\nxyz", 5, {"ab", "xyz+Over"}},
      {"0x1A ends the file", std::string("ab\r\n\x1A" "cd\r\n"), 5, {"ab", "+Over"}},
      {"0x1A inside a record", std::string("ab\x1A" "cd\r\n"), 5, {"ab+Over"}},
      {"leading TAB fills to column 8", "\tUser\r\n", 20, {eightBlanks + "User", "+Over"}},
      {"TAB after two characters", "ab\tc\r\n", 20, {"ab      c", "+Over"}},
      {"TAB exactly at a stop", "abcdefgh\tx\r\n", 20, {"abcdefgh        x", "+Over"}},
      {"two TABs", "\t\tx\r\n", 20, {std::string(16, ' ') + "x", "+Over"}},
      {"TAB cut by the capacity", "a\tb\r\nc\r\n", 4, {"a   ", "c", "+Over"}},
      {"CR inside a record is a character", "a\rb\r\n", 5, {"a\rb", "+Over"}},
      {"CR CR LF", "a\r\r\nb\r\n", 5, {"a\r", "b", "+Over"}},
      {"CR at end of file ends the record", "ab\r", 5, {"ab+Over"}},
      {"CR before 0x1A ends the record", "ab\r\x1A", 5, {"ab+Over"}},
      {"NUL dropped and not counted", std::string("a\0b\tc\r\n", 7), 20, {"ab      c", "+Over"}},
      {"lone LF ends a record", "ab\ncd\n", 5, {"ab", "cd", "+Over"}},
      {"LF-only file with empty line", "ab\n\ncd", 5, {"ab", "", "cd+Over"}},
      {"lone LF ends the skipped rest", "abcdefg\nxy\r\n", 3, {"abc", "xy", "+Over"}},
      {"CR in the skipped rest", "abcd\rx\r\nyz\r\n", 3, {"abc", "yz", "+Over"}},
      {"over-long last record meets end of file", "abcdefg", 3, {"abc+Over"}},
      {"high bytes and control characters kept", "\x80\xFF\x01\r\n", 5,
       {"\x80\xFF\x01", "+Over"}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(readAll(c.bytes, c.capacity), c.records) << c.name;
  }
}

// A record cut at the capacity says so, so that a setting is never cut without a word; one
// that fits exactly, whatever ends it, is no cut one.
TEST(RecordBytesTest, ACutRecordSaysSo) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool cut;
  } cases[] = {
      {"abcd\r\n", false},  {"abcd\n", false},        {"abcd", false},     {"abcd\x1A", false},
      {"abcd\r", false},    {"ab\r\n", false},        {"abcde\r\n", true}, {"abcdef", true},
      {"abcd\rx\r\n", true}, {"abc\tx\n", true},       {"abcd\0\r\n"s, true},
  };
  // The field holds 4 characters, so "abcd" fits under every line end. In "abc", TAB, "x" only 1
  // of the TAB's 5 blanks fits, which makes the record a cut one. A NUL after a full field also
  // counts as cut: NULs are dropped only while the field is being filled, not looked for in the
  // rest.
  for (const Case& c : cases) {
    MemorySource source(c.bytes.data(), c.bytes.size());
    char out[4];
    EXPECT_EQ(readRecord(source, out, sizeof out).cut, c.cut) << c.bytes;
  }
}

// The detail log's rule: a 0x1A is passed over wherever it stands, as if it were not there.
TEST(RecordBytesTest, ByTheRuleDroppedA0x1AEndsNothing) {
  // In the row with a dropped rest, "abc" fills the field and "d" is dropped. The first 0x1A is
  // passed over, the CR is taken, and the second 0x1A is passed over before the byte after the CR
  // is judged. That byte is the LF, so the record ends there and "x" is the next one.
  const std::vector<ReadCase> cases = {
      {"between records", std::string("ab\r\n\x1A" "cd\r\n"), 5, {"ab", "cd", "+Over"}},
      {"inside a record", std::string("ab\x1A" "cd\r\n"), 5, {"abcd", "+Over"}},
      {"between CR and LF", "ab\r\x1A\x1A\ncd\n", 5, {"ab", "cd", "+Over"}},
      {"between CR and a NUL and LF", std::string("ab\r\x1A\0\x1A\n", 7), 5, {"ab", "+Over"}},
      {"in the dropped rest, and between its CR and LF", "abcd\x1A\r\x1A\nx\n", 3,
       {"abc", "x", "+Over"}},
      {"after a CR at the end", "ab\r\x1A", 5, {"ab+Over"}},
      {"the whole file", "\x1A\x1A", 5, {"+Over"}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(readAll<EndByte::Dropped>(c.bytes, c.capacity), c.records) << c.name;
  }
}

// The first record takes 4 bytes and leaves the position on the 0x1A. Since that byte stays, each
// further read meets it again and gives an empty record at end of file, never reaching "cd".
TEST(RecordBytesTest, EndOfFileByteIsNotConsumed) {
  std::string bytes = "ab\r\n\x1A" "cd";
  MemorySource source(bytes.data(), bytes.size());
  char out[8];
  readRecord(source, out, sizeof out);
  EXPECT_EQ(source.consumed(), 4u);
  for (int i = 0; i < 3; ++i) {
    RecordRead read = readRecord(source, out, sizeof out);
    EXPECT_TRUE(read.endOfFile);
    EXPECT_EQ(read.stored, 0u);
    EXPECT_EQ(source.consumed(), 4u);
  }
}

using reference::ChunkedSource;

template <EndByte kEndByte>
std::string byScans(std::string_view data, std::size_t chunk, std::size_t capacity) {
  return reference::readThrough(data, chunk, capacity,
                                [](ChunkedSource& source, char* out, std::size_t n) {
                                  return readRecord<kEndByte>(source, out, n);
                                });
}
// The wrapper is made anew on each call and refers to the same source, so the reading position has
// to live in the source and not in the wrapper.
template <EndByte kEndByte>
std::string byBytesThroughWindows(std::string_view data, std::size_t chunk, std::size_t capacity) {
  return reference::readThrough(data, chunk, capacity,
                                [](ChunkedSource& source, char* out, std::size_t n) {
                                  reference::PeekOnly bytes(source);
                                  return readRecord<kEndByte>(bytes, out, n);
                                });
}
template <EndByte kEndByte>
std::string byReference(std::string_view data, std::size_t chunk, std::size_t capacity) {
  return reference::readThrough(data, chunk, capacity,
                                [](ChunkedSource& source, char* out, std::size_t n) {
                                  return reference::readByRule<kEndByte>(source, out, n);
                                });
}

// A failed ASSERT leaves only this function, not the test that called it: the second comparison is
// skipped, but the caller's loops go on to the next combination. The message therefore names the
// chunk, the capacity and the data.
template <EndByte kEndByte>
void expectSameAsReference(const std::string& data, std::size_t chunk, std::size_t capacity) {
  const char* rule = kEndByte == EndByte::Dropped ? "0x1A dropped, " : "";
  std::string expected = byReference<kEndByte>(data, chunk, capacity);
  ASSERT_EQ(byScans<kEndByte>(data, chunk, capacity), expected)
      << rule << "chunk " << chunk << " capacity " << capacity << " [" << data << "]";
  ASSERT_EQ(byBytesThroughWindows<kEndByte>(data, chunk, capacity), expected)
      << rule << "chunk " << chunk << " capacity " << capacity << " [" << data << "]";
}

TEST(RecordBytesTest, ScanningReaderLeavesWhatTheByteReaderLeaves) {
  const std::string cases[] = {
      "abc\r\n",
      "abcdefgh\r\nxy\r\n",
      "\r\n\r\nx\r\n",
      "",
      "ab\r\nxyz",
      std::string("ab\r\n\x1A" "cd\r\n"),
      std::string("ab\x1A" "cd\r\n"),
      "\tUser\r\n\t\tx\r\nab\tc\r\nabcdefgh\tx\r\n",
      "a\rb\r\na\r\r\nb\r\nab\r",
      "ab\r\x1A",
      std::string("a\0b\tc\r\n\r\0\0\nx\r\0y\r\0", 17),
      std::string("abcdefghijklmnopqrstuvwxyz\r\0\0\n0123456789abcdefghij\r\0\x1A", 53),
      "ab\ncd\n\n\ncd",
      "abcdefg\nxy\r\nabcd\rx\r\nyz\r\nabcdefg",
      "\x80\xFF\x01\x1f\x7f\x0b\x0c\x1b\r\n",
      std::string(300, 'x') + "\r\n" + std::string(40, '\t') + "\n" + std::string(17, '\r'),
      "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\tl\tm\tn\to\tp\tq\tr\ts\tt\tu\r\n",
  };
  // 16 and 17 lie at and just past the block size of the scan, and 1000 is more than the longest
  // case. Among the capacities, 7, 8 and 9 surround a tab stop, and even 255 is less than the run
  // of 300 characters, so that record is cut at each of them.
  constexpr std::size_t kChunks[] = {1, 2, 3, 5, 16, 17, 64, 1000};
  constexpr std::size_t kCapacities[] = {1, 2, 4, 7, 8, 9, 16, 20, 120, 255};
  for (const std::string& data : cases) {
    for (std::size_t chunk : kChunks) {
      for (std::size_t capacity : kCapacities) {
        expectSameAsReference<EndByte::EndsFile>(data, chunk, capacity);
        expectSameAsReference<EndByte::Dropped>(data, chunk, capacity);
      }
    }
  }
}

// Records of the bytes the rules look at, and of others, in random arrangements, through
// windows of random sizes.
TEST(RecordBytesTest, ScanningReaderEqualsTheByteReaderOnRandomBytes) {
  std::mt19937 random(13);
  // Besides the bytes with a rule of their own, 0x01 is a control byte that the scan must look at
  // and pass over, and 0xFF must not be taken for a control byte where char is signed.
  const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\t', '\0', '\x1A', '\x01', '\xff'};
  for (int row = 0; row < 4000; ++row) {
    std::size_t length = random() % 400;
    // Mostly ordinary bytes, as in a file, so that the scans run over long stretches.
    int ordinary = static_cast<int>(random() % 100);
    std::string data(length, 'a');
    for (char& c : data) {
      // With ordinary at 0 every byte is drawn from the alphabet; with 99 about one in a hundred
      // is.
      if (static_cast<int>(random() % 100) >= ordinary) {
        c = alphabet[random() % std::size(alphabet)];
      }
    }
    std::size_t chunk = 1 + random() % 70;
    std::size_t capacity = 1 + random() % 255;
    expectSameAsReference<EndByte::EndsFile>(data, chunk, capacity);
    expectSameAsReference<EndByte::Dropped>(data, chunk, capacity);
  }
}

// The look at a line's first 32 bytes finds what the whole scan finds, or leaves it to the
// scan: at every position of random bytes, for any capacity; and it finds the common lines.
TEST(RecordBytesTest, TheShortLineLookFindsWhatTheWholeLineScanFinds) {
  // findShortLine gives nothing unless more than 32 bytes are at hand, so the padding is what lets
  // even the one-byte line be found.
  const std::string padding(40, 'x');
  struct Found {
    std::string bytes;
    std::size_t taken;
  };
  // The last row is the longest line the look can find with a lone LF: a TAB, 30 characters and
  // the LF at index 31, the last byte looked at.
  const Found common[] = {
      {"\tUser-Name = \"jsmith\"\n" + padding, 22},
      {"Sun Dec  1 00:05:38 1996\r\n" + padding, 26},
      {"\n" + padding, 1},
      {"\t\r\n" + padding, 3},
      {"\t" + std::string(30, 'a') + "\n" + padding, 32},
  };
  for (const Found& c : common) {
    const record_bytes::WholeLine line = record_bytes::findShortLine(c.bytes, 80);
    EXPECT_EQ(line.taken, c.taken) << c.bytes;
  }
  std::mt19937 random(29);
  const char alphabet[] = {'a', ' ', '\r', '\n', '\t', '\0', '\x1A', '\x01', '\xff'};
  std::size_t found = 0;
  for (int row = 0; row < 2000; ++row) {
    std::string data(32 + random() % 40, 'a');
    for (char& c : data) {
      if (random() % 8 == 0) c = alphabet[random() % std::size(alphabet)];
    }
    // From 1 to 90, so on both sides of 40, the bound below which findShortLine checks whether the
    // characters fit.
    const std::size_t capacity = 1 + random() % 90;
    // Starting at every index also tries beginnings in the middle of a line, on a LF or on a TAB.
    // The view is never empty, which findWholeLine needs because it reads the first byte unasked.
    for (std::size_t at = 0; at < data.size(); ++at) {
      const std::string_view bytes = std::string_view(data).substr(at);
      const record_bytes::WholeLine line = record_bytes::findShortLine(bytes, capacity);
      if (line.taken == 0) continue;
      ++found;
      const record_bytes::WholeLine whole = record_bytes::findWholeLine(bytes, capacity);
      ASSERT_EQ(line.taken, whole.taken) << capacity << " [" << bytes << "]";
      ASSERT_EQ(line.blanks, whole.blanks);
      ASSERT_EQ(line.text, whole.text);
      // findShortLine leaves a line that does not fit to the full scan and never sets cut, so this
      // also shows that the full scan dropped nothing.
      ASSERT_EQ(line.cut, whole.cut);
    }
  }
  // Without this count the loop would pass even if the short look found nothing at all, since such
  // positions are skipped.
  EXPECT_GT(found, 1000u);
}

}  // namespace
}  // namespace dialmate
