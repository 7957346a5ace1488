/*
 * Checks the reader against logs held in memory. A table of short logs fixes which records come
 * out and the offset after each; a second test appends between reads, restarts at a given offset
 * and makes the reads fail. The last test parses the same bytes twice, through DetailLogInput and
 * through the reference parser over a plain DetailLogReader, and wants equal results after each
 * entry. MemoryLog supplies the open work file, to which a reader is attached before it reads.
 */
#include "accounting/detail_log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "accounting/accounting_pass.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "tests/reference/accounting_entry_reference.h"
#include "text/io_trap.h"

namespace dialmate {
namespace {

// A detail log in memory, read as the pass reads its work file; another program may append
// to it between reads, and its reads may be made to fail.
struct MemoryLog {
  explicit MemoryLog(const std::string& bytes) {
    memory.putFile("/detail", bytes);
    work.placeBeside("/detail", "", ".progress");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(work.open(), WorkFile::Opening::Opened);
  }
  // The file is put again with its old bytes first, so offsets a reader already holds still point
  // at the same records.
  void append(const std::string& bytes) { memory.putFile("/detail", memory.contents("/detail") + bytes); }

  // The order of these members matters: faults refers to memory, and work to faults and trap, so
  // each must be built after what it uses.
  MemoryFileSystem memory;
  FaultFileSystem faults{memory};
  IoTrap trap;
  WorkFile work{faults, trap};
};

struct Taken {
  std::string value;  // "<null>" for a null field
  std::uint64_t offsetAfter;
};

// Reads until the first result that is not a Record and leaves that result in *last, so the caller
// can tell End from Failed. Values are copied out because the one field is overwritten by each
// read.
std::vector<Taken> readAll(DetailLogReader& reader, TextField& record,
                           DetailLogReader::Result* last) {
  std::vector<Taken> taken;
  int code = 0;
  while ((*last = reader.read(record, &code)) == DetailLogReader::Result::Record) {
    taken.push_back({record.isNull() ? "<null>" : std::string(record.activePart()), reader.offset()});
  }
  return taken;
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<Taken> taken;
};

TEST(DetailLogReaderTest, TakesCompleteRecordsAndKnowsWhereEachEnds) {
  // Offsets count the bytes in the file, not the characters kept. "\tUser\n" becomes 8 blanks and
  // "Us" in a field of 10, yet the offset after it is 6. In "e\x1A" "f\r\x1A\n" the dropped bytes
  // leave "ef" and a CR LF, and the record ends at 3 + 4 + 6 = 13.
  const std::vector<ReaderCase> cases = {
      {"CR LF and LF alone", "ab\r\ncd\n\n", {{"ab", 4}, {"cd", 7}, {"<null>", 8}}},
      {"TAB to the next multiple of 8, then cut at 10", "\tUser\n", {{"        Us", 6}}},
      {"NUL dropped, CR inside kept", std::string("a\0b\rc\n", 6), {{std::string("ab\rc"), 6}}},
      {"a raw 0x1A is dropped, the records after it read", "ab\n\x1A" "cd\n" "e\x1A" "f\r\x1A\n",
       {{"ab", 3}, {"cd", 7}, {"ef", 13}}},
      {"a 0x1A at the end waits with the record it cuts", "ab\ncd\x1A", {{"ab", 3}}},
      {"a last record without its end waits", "ab\ncd", {{"ab", 3}}},
      {"a CR at the very end waits for its LF", "ab\ncd\r", {{"ab", 3}}},
      {"an over-long record keeps its first 10", "0123456789abc\nx\n", {{"0123456789", 14}, {"x", 16}}},
      {"an over-long record without its end waits", "0123456789abc", {}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLog log(c.bytes);
    DetailLogReader reader;
    reader.attach(log.work, 0);
    TextField record(10);
    DetailLogReader::Result last;
    std::vector<Taken> taken = readAll(reader, record, &last);
    EXPECT_EQ(last, DetailLogReader::Result::End);
    // Stops here on a different count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(taken.size(), c.taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].value, c.taken[i].value);
      EXPECT_EQ(taken[i].offsetAfter, c.taken[i].offsetAfter);
    }
  }
}

TEST(DetailLogReaderTest, ReadsWhatWasAppendedSinceAndStartsWhereItIsTold) {
  MemoryLog log("one\ntw");
  DetailLogReader reader;
  reader.attach(log.work, 0);
  TextField record(80);
  DetailLogReader::Result last;
  EXPECT_EQ(readAll(reader, record, &last).size(), 1u);
  // The first pass stopped at offset 4, before the unfinished "tw". The appended "o\n" completes
  // it, so the same reader goes on with "two" without being attached again.
  log.append("o\nthree\n");
  std::vector<Taken> more = readAll(reader, record, &last);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0].value, "two");
  EXPECT_EQ(more[1].offsetAfter, log.memory.contents("/detail").size());

