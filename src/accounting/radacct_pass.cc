#include "accounting/radacct_pass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "accounting/billing_line.h"
#include "accounting/billing_recovery.h"
#include "accounting/session_line.h"

namespace dialmate {
namespace {

// The first line of the file: the take that it holds.
constexpr std::string_view kHeader = "dialmate radacct take ";
// A record kept aside: its heading, the lines of its row, and an empty line.
constexpr std::string_view kKeptBilled = "== billed row ";
constexpr std::string_view kKeptUnbilled = "== unbilled row ";
// What the file's writes and the billing log's appends gather before they go out.
constexpr std::size_t kPieceSize = 256 * 1024;
// How much of the file a reading holds at once.
constexpr std::size_t kReadSize = 64 * 1024;

// A set of RadAcctIds, in chunks of 65,536 bits made as they are needed: memory for the ids a
// take touches, however they come, and none for the gaps between them.
class IdSet {
 public:
  void add(std::int64_t id) {
    auto& chunk = chunks_[id >> kChunkBits];
    if (!chunk) chunk = std::make_unique<Words>();
    const auto bit = static_cast<std::uint64_t>(id) & ((1u << kChunkBits) - 1);
    (*chunk)[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  // The ids in runs of consecutive ones, in increasing order.
  std::vector<IdRun> runs() const {
    std::vector<IdRun> runs;
    for (const auto& [key, words] : chunks_) {
      for (std::size_t bit = 0; bit < (1u << kChunkBits); ++bit) {
        if (((*words)[bit / 64] >> (bit % 64) & 1) == 0) {
          if ((*words)[bit / 64] == 0) bit |= 63;  // a word without ids
          continue;
        }
        const std::int64_t id = key * (std::int64_t{1} << kChunkBits) +
                                static_cast<std::int64_t>(bit);
        if (!runs.empty() && runs.back().last + 1 == id) {
          runs.back().last = id;
        } else {
          runs.push_back({id, id});
        }
      }
    }
    return runs;
  }

 private:
  static constexpr unsigned kChunkBits = 16;
  using Words = std::array<std::uint64_t, (1u << kChunkBits) / 64>;
  std::map<std::int64_t, std::unique_ptr<Words>> chunks_;
};

// The file's lines one at a time from an offset, each with its LF (the last one of a file that
// ends without one as it is).
class WorkLines {
 public:
  WorkLines(WorkFile& work, std::uint64_t from)
      : work_(work), at_(from), readAt_(from), piece_(kReadSize) {}
  // The next line, valid until the next call; empty at the end.
  std::string_view next() {
    start_ = at_;
    line_.clear();
    for (;;) {
      if (held_.empty()) {
        held_ = work_.bytesAt(readAt_, piece_.data(), piece_.size());
        readAt_ += held_.size();
        if (held_.empty()) break;
      }
      const std::size_t lf = held_.find('\n');
      const std::size_t length = lf == std::string_view::npos ? held_.size() : lf + 1;
      if (lf != std::string_view::npos && line_.empty()) {
        // The whole line is in the piece read: no copy.
        const std::string_view line = held_.substr(0, length);
        held_.remove_prefix(length);
        at_ += length;
        return line;
      }
      line_.append(held_.substr(0, length));
      held_.remove_prefix(length);
      if (lf != std::string_view::npos) break;
    }
    at_ += line_.size();
    return line_;
  }
  std::uint64_t start() const { return start_; }  // of the last line given
  std::uint64_t offset() const { return at_; }     // after it

 private:
  WorkFile& work_;
  std::uint64_t at_;
  std::uint64_t readAt_;
  std::uint64_t start_ = 0;
  std::vector<char> piece_;
  std::string_view held_;
  std::string line_;
};

// A record of the file: a billing line, or the heading of a record kept aside with the lines
// of its row after it.
struct WorkRecord {
  std::string_view line;   // the billing line, CR LF included; empty for a kept one
  std::string keptReason;  // empty for a billing line
  bool billed = false;     // a kept one's line is in the file before it
  std::uint64_t rowId = 0;
  std::uint64_t headingAt = 0;  // a kept one's offset in the file
  std::uint64_t keptStart = 0;  // the row's lines
  std::uint64_t keptEnd = 0;
};

// The next record; false at the end.
bool nextRecord(WorkLines& lines, WorkRecord& record) {
  record.line = {};
  record.keptReason.clear();
  const std::string_view line = lines.next();
  if (line.empty()) return false;
  record.headingAt = lines.start();
  const bool billed = line.starts_with(kKeptBilled);
  if (!billed && !line.starts_with(kKeptUnbilled)) {
    record.line = line;
    return true;
  }
  std::string_view rest = line.substr((billed ? kKeptBilled : kKeptUnbilled).size());
  const std::size_t colon = rest.find(": ");
  std::uint64_t id = 0;
  for (char c : rest.substr(0, colon)) {
    if (c >= '0' && c <= '9') id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  record.rowId = id;
  record.billed = billed;
  if (colon != std::string_view::npos) record.keptReason = rest.substr(colon + 2);
  if (!record.keptReason.empty() && record.keptReason.back() == '\n') record.keptReason.pop_back();
  record.keptStart = record.keptEnd = lines.offset();
  for (std::string_view body = lines.next(); !body.empty() && body != "\n"; body = lines.next()) {
    record.keptEnd = lines.offset();
  }
  return true;
}

}  // namespace

// A take on its way from the database to the file: each row's new events, their lines (and
// what is kept aside of them) written in the order of the events' times, and their ids.
class RadacctPass::Take {
 public:
  explicit Take(RadacctPass& pass) : pass_(pass) {}
  Take(const Take&) = delete;
  Take& operator=(const Take&) = delete;

  // The rows come in the order of their start times: every stop due before a row's start goes
  // out first.
  void row(const std::string& name, const SessionRow& row) {
    if (!file_) open(name);
    if (row.start) {
      while (!stops_.empty() && stops_.top().due <= *row.start) emitStop();
    }
    if (row.startIsNew) {
      startIds_.add(row.id);
      write(eventBytes(row, SessionEvent::Start));
    }
    if (row.stopIsNew) {
      stopIds_.add(row.id);
      // A stop never goes before its own start, whatever the two times say.
      const std::int64_t due = row.start ? std::max(*row.stop, *row.start) : *row.stop;
      stops_.push({due, row.id, eventBytes(row, SessionEvent::Stop)});
    }
  }

  // Writes what is left and puts the file on the disk, its name with it.
  void finish() {
    if (!file_) return;
    while (!stops_.empty()) emitStop();
    flush();
    int code = file_->syncData();
    if (code == 0) code = pass_.fileSystem_.syncDirectory(directoryOf(pass_.work_.path()));
    if (code == 0) code = file_->close();
    file_.reset();
    if (code != 0) fail(code);
  }

  // A take that was never committed: its file goes.
  void abandon() {
    file_.reset();
    stops_ = {};
    if (written_) pass_.fileSystem_.remove(pass_.work_.path());
  }

  bool empty() const { return !written_; }
  std::vector<IdRun> starts() const { return startIds_.runs(); }
  std::vector<IdRun> stops() const { return stopIds_.runs(); }

 private:
  struct Stop {
    std::int64_t due;
    std::int64_t id;
    std::string bytes;
    // The earliest first; the lower id first at the same time.
    bool operator>(const Stop& other) const {
      return due != other.due ? due > other.due : id > other.id;
    }
  };

  void open(const std::string& name) {
    written_ = true;
    const std::string& path = pass_.work_.path();
    if (int code = pass_.fileSystem_.createNew(path, &file_); code != 0) fail(code);
    write(std::string(kHeader) + name + "\n");
  }

  std::string eventBytes(const SessionRow& row, SessionEvent event) {
    char line[BillingLine::kCapacity];
    const SessionLine made = formatSessionLine(row, event, pass_.terminalDesignation_,
                                               pass_.calendar_, pass_.entry_, line);
    std::string bytes(line, made.length);
    if (!made.lacks.empty()) {
      bytes += std::string(made.length > 0 ? kKeptBilled : kKeptUnbilled) +
               std::to_string(row.id) + ": " + std::string(made.lacks) + "\n" +
               sessionRecordText(row, pass_.calendar_) + "\n";
    }
    return bytes;
  }

  void emitStop() {
    write(stops_.top().bytes);
    stops_.pop();
  }

  void write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kPieceSize) flush();
  }

