// The accounting conversion: a RADIUS detail log of any bytes, read record by record into
// accounting entries and their billing lines, and then taken by the accounting pass itself.
//
// The program's parser and billing line leave what the field operations and the WRITE list
// that they replaced leave (tests/reference/). Every entry keeps its members' pointers in
// order and a two-character port; every billing line starts with "[B] ", has its fixed
// columns, holds no line end of its own and ends with CR LF; the reading takes each record
// once and ends. The pass, run until it has settled,
// leaves in the billing log exactly those lines, each once, in record order, after what the
// log held before; also when the server's write that was under way when the pass took the
// detail log lands after the pass, and the server has started a new detail log meanwhile.
//
// Input: a byte choosing the terminal designation, the billing log's first contents (and
// those, when they are any bytes) and a damage done to the progress record after the first
// pass, then
// the bytes of the detail log, and after a 0xFF 0xFE 0xFD mark the bytes that the server's
// write under way adds to it after the first pass, and after another mark the new detail log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/accounting_entry.h"
#include "accounting/accounting_pass.h"
#include "accounting/billing_line.h"
#include "accounting/detail_log_reader.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/record_model.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_file_system.h"
#include "tests/reference/accounting_entry_reference.h"
#include "tests/support/accounting_cycle.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_bytes.h"
#include "text/record_file.h"
#include "text/work_file.h"