  reader.attach(log.work, 4);
  EXPECT_EQ(readAll(reader, record, &last).front().value, "two");

  // Tried again as every read is (text/byte_reader.h), and reported when every try fails.
  log.work.open();
  log.faults.failAlways(FaultCall::ReadAt, EIO);
  reader.attach(log.work, 0);
  int code = 0;
  EXPECT_EQ(reader.read(record, &code), DetailLogReader::Result::Failed);
  EXPECT_EQ(code, EIO);
  EXPECT_EQ(reader.offset(), 0u);
}

// Entries read with the records of the common form taken as their characters, and read with
// every record read into the field as before: after each entry both leave the same outcome,
// entry, condition flags, offset and ticks.
void expectSameEntries(const std::string& bytes) {
  // Each way of reading gets its own log, because readers of one work file share its buffer and
  // the bytes kept at hand by one would not survive reads by the other.
  MemoryLog fast(bytes);
  MemoryLog slow(bytes);
  DetailLogInput input;
  input.reader.attach(fast.work, 0);
  DetailLogReader reader;
  reader.attach(slow.work, 0);
  reference::AccountingEntryParser parser;
  TextField record(AccountingEntryParser::kRecordCapacity);
  AccountingEntry entry;
  AccountingEntry expectedEntry;
  std::uint64_t ticks = 0;
  for (int entries = 0;; ++entries) {
    int code = 0;
    flags = {};
    EntryResult expected =
        reference::nextAccountingEntry(reader, parser, record, expectedEntry, &ticks, &code);
    // Described before the flags are cleared again: both parsers write the same global flags, so
    // the second run would wipe out what the first one left.
    const std::string wanted = reference::describeTake({}, true, expectedEntry);
    flags = {};
    EntryResult result = nextAccountingEntry(input, entry, nullptr, &code);
    ASSERT_EQ(result, expected) << "entry " << entries;
    ASSERT_EQ(reference::describeTake({}, true, entry), wanted) << "entry " << entries;
    ASSERT_EQ(input.reader.offset(), reader.offset()) << "entry " << entries;
    ASSERT_EQ(input.ticks, ticks) << "entry " << entries;
    // Complete and NoLine let the loop go on to the next entry; any other result ends it, after it
    // too has been compared.
    if (result != EntryResult::Complete && result != EntryResult::NoLine) break;
  }
}

// Builds one whole entry with the given line end. Only the last digit of n is used, so the time
// keeps its width: n = 3 gives 14:03:21.
std::string record(int n, const char* end) {
  std::string text = "Tue Dec  3 14:0" + std::to_string(n % 10) + ":21 1996" + end;
  for (const char* line : {"\tAcct-Session-Id = \"00000012\"", "\tUser-Name = \"jsmith\"",
                           "\tNAS-Port = 5", "\tAcct-Status-Type = Start",
                           "\tFramed-Address = 192.168.1.105", "\tAcct-Delay-Time = 0"}) {
    text += line;
    text += end;
  }
  // The second line end in a row makes an empty record after the attributes.
  return text + end;
}

TEST(DetailLogReaderTest, RecordsTakenAsCharactersGiveTheEntriesOfRecordsReadIntoTheField) {
  // In the last log a TAB fills 8 columns before 71, 72 and 73 characters, so its lines come to
  // 79, 80 and 81 columns.
  const std::vector<std::string> logs = {
      record(1, "\r\n") + record(2, "\n"),
      // Lines that are not of the common form, each among the others.
      "Tue Dec  3 14:03:21 1996\n        User-Name = \"blanks\"\n\t\tAcct-Status-Type = Stop\n"
      "\tAcct-Status-Type = Stop\r\0\n\tUser-Name\0 = x\n\tFramed-Address = 1.2.3.4\x1A\n\n",
      "x\n\t\n\t\n\t\n\n" + record(3, "\r\n") + "\tUser-Name = \"" + std::string(90, 'n') + "\"\n",
      std::string("\tUser-Name = \"a\"\r\n\r\n\0\n") + record(4, "\n") + "Wed\r",
      "\t" + std::string(71, 'x') + "\n\t" + std::string(72, 'y') + "\n\t" + std::string(73, 'z') + "\n",
  };
  for (const std::string& log : logs) {
    SCOPED_TRACE(log);
    // A failed ASSERT inside returns only from that call, so the remaining logs are still
    // compared.
    expectSameEntries(log);
  }
  // Long enough that records stand across the reader's windows, of every shape above.
  std::mt19937 random(13);
  std::string longLog;
  while (longLog.size() < 3 * ByteReader::kBufferSize) {
    // About one piece in four is an odd log from the list, the rest regular entries; the fixed
    // seed makes the same long log on every run.
    longLog += random() % 4 == 0 ? logs[random() % logs.size()] : record(random() % 10, "\r\n");
  }
  expectSameEntries(longLog);
}

}  // namespace
}  // namespace dialmate