  void flush() {
    if (buffer_.empty()) return;
    if (int code = file_->append(buffer_.data(), buffer_.size(), nullptr); code != 0) fail(code);
    buffer_.clear();
  }

  [[noreturn]] void fail(int code) {
    pass_.trap_.raise(kShortWrite, SourcePlace::current(), code, {}, pass_.work_.path());
  }

  RadacctPass& pass_;
  std::unique_ptr<File> file_;
  bool written_ = false;
  std::string buffer_;
  std::priority_queue<Stop, std::vector<Stop>, std::greater<Stop>> stops_;
  IdSet startIds_;
  IdSet stopIds_;
};

namespace {

// A transaction that is rolled back unless committed: every way out of a take ends it.
class Transaction {
 public:
  explicit Transaction(AccountingDatabase& database) : database_(database) {}
  ~Transaction() {
    if (open_) database_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool commit() {
    open_ = false;
    return database_.commit();
  }

 private:
  AccountingDatabase& database_;
  bool open_ = true;
};

}  // namespace

RadacctPass::RadacctPass(FileSystem& fileSystem, IoTrap& trap, Console& console,
                         const TextField& terminalDesignation, CalendarOf calendar)
    : fileSystem_(fileSystem),
      trap_(trap),
      console_(console),
      terminalDesignation_(terminalDesignation),
      calendar_(std::move(calendar)),
      lock_(fileSystem),
      work_(fileSystem, trap),
      kept_(fileSystem, trap) {
  work_.checkBeforeReads(console);
}

RadacctPass::~RadacctPass() = default;

bool RadacctPass::bill(const TextField& connection, AccountingDatabase& database,
                       AppendLog& billingLog) {
  billing_ = &billingLog;
  // Nothing of a pass stays for the next: the file closed (its lock with it), the records kept
  // aside put away.
  struct Scope {
    RadacctPass& pass;
    ~Scope() {
      pass.work_.close();
      pass.kept_.close();
    }
  } scope{*this};
  // The file is beside the billing log itself (the file that a link names), where the program
  // may remove what it made; one copy of the program bills into it at a time.
  work_.placeAt(lock_, billingLog.hostPath(), kWorkSuffix, kProgressSuffix);
  kept_.placeBeside(billingLog.hostPath());
  if (!finishLeftover(connection, database)) return false;
  for (bool more = true; more;) {
    if (!takeOnce(connection, database, &more)) return false;
  }
  return true;
}

// A take left by an earlier pass: billed on when its commit was made, removed when not.
bool RadacctPass::finishLeftover(const TextField& connection, AccountingDatabase& database) {
  if (!work_.exists()) {
    // A note whose file is gone: a crash between the two removals.
    work_.dropNote();
    return true;
  }
  const WorkFile::Opening opening = work_.open();
  // Another process holds it (this copy holds the billing log's lock): it waits.
  if (opening != WorkFile::Opening::Opened) return opening == WorkFile::Opening::None;
  std::string note;
  if (!work_.readNote(&note)) {
    WorkLines lines(work_, 0);
    const std::string_view header = lines.next();
    bool recorded = false;
    // A file whose first line was never finished was never committed: the commit comes after
    // the whole file is on the disk.
    if (header.starts_with(kHeader) && header.ends_with("\n")) {
      const std::string name(header.substr(kHeader.size(), header.size() - kHeader.size() - 1));
      Transaction transaction(database);
      if (!database.begin(connection.activePart(), console_) ||
          !database.takeRecorded(name, recorded)) {
        return false;
      }
    }
    if (!recorded) {
      work_.removeWithNote();
      work_.close();
      return true;
    }
    ProgressRecord start;
    start.workFile = work_.identity();
    char first[Fingerprint::kLength];
    start.fingerprint = fingerprintOf(work_.firstBytes(first, sizeof first));
    start.consumed = lines.offset();
    work_.writeNote(encodeProgress(start));
  }
  billTake();
  return true;
}

bool RadacctPass::takeOnce(const TextField& connection, AccountingDatabase& database, bool* more) {
  *more = false;
  // A note left beside no file would be taken for this take's.
  work_.dropNote();
  Transaction transaction(database);
  if (!database.begin(connection.activePart(), console_)) return false;
  Take take(*this);
  std::string name;
  std::size_t rows = 0;
  bool left = false;
  if (!database.take(name, [&](const SessionRow& row) { take.row(name, row); }, rows, left)) {
    take.abandon();
    return false;
  }
  take.finish();
  if (!database.record(name, take.starts(), take.stops(), billing_->hostPath())) {
    take.abandon();
    return false;
  }
  // A commit whose answer did not come may have been made: the file stays for the next pass,
  // which asks.
  if (!transaction.commit()) return false;
  *more = left;
  if (take.empty()) return true;
  // From here on the take's events are the file's, whatever stops the pass.
  if (work_.open() != WorkFile::Opening::Opened) return true;
  ProgressRecord start;
  start.workFile = work_.identity();
  char first[Fingerprint::kLength];
  start.fingerprint = fingerprintOf(work_.firstBytes(first, sizeof first));
  start.consumed = kHeader.size() + name.size() + 1;
  work_.writeNote(encodeProgress(start));
  billTake();
  return true;
}

void RadacctPass::showKept() {
  showKeptRecords(console_, counts_.kept - counts_.keptBilled, counts_.keptBilled,
                  "session event", " billed with a part missing", keptPath_);
}

// Bills the open file from where its note says, then removes it with its note.
void RadacctPass::billTake() {
  progress_ = ProgressRecord{};
  progress_.workFile = work_.identity();
  char firstBytes[Fingerprint::kLength];
  progress_.fingerprint = fingerprintOf(work_.firstBytes(firstBytes, sizeof firstBytes));
  WorkLines header(work_, 0);
  const std::string_view first = header.next();
  takeName_ = first.starts_with(kHeader) ? first.substr(kHeader.size()) : std::string_view();
  if (!takeName_.empty() && takeName_.back() == '\n') takeName_.pop_back();
  const std::uint64_t headerEnd = header.offset();
  std::string line;
  work_.readNote(&line);
  const std::optional<ProgressRecord> noted = decodeProgress(line);
  std::uint64_t from = headerEnd;
  if (noted && noted->workFile == progress_.workFile &&
      noted->fingerprint == progress_.fingerprint && noted->consumed >= headerEnd &&
      noted->consumed <= work_.size() && work_.followsLineEnd(noted->consumed) &&
      noted->batchEnd <= work_.size()) {
    from = noted->batchPending() ? recoverBatch(*noted) : noted->consumed;
  } else {
    // A note that does not fit its file says nothing of what was billed: the billing log does,
    // from the last line there that is the take's first.
    const std::string message =
        "Radius progress file damaged -- the billing log tells what was billed:\r\n" +
        screenLines(work_.notePath(), LineBreak::AtEdge) + "\r\n";
    console_.DISPLAY({"\a", Red, LogAs(Severity::Error), message, Yellow});
    ProgressRecord all = progress_;
    all.consumed = headerEnd;
    all.batchEnd = work_.size();
    all.billingStart = billing_->size();
    WorkLines lines(work_, headerEnd);
    WorkRecord record;
    while (nextRecord(lines, record) && record.line.empty()) {
    }
    if (!record.line.empty()) {
      all.billingStart = billing_->lastLineStart(record.line).value_or(all.billingStart);
    }
    from = recoverBatch(all);
  }
  billFrom(from);
  work_.removeWithNote();
  work_.close();
}

// Which of the noted batch's lines reached the billing log: a line that a crash cut short is
// finished, and the offset after the last line there is returned.
std::uint64_t RadacctPass::recoverBatch(const ProgressRecord& noted) {
  WorkLines lines(work_, noted.consumed);
  std::uint64_t foundEnd = noted.consumed;
  std::uint64_t soughtEnd = noted.consumed;
  WorkRecord record;
  auto nextLine = [&]() -> std::string_view {
    foundEnd = soughtEnd;
    while (lines.offset() < noted.batchEnd && nextRecord(lines, record)) {
      if (record.line.empty()) continue;  // kept aside: it is done as the lines around it
      soughtEnd = lines.offset();
      return record.line;
    }
    return {};
  };
  BatchScan scan(nextLine);
  const std::uint64_t size = billing_->size();
  billing_->scan(noted.billingStart, [&scan](std::string_view piece) {
    scan.feed(piece);
    return !scan.done();
  });
  const BatchCheck check = scan.result();
  if (!check.completion.empty()) billing_->append(check.completion);
  if (check.linesPresent > 0) billing_->sync();
  // A billing log that ends before the batch was to begin is another file than the one it went
  // to: the lines are billed again, noted anew.
  if (check.linesPresent == 0 && size < noted.billingStart) return noted.consumed;
  return check.completion.empty() ? foundEnd : soughtEnd;
}

// The file's records from the offset on, in one batch: noted, appended and put on the disk.
void RadacctPass::billFrom(std::uint64_t from) {
  const std::uint64_t size = work_.size();
  if (from >= size) return;
  // The lines go to the billing log under its name now: one that was rotated takes them at a
  // later pass.
  if (!billing_->stillNamed()) billing_->refuseNotNamed();
  ProgressRecord pending = progress_;
  pending.consumed = from;
  pending.batchEnd = size;
  pending.billingStart = billing_->end().at;
  work_.writeNote(encodeProgress(pending));
  // The end is taken again: another program may have written its line over a closing 0x1A
  // while the note went to the disk.
  std::optional<TextEnd> end = billing_->end();
  std::string lines;
  std::uint64_t count = 0;
  bool keptUnsynced = false;
  auto appendLines = [&] {
    if (lines.empty()) return;
    // What was kept before these lines is on the disk first: a line found after a crash tells
    // that what came before it was done.
    if (keptUnsynced) kept_.sync();
    keptUnsynced = false;
    if (end) {
      billing_->append(lines, *end);
      end.reset();
    } else {
      billing_->append(lines);
    }
    lines.clear();
  };
  WorkLines reading(work_, from);
  WorkRecord record;
  while (nextRecord(reading, record)) {
    if (!record.line.empty()) {
      ++counts_.recordsRead;
      ++count;
      lines.append(record.line);
      if (lines.size() >= kPieceSize) appendLines();
      continue;
    }
    if (!record.billed) ++counts_.recordsRead;
    keptUnsynced |= keepAside(record.rowId, record.headingAt, record.keptReason, record.billed,
                              record.keptStart, record.keptEnd);
  }
  appendLines();
  kept_.sync();
  billing_->sync();
  // Lines that went into a billing log renamed meanwhile are in a file that still exists: they
  // are billed. Only a billing log that no longer has any name lost them; the note then stays,
  // and the next pass finds them missing from the billing log.
  billing_->checkHasName();
  counts_.written += count;
}

// The row of an event kept aside, at `at` in the file, named by its RadAcctId and the take.
bool RadacctPass::keepAside(std::uint64_t row, std::uint64_t at, std::string_view reason,
                            bool billed, std::uint64_t start, std::uint64_t end) {
  auto bytes = [this, start](std::uint64_t within, char* data, std::size_t length) {
    return work_.bytesAt(start + within, data, length);
  };
  // The records of a take are kept in the order of the file's bytes, which the offset is.
  const std::string why = "row " + std::to_string(row) + ", " + std::string(reason);
  if (!kept_.keep({"radacct", at, takeName_}, why, end - start, bytes)) return false;
  ++counts_.kept;
  if (billed) ++counts_.keptBilled;
  keptPath_ = kept_.path();
  return true;
}

}  // namespace dialmate