namespace dialmate {
namespace {

void checkEntry(const AccountingEntry& entry) {
  for (const TextField* member : {&entry.month, &entry.day, &entry.time, &entry.userName,
                                  &entry.status, &entry.framedAddress, &entry.port}) {
    fuzz::checkField(*member);
  }
  FUZZ_CHECK(entry.port.formPointer() == 1 && entry.port.logicalLength() == 2);
}

void checkBillingLine(std::string_view line, const AccountingEntry& entry) {
  FUZZ_CHECK(line.size() >= 33);
  FUZZ_CHECK(line.substr(0, 4) == "[B] ");
  FUZZ_CHECK(line.substr(line.size() - 2) == "\r\n");
  std::string_view body = line.substr(0, line.size() - 2);
  FUZZ_CHECK(body.find_first_of(std::string_view("\n\0\x1A", 3)) == std::string_view::npos);
  FUZZ_CHECK(body.find("\r\n") == std::string_view::npos);
  // The full-width columns, then the two-character port.
  FUZZ_CHECK(line[7] == ' ' && line[10] == ' ' && line.substr(19, 2) == " [");
  FUZZ_CHECK(line.substr(25, 6) == "-ANS] ");
  FUZZ_CHECK(line.substr(23, 2) == entry.port.activePart());
  constexpr std::string_view kConnected = " Connected (PPP) (Assigned IP adr ";
  constexpr std::string_view kDisconnected = " Disconnected (hangup)";
  std::string_view rest = body.substr(31);
  FUZZ_CHECK(rest.substr(0, entry.userName.activePart().size()) == entry.userName.activePart());
  rest.remove_prefix(entry.userName.activePart().size());
  if (rest == kDisconnected) return;
  FUZZ_CHECK(rest.substr(0, kConnected.size()) == kConnected);
  rest.remove_prefix(kConnected.size());
  FUZZ_CHECK(rest.size() == entry.framedAddress.activePart().size() + 1);
  FUZZ_CHECK(rest.back() == ')');
}

constexpr std::string_view kMark = "\xFF\xFE\xFD";

std::string_view cutAtMark(std::string_view* text) {
  std::size_t mark = text->find(kMark);
  std::string_view before = text->substr(0, mark);
  *text = mark == std::string_view::npos ? std::string_view() : text->substr(mark + kMark.size());
  return before;
}

// The detail log's parse said another way, over the records as the record rules give them:
// the parts of a record taken by their positions in it. A member's text, or nothing when the
// record ran out before it.
struct ModelEntry {
  std::string month, day, time, userName, status, framedAddress, port;
};

std::string part(std::string_view record, std::size_t from, std::size_t capacity) {
  if (record.size() < from) return {};
  return std::string(record.substr(from - 1, capacity));
}

// MATCH of a line start: the record, when there is one, agrees with it over the shorter length.
bool starts(std::string_view record, std::string_view prefix) {
  std::size_t n = std::min(record.size(), prefix.size());
  return !record.empty() && record.substr(0, n) == prefix.substr(0, n);
}

void finish(std::string value, ModelEntry& entry) {
  value.resize(15, ' ');
  // The port: the three characters after the last "." among the first 14.
  std::size_t dot = value.substr(0, 14).rfind('.');
  if (dot == std::string::npos) {
    entry.port = "00";
  } else {
    std::string octet = value.substr(dot + 1, 3);
    auto blank = [&](std::size_t i) { return i >= octet.size() || octet[i] == ' '; };
    if (blank(0)) {
      entry.port = "00";
    } else if (blank(1)) {
      entry.port = std::string("0") + octet[0];
    } else if (blank(2)) {
      entry.port = octet.substr(0, 2);
    } else {
      entry.port = octet.substr(1, 2);
    }
  }
  // The address up to its first blank; a first blank stays.
  std::size_t blank = value.find(' ');
  if (blank == 0) blank = 1;
  entry.framedAddress = value.substr(0, blank);
}

std::vector<ModelEntry> modelEntries(std::string detail) {
  // A raw 0x1A ends no detail log: it is dropped as a NUL is.
  std::replace(detail.begin(), detail.end(), kEndOfFileByte, '\0');
  constexpr std::string_view kUser = "        User-Name = ";
  constexpr std::string_view kStatus = "        Acct-Status-Type = ";
  constexpr std::string_view kAddress = "        Framed-Address = ";
  constexpr std::string_view kIpAddress = "        Framed-IP-Address = ";
  std::vector<ModelEntry> entries;
  ModelEntry entry;
  enum { Date, User, Status, Address } seeking = Date;
  std::size_t at = 0;
  while (true) {
    fuzz::Record record = fuzz::readBytes(detail, &at, AccountingEntryParser::kRecordCapacity);
    if (record.over) return entries;  // an unfinished record, or none: nothing more
    std::string_view r = record.value;
    switch (seeking) {
      case Date:
        if (r.empty() || r[0] == ' ') break;
        entry.month = part(r, 5, 3);
        entry.day = part(r, 9, 2);
        entry.time = part(r, 12, 8);
        seeking = User;
        break;
      case User:
        if (r.empty()) {
          seeking = Date;
        } else if (starts(r, kUser)) {
          entry.userName = part(r, 21, 30);
          if (!entry.userName.empty()) entry.userName[0] = '[';
          for (char& c : entry.userName) {
            if (c == '"') c = ']';
          }
          seeking = Status;
        }
        break;
      case Status:
        if (r.empty()) {
          seeking = Date;
        } else if (starts(r, kStatus)) {
          entry.status = part(r, 28, 5);
          seeking = Address;
        }
        break;
      case Address:
        if (r.empty()) {
          entry.framedAddress.clear();
          entry.port = "00";
        } else if (starts(r, kAddress)) {
          finish(part(r, 26, 15), entry);
        } else if (starts(r, kIpAddress)) {
          finish(part(r, 29, 15), entry);
        } else {
          break;
        }
        entries.push_back(entry);
        seeking = Date;
        break;
    }
  }
}

void checkAgainstModel(const AccountingEntry& entry, const ModelEntry& model) {
  FUZZ_CHECK(entry.month.activePart() == model.month);
  FUZZ_CHECK(entry.day.activePart() == model.day);
  FUZZ_CHECK(entry.time.activePart() == model.time);
  FUZZ_CHECK(entry.userName.activePart() == model.userName);
  FUZZ_CHECK(entry.status.activePart() == model.status);
  FUZZ_CHECK(entry.framedAddress.activePart() == model.framedAddress);
  FUZZ_CHECK(entry.port.activePart() == model.port);
}

// Every record of the log through the program's parser and through the field operations that
// it replaced (tests/reference/): after each record both leave the same outcome, state,
// members and condition flags, and each complete entry's line is the bytes of its WRITE list.
// Entries read with the records of the common form taken as their characters are those read
// with every record read into the field, with the same flags, offsets and ticks.
void compareWithReference(WorkFile& log, const TextField& terminalDesignation) {
  DetailLogReader reader;
  reader.attach(log, 0);
  TextField record(AccountingEntryParser::kRecordCapacity);
  AccountingEntryParser parser;
  reference::AccountingEntryParser expectedParser;
  AccountingEntry entry;
  AccountingEntry expectedEntry;
  BillingLine line;
  BillingLine expectedLine;
  int hostCode = 0;
  // Entries read with records taken as their characters, and with each read into the field.
  DetailLogInput passing;
  passing.reader.attach(log, 0);
  DetailLogReader byRecords;
  byRecords.attach(log, 0);
  reference::AccountingEntryParser referenceParser;
  std::uint64_t ticks = 0;
  for (;;) {
    flags = {};
    EntryResult wanted = reference::nextAccountingEntry(byRecords, referenceParser, record,
                                                        expectedEntry, &ticks, &hostCode);
    const std::string expected = reference::describeTake({}, true, expectedEntry);
    flags = {};
    EntryResult got = nextAccountingEntry(passing, entry, nullptr, &hostCode);
    FUZZ_CHECK(got == wanted);
    FUZZ_CHECK(reference::describeTake({}, true, entry) == expected);
    FUZZ_CHECK(passing.reader.offset() == byRecords.offset());
    FUZZ_CHECK(passing.ticks == ticks);
    // A record that gives no line is told where it begins, to be kept aside.
    if (got == EntryResult::NoLine) {
      FUZZ_CHECK(passing.recordStart < passing.reader.offset());
      FUZZ_CHECK(!passing.lacking.empty());
      continue;
    }
    if (got != EntryResult::Complete) break;
  }
  entry = AccountingEntry();
  expectedEntry = AccountingEntry();
  // Record by record, the parser against the field operations.
  while (reader.read(record, &hostCode) == DetailLogReader::Result::Record) {
    flags = {};
    auto expected = expectedParser.take(record, expectedEntry);
    const std::string wanted =
        reference::describeTake(expected, expectedParser.betweenRecords(), expectedEntry);
    flags = {};
    auto outcome = parser.take(record, entry);
    FUZZ_CHECK(reference::describeTake(outcome, parser.betweenRecords(), entry) == wanted);
    if (outcome != AccountingEntryParser::Outcome::EntryComplete) continue;
    reference::formatBillingLine(expectedEntry, terminalDesignation, expectedLine);
    const std::string expectedFlags = reference::describeFlags();
    formatBillingLine(entry, terminalDesignation, line);
    FUZZ_CHECK(line.view() == expectedLine.view());
    FUZZ_CHECK(reference::describeFlags() == expectedFlags);
  }
}

// The lines of every entry the log holds, read as the pass reads it, each entry as the parse
// said another way gives it.
std::string billingLines(const std::string& detail, const TextField& terminalDesignation,
                         Console& console) {
  MemoryFileSystem files;
  files.putFile("/DETAIL", detail);
  const std::size_t logSize = detail.size();
  IoTrap trap;
  WorkFile log(files, trap);
  log.placeBeside("/DETAIL", "", ".progress");
  FUZZ_CHECK(log.open() == WorkFile::Opening::Opened);
  compareWithReference(log, terminalDesignation);
  DetailLogInput input;
  input.reader.attach(log, 0);
  AccountingEntry entry;
  BillingLine line;
  std::string lines;
  const std::vector<ModelEntry> expected = modelEntries(detail);
  std::size_t entries = 0;
  // Each call takes at least one record of at least one byte.
  for (std::size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= logSize + 1);
    int hostCode = 0;
    EntryResult result = nextAccountingEntry(input, entry, &console, &hostCode);
    fuzz::checkField(input.record);
    FUZZ_CHECK(result != EntryResult::ReadFailed);
    if (result == EntryResult::EndOfFile) break;
    if (result == EntryResult::NoLine) continue;
    checkEntry(entry);
    FUZZ_CHECK(entries < expected.size());
    checkAgainstModel(entry, expected[entries++]);
    formatBillingLine(entry, terminalDesignation, line);
    checkBillingLine(line.view(), entry);
    lines += line.view();
  }
  FUZZ_CHECK(entries == expected.size());
  // At the end it stays at the end.
  int hostCode = 0;
  FUZZ_CHECK(nextAccountingEntry(input, entry, &console, &hostCode) == EntryResult::EndOfFile);
  return lines;
}

// A progress record damaged in one of three ways: cut, an offset past the end, or garbage.
std::string damage(std::string record, int kind) {
  switch (kind) {
    case 1:
      return record.substr(0, record.size() / 2);
    case 2: {
      // The sixth word is the offset reached.
      std::size_t at = 0;
      for (int word = 0; word < 5 && at != std::string::npos; ++word) at = record.find(' ', at + 1);
      if (at == std::string::npos) return record;
      std::size_t end = record.find(' ', at + 1);
      return record.substr(0, at + 1) + "99999999999" + record.substr(end);
    }
    default:
      return "x\n";
  }
}

// The lines of a text, each with its line end.
std::vector<std::string> linesIn(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  std::uint8_t choice = input.byte();
  TextField terminalDesignation(2);
  switch (choice % 3) {
    case 0: fuzz::fill(terminalDesignation, "SL"); break;
    case 1: fuzz::fill(terminalDesignation, "S"); break;
    case 2: fuzz::fill(terminalDesignation, ""); break;
  }
  // A billing log that is empty, holds a line, ends with a 0x1A that the first new line writes
  // over, or holds any bytes.
  std::string before;
  switch ((choice / 3) % 4) {
    case 0: break;
    case 1: before = "[B] Dec  3 14:00:00 [SL01-ANS] [old] Disconnected (hangup)\r\n"; break;
    case 2: before = "[B] Dec  3 14:00:00 [SL01-ANS] [old] Disconnected (hangup)\r\n\x1A"; break;
    case 3: before = input.piece(64); break;  // whatever IPAD and others left in it
  }
  std::string_view rest = input.rest();
  std::string detail(cutAtMark(&rest));
  std::string underWay(cutAtMark(&rest));
  std::string next(rest);

  MemoryFileSystem files;
  files.makeDirectory("/RADIUS");
  files.makeDirectory("/IPAD");
  files.putFile("/RADIUS/DETAIL", detail);
  files.putFile("/IPAD/BILLING.TXT", before);
  FakeClock clock;
  fuzz::QuietTerminal terminal;
  Console console(terminal, clock);
  console.start();
  flags = {};

  std::string expected = billingLines(detail + underWay, terminalDesignation, console) +
                         billingLines(next, terminalDesignation, console);

  IoTrap trap;
  TextField trapInfo(22);
  AppendLog billingLog(files, trap);
  const TextField radiusLogPath = TextField::constant("\\RADIUS\\DETAIL.");
  const TextField billingLogPath = TextField::constant("\\IPAD\\BILLING.TXT");
  AccountingPass accounting(files, trap, console, terminalDesignation);
  testing_support::AccountingCycle cycle{accounting,     trap,           trapInfo,
                                         billingLog,     radiusLogPath,  billingLogPath,
                                         console};
  auto pass = [&] {
    int number = 0;
    Handler handler = cycle.run(&number);
    // Only the normal end of a pass that finds no detail log.
    FUZZ_CHECK(handler == Handler::None ||
               (handler == Handler::RadiusInput && number == kOpenFailed));
    fuzz::checkField(trapInfo);
  };
  // The first pass takes the detail log and bills it; the server's write lands in the file it
  // took, and the server starts a new log. The later passes finish the taken file, take the
  // new log and finish that: a few passes settle everything.
  pass();
  FUZZ_CHECK(!files.exists("/RADIUS/DETAIL"));
  FUZZ_CHECK(files.exists("/RADIUS/DETAIL.work"));
  files.putFile("/RADIUS/DETAIL.work", files.contents("/RADIUS/DETAIL.work") + underWay);
  if (!next.empty()) files.putFile("/RADIUS/DETAIL", next);
  // The progress record damaged meanwhile: the lines already in the billing log say what was
  // billed.
  const int damageKind = (choice / 12) % 4;
  const bool damaged = damageKind != 0 && files.exists("/RADIUS/DETAIL.progress");
  if (damaged) {
    files.putFile("/RADIUS/DETAIL.progress",
                  damage(files.contents("/RADIUS/DETAIL.progress"), damageKind));
  }
  for (int passes = 1; files.exists("/RADIUS/DETAIL") || files.exists("/RADIUS/DETAIL.work");
       ++passes) {
    FUZZ_CHECK(passes < 4);
    pass();
  }
  billingLog.closeQuietly();
  FUZZ_CHECK(!files.exists("/RADIUS/DETAIL.progress"));

  if (!expected.empty() && !before.empty() && before.back() == kEndOfFileByte) before.pop_back();
  const std::string billed = files.contents("/IPAD/BILLING.TXT");
  if (!damaged) {
    FUZZ_CHECK(billed == before + expected);
    return 0;
  }
  // Found again by their lines: no line is lost. Lines that are not told apart (equal records,
  // or a line that the billing log held before) may be billed again, but only then.
  FUZZ_CHECK(billed.substr(0, before.size()) == before);
  std::map<std::string, int> wanted;
  std::map<std::string, int> found;
  for (const std::string& line : linesIn(expected)) ++wanted[line];
  for (const std::string& line : linesIn(billed.substr(before.size()))) ++found[line];
  bool apart = before.empty() || before.back() == '\n';
  for (const auto& [line, count] : wanted) {
    FUZZ_CHECK(found[line] >= count);
    apart = apart && count == 1 && before.find(line) == std::string::npos;
  }
  if (apart) FUZZ_CHECK(billed == before + expected);
  return 0;
}
