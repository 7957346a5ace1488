#include "accounting/accounting_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/billing_line.h"
#include "accounting/billing_recovery.h"
#include "accounting/progress_record.h"
#include "platform/file_system.h"
#include "text/append_log.h"
#include "text/dos_name.h"

namespace dialmate {

namespace {

using Where = SourcePlace;

constexpr std::size_t kBatchCapacity = 1 << 20;
// How much of the billing log the check after a crash holds at once.
constexpr std::size_t kScanPieceSize = 64 * 1024;
constexpr std::size_t kScreenWidth = 80;
constexpr std::string_view kWorkSuffix = ".work";
constexpr std::string_view kProgressSuffix = ".progress";

// What the pass keeps for the whole run, so that converting allocates nothing per record.
struct PassStorage {
  DetailLogInput input;
  AccountingEntry entry;
  std::unique_ptr<char[]> batch{new char[kBatchCapacity]};
};

std::size_t batchCapacity = kBatchCapacity;

PassStorage& storage() {
  static PassStorage kept;
  return kept;
}

}  // namespace

EntryResult nextAccountingEntry(DetailLogInput& detailLog, AccountingEntry& entry,
                                Console* console, int* hostCode) {
  for (;;) {
    DetailLogReader::Result result = detailLog.reader.read(detailLog.record, hostCode);
    if (console != nullptr) console->tick();
    if (result != DetailLogReader::Result::Record) {
      detailLog.parser.restart();
      return result == DetailLogReader::Result::End ? EntryResult::EndOfFile
                                                    : EntryResult::ReadFailed;
    }
    switch (detailLog.parser.take(detailLog.record, entry)) {
      case DetailRecordReader::Outcome::Continue:
        break;
      case DetailRecordReader::Outcome::UserNameKnown:
        if (console != nullptr) {
          console->DISPLAY({Position(40, 24), EraseToEndOfLine, entry.userName});
        }
        break;
      case DetailRecordReader::Outcome::EntryComplete:
        return EntryResult::Complete;
    }
  }
}

class AccountingPass {
 public:
  AccountingPass(FileSystem& fileSystem, IoTrap& trap, Console& console,
                 const TextField& terminalDesignation, const std::string& detailPath)
      : fileSystem_(fileSystem),
        trap_(trap),
        console_(console),
        terminalDesignation_(terminalDesignation),
        // Found as the detail log's name is, ignoring case, so that a work file left while
        // the detail log is missing is found under the name it was given.
        workPath_(findCaseBlind(fileSystem, detailPath + std::string(kWorkSuffix))),
        progressPath_(workPath_.substr(0, workPath_.size() - kWorkSuffix.size()) +
                      std::string(kProgressSuffix)),
        batch_(storage().batch.get()) {}

  const std::string& workPath() const { return workPath_; }

  bool workFileExists() {
    FileStatus status;
    return fileSystem_.status(workPath_, false, &status) == 0 && status.exists;
  }

  void useBilling(AppendLog& billing) { billing_ = &billing; }

  // Renames the detail log to the work file: from here on the server writes a new detail
  // log, and the records taken are ours alone. The rename never replaces a work file (one that
  // stands there now is finished by the next pass: false). It is put on the disk before any of
  // its records is billed, so that no crash can bring the old name back with them.
  bool takeDetailLog(const std::string& detailPath) {
    int code = fileSystem_.renameNoReplace(detailPath, workPath_);
    if (code == EEXIST) return false;
    if (code != 0) fail(kOpenFailed, code);
    if ((code = fileSystem_.syncDirectory(directoryOf(workPath_))) != 0) fail(kOpenFailed, code);
    return true;
  }

  // A take by link and removal that a crash cut short leaves the work file under the detail
  // log's name too: that name is removed, as the take would have, before the work file is
  // finished and removed (its records would be billed again under the old name). True when
  // it was so.
  bool completeInterruptedTake(const std::string& detailPath) {
    FileStatus detail;
    FileStatus work;
    if (fileSystem_.status(detailPath, false, &detail) != 0 || !detail.exists ||
        fileSystem_.status(workPath_, false, &work) != 0 || !work.exists ||
        !(detail.identity == work.identity)) {
      return false;
    }
    int code = fileSystem_.remove(detailPath);
    if (code == 0) code = fileSystem_.syncDirectory(directoryOf(workPath_));
    if (code != 0) fail(kRemovalFailed, code);
    return true;
  }

  // A progress record without its work file is one that a crash between the two removals
  // left: it is dropped before a work file is taken, so that any record found beside a work
  // file is that file's own, and one that does not fit it is damage.
  void dropStaleProgress() {
    int code = fileSystem_.remove(progressPath_);
    if (code != 0 && code != ENOENT) fail(kRemovalFailed, code);
  }

  // Opens and locks the work file and finds how far its records reached the billing log,
  // finishing a batch that a crash or an error left unchecked. False when there is no work
  // file, or another process holds its lock (it is then left for a later pass).
  bool openWorkFile(bool removeWhenDone) {
    removeWhenDone_ = removeWhenDone;
    // The pass's own file: a link planted under its name is not followed.
    int code = fileSystem_.openExistingNoFollow(workPath_, &work_);
    if (code == ENOENT) return false;
    if (code != 0) failAt(kOpenFailed, code, workPath_);
    // A server with locking on writes under this lock: once it is ours, no write of the
    // server is under way in the file, and none starts.
    code = work_->lockExclusive();
    if (code == EAGAIN || code == EACCES) {
      work_.reset();
      return false;
    }
    // Any other refusal means the host keeps no such locks (some network file systems): the
    // file is read without one rather than never. The file locked must still have its name:
    // one that lost it was finished and removed (or replaced) after the open.
    std::uint64_t links = 0;
    if ((code = work_->linkCount(&links)) != 0) fail(kOpenFailed, code);
    if (links == 0) {
      work_.reset();
      return false;
    }
    if ((code = work_->identity(&progress_.workFile)) != 0) fail(kOpenFailed, code);
    char first[Fingerprint::kLength];
    std::size_t got = 0;
    if ((code = work_->readAt(0, first, sizeof first, &got)) != 0) fail(kRemovalFailed, code);
    progress_.fingerprint = fingerprintOf(std::string_view(first, got));

    bool noteExists = false;
    std::optional<ProgressRecord> noted;
    if ((code = readProgress(fileSystem_, progressPath_, &noteExists, &noted)) != 0) {
      failAt(kOpenFailed, code, progressPath_);
    }
    progress_.consumed = 0;
    progressOnDisk_ = noteExists;
    settled_ = true;
    // No progress record: nothing of the file was billed yet (a batch is noted before it goes
    // out).
    if (noted && fits(*noted, std::string_view(first, got))) {
      progress_.fingerprint = noted->fingerprint;
      progress_.consumed = noted->consumed;
      if (noted->batchPending()) checkPendingBatch(*noted);
    } else if (noteExists) {
      billAfterWhatIsBilled();
    }
    storage().input.reader.attach(*work_, progress_.consumed);
    storage().input.parser.restart();
    batchLength_ = 0;
    batchEnd_ = progress_.consumed;
    return true;
  }

  // Every record of the work file from where its billing stopped, one line each.
  void convert() {
    PassStorage& kept = storage();
    for (;;) {
      int code = 0;
      EntryResult result = nextAccountingEntry(kept.input, kept.entry, &console_, &code);
      // A read that fails leaves the rest unread: the file must not be removed.
      if (result == EntryResult::ReadFailed) fail(kRemovalFailed, code);
      if (result == EntryResult::EndOfFile) return;
      appendBillingLine(*this, kept.entry, kept.input.reader.offset());
    }
  }

  void gather(const AccountingEntry& entry, std::uint64_t recordEnd) {
    formatBillingLine(entry, terminalDesignation_, line_);
    std::string_view bytes = line_.view();
    if (batchLength_ + bytes.size() > batchCapacity) flushBatch();
    std::memcpy(batch_ + batchLength_, bytes.data(), bytes.size());
    batchLength_ += bytes.size();
    batchEnd_ = recordEnd;
  }

  // Appends the gathered lines: first the batch is noted (records, place, length), then the
  // lines go to the end of the billing log and are put on the disk. Only the next note moves
  // the offset on; a crash in between is settled by checkPendingBatch.
  void flushBatch() {
    if (batchLength_ == 0) return;
    checkBillingInPlace();
    ProgressRecord note = progress_;
    note.batchEnd = batchEnd_;
    note.billingStart = billing_->end().at;
    note.batchLength = batchLength_;
    if (int code = writeProgress(fileSystem_, progressPath_, note); code != 0) {
      fail(kShortWrite, code);
    }
    progressOnDisk_ = true;
    // The end is taken again: another program may have written its line over a closing 0x1A
    // while the note went to the disk. The lines still go after the noted start.
    billing_->append(std::string_view(batch_, batchLength_), billing_->end());
    billing_->sync();
    // Lines that went into a billing log renamed meanwhile (IPAD rotating it) are in a file
    // that still exists: they are billed. Only a billing log that no longer has any name lost
    // them; the batch then stays noted, and the next pass finds them missing from the new one.
    billing_->checkHasName();
    progress_.consumed = batchEnd_;
    settled_ = false;
    batchLength_ = 0;
  }

  // Notes the offset reached, with no batch pending; needed only when the last note still
  // shows one.
  void settle() {
    if (settled_ || !progressOnDisk_) return;
    ProgressRecord note = progress_;
    note.batchEnd = note.billingStart = note.batchLength = 0;
    if (int code = writeProgress(fileSystem_, progressPath_, note); code != 0) {
      fail(kShortWrite, code);
    }
    settled_ = true;
  }

  void end() {
    flushBatch();
    settle();
    if (!work_) return;
    if (removeWhenDone_) {
      // The work file goes first: a progress record without its file is dropped, a work file
      // without its progress record would be billed again.
      int code = fileSystem_.remove(workPath_);
      if (code == 0) code = fileSystem_.syncDirectory(directoryOf(workPath_));
      if (code == 0) code = fileSystem_.remove(progressPath_);
      if (code == 0 || code == ENOENT) code = fileSystem_.remove(progressPath_ + ".new");
      if (code == ENOENT) code = 0;
      if (code != 0) fail(kRemovalFailed, code);
    }
    work_.reset();  // the lock goes with it
  }

 private:
  [[noreturn]] void fail(int number, int hostCode, const Where& where = Where::current()) {
    trap_.raise(number, where, hostCode);
  }
  // A failure at a file of the pass, named with what stands there when that is no regular
  // file (the route's message then says so).
  [[noreturn]] void failAt(int number, int hostCode, const std::string& path,
                           bool followLinks = false, const Where& where = Where::current()) {
    trap_.raise(number, where, hostCode,
                openRefusalLine(fileSystem_, path, hostCode, followLinks));
  }

  // The billing log's name still names the file the pass writes to, before a batch goes to
  // it: the batches of a pass go on to the billing log that replaced a rotated one only in a
  // later pass.
  void checkBillingInPlace() {
    if (billing_->stillNamed()) return;
    // The batch before went to the file that was under the name then: it is noted as billed
    // before the pass ends, or the next pass would look for it in the new billing log.
    settle();
    billing_->refuseNotNamed();
  }

  // A progress record fits its work file when it names this file (identity and first bytes)
  // and its offsets are record ends within it.
  bool fits(const ProgressRecord& noted, std::string_view first) {
    if (!(noted.workFile == progress_.workFile) || noted.fingerprint.length > first.size() ||
        !(fingerprintOf(first.substr(0, noted.fingerprint.length)) == noted.fingerprint)) {
      return false;
    }
    return isRecordEnd(noted.consumed) && (!noted.batchPending() || isRecordEnd(noted.batchEnd));
  }

  // 0, or an offset within the work file just after a LF: where every record the reader takes
  // ends.
  bool isRecordEnd(std::uint64_t offset) {
    if (offset == 0) return true;
    std::uint64_t size = 0;
    char before = 0;
    std::size_t got = 0;
    if (int code = work_->size(&size); code != 0) fail(kRemovalFailed, code);
    if (offset > size) return false;
    if (int code = work_->readAt(offset - 1, &before, 1, &got); code != 0) {
      fail(kRemovalFailed, code);
    }
    return got == 1 && before == '\n';
  }

  // A progress record that does not fit its work file (cut, garbage, another file's, offsets
  // past its end) says nothing of what was billed. It is reported, and the work file's records
  // are looked for in the billing log as a noted batch is after a crash: from the last line
  // there that is the first record's, the records whose lines follow (other programs' lines
  // passed over) count as billed, and billing goes on from the first one whose line is not
  // there. The lines of the whole file are held meanwhile.
  void billAfterWhatIsBilled() {
    // As the routes' messages, ended by its own line end; the name on lines of its own, as
    // the screen cuts what passes its edge; yellow again after it, for the pass's own lines.
    std::string message =
        "Radius progress file damaged -- the billing log tells what was billed:\r\n";
    for (std::size_t at = 0; at < progressPath_.size(); at += kScreenWidth) {
      message += progressPath_.substr(at, kScreenWidth) + "\r\n";
    }
    console_.DISPLAY({"\a", Red, message, Yellow});
    ProgressRecord all = progress_;
    all.consumed = 0;
    all.batchEnd = UINT64_MAX;
    all.billingStart = billing_->size();
    DetailLogInput first;
    AccountingEntry entry;
    first.reader.attach(*work_, 0);
    int code = 0;
    EntryResult result = nextAccountingEntry(first, entry, nullptr, &code);
    if (result == EntryResult::ReadFailed) fail(kRemovalFailed, code);
    if (result == EntryResult::Complete) {
      RecordBytes line;
      formatBillingLine(entry, terminalDesignation_, line);
      all.billingStart = lastLineStart(line.view()).value_or(all.billingStart);
    }
    checkPendingBatch(all);
  }

  // Where the last line of the billing log that is `line` (CR LF included) starts; nothing
  // when there is none. Read backwards a piece at a time; each piece takes in the byte before
  // it and the end of a line that the next piece starts.
  std::optional<std::uint64_t> lastLineStart(std::string_view line) {
    const std::uint64_t size = billing_->size();
    char piece[kScanPieceSize];
    const std::uint64_t step = sizeof piece - 1 - line.size();
    for (std::uint64_t end = size; end > 0;) {
      const std::uint64_t from = end > step ? end - step : 0;
      const std::uint64_t readFrom = from == 0 ? 0 : from - 1;
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, end + line.size()) - readFrom);
      const std::string_view text(piece, billing_->read(readFrom, piece, length));
      for (std::size_t at = text.rfind(line, static_cast<std::size_t>(end - 1 - readFrom));
           at != std::string_view::npos && readFrom + at >= from;
           at = at == 0 ? std::string_view::npos : text.rfind(line, at - 1)) {
        if (readFrom + at == 0 || text[at - 1] == '\n') return readFrom + at;
      }
      end = from;
    }
    return std::nullopt;
  }

  // A batch was noted but the note was never followed by the next one: find which of its
  // lines are in the billing log, finish a line cut at its end, and go on after the last
  // record whose line is there.
  void checkPendingBatch(const ProgressRecord& noted) {
    // The batch's lines again, from the same records: reading is deterministic.
    DetailLogInput again;
    AccountingEntry entry;
    again.reader.attach(*work_, noted.consumed);
    std::string lines;
    std::vector<std::size_t> lineEnds;
    std::vector<std::uint64_t> recordEnds;
    RecordBytes line;
    while (again.reader.offset() < noted.batchEnd) {
      int code = 0;
      EntryResult result = nextAccountingEntry(again, entry, nullptr, &code);
      if (result == EntryResult::ReadFailed) fail(kRemovalFailed, code);
      if (result == EntryResult::EndOfFile) break;
      formatBillingLine(entry, terminalDesignation_, line);
      lines.append(line.view());
      lineEnds.push_back(lines.size());
      recordEnds.push_back(again.reader.offset());
    }
    std::vector<std::string_view> batchLines;
    std::size_t from = 0;
    for (std::size_t end : lineEnds) {
      batchLines.push_back(std::string_view(lines).substr(from, end - from));
      from = end;
    }

    // The billing log from the noted start, a piece at a time: a batch noted against a shorter
    // file (one that replaced the billing log for a while) is looked for from near the start
    // of a log that may be years long.
    const std::uint64_t size = billing_->size();
    BatchScan scan(batchLines);
    char piece[kScanPieceSize];
    for (std::uint64_t at = std::min(noted.billingStart, size); at < size && !scan.done();) {
      auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, size - at));
      const std::size_t got = billing_->read(at, piece, length);
      if (got == 0) break;
      scan.feed(std::string_view(piece, got));
      at += got;
    }
    BatchCheck check = scan.result();
    if (!check.completion.empty()) billing_->append(check.completion);
    // Lines found are noted as billed only once they are on the disk: the crash may have come
    // before their sync.
    if (check.linesPresent > 0) billing_->sync();
    progress_.consumed =
        check.linesPresent == 0 ? noted.consumed : recordEnds[check.linesPresent - 1];
    settled_ = false;
    // A billing log that ends before the batch was to begin is another file than the one the
    // batch went to (one that stands under the name for a while): that none of its lines is
    // here says nothing, so the note stays until the batch's records go out again, noted anew.
    if (check.linesPresent == 0 && size < noted.billingStart) return;
    settle();
  }

  FileSystem& fileSystem_;
  IoTrap& trap_;
  Console& console_;
  const TextField& terminalDesignation_;
  std::string workPath_;
  std::string progressPath_;
  AppendLog* billing_ = nullptr;
  std::unique_ptr<File> work_;
  bool removeWhenDone_ = false;

  ProgressRecord progress_;     // what is known to be in the billing log
  bool progressOnDisk_ = false;  // a progress record of this work file exists
  bool settled_ = true;          // the progress record on the disk shows no batch

  char* batch_;
  std::size_t batchLength_ = 0;
  std::uint64_t batchEnd_ = 0;  // the offset after the last record gathered
  RecordBytes line_;
};

void setBillingBatchCapacity(std::size_t bytes) {
  batchCapacity = std::clamp<std::size_t>(bytes, RecordBytes::kCapacity, kBatchCapacity);
}

void appendBillingLine(AccountingPass& pass, const AccountingEntry& entry,
                       std::uint64_t recordEnd) {
  pass.gather(entry, recordEnd);
}

void endAccountingPass(AccountingPass& pass) { pass.end(); }

namespace {

// Finishes a work file that an earlier pass (or run) took: what is left in it is billed, and
// it is removed with its progress record.
void finishLeftover(AccountingPass& pass) {
  if (pass.openWorkFile(true)) pass.convert();
}

}  // namespace

void runAccountingPass(IoTrap& trap, TextField& trapInfo, RecordFile& detailLog,
                       AppendLog& billingLog, const TextField& radiusLogPath,
                       const TextField& billingLogPath, const TextField& terminalDesignation,
                       Console& console) {
  FileSystem& fileSystem = detailLog.fileSystem();
  trap.TRAP(Handler::RadiusInput, trapInfo);
  // The file taken is the one the server writes: for a name that is a symbolic link, the
  // link's target (a renamed link would leave the server writing on where no later pass
  // reads). The work file and the progress record stand beside it, and this copy of the
  // program holds it alone before anything of it is touched.
  // Nothing is taken, renamed or removed where others may write, nor through a link that
  // another user planted there (findSiteFile).
  const std::string detailPath = detailLog.hostPathFor(radiusLogPath);
  std::string servedPath;
  if (!detailPath.empty()) {
    std::string refusal;
    if (int code = findSiteFile(fileSystem, detailPath, true, &servedPath, &refusal); code != 0) {
      trap.raise(kOpenFailed, SourcePlace::current(), code, refusal);
    }
    detailLog.holdWorkLock(servedPath, kOpenFailed);
  }
  try {
    detailLog.OPEN(radiusLogPath);
  } catch (const IoError&) {
    // No detail log: the normal state while nothing new was logged. A work file from before
    // is still finished, then the driver shows the Radius INPUT message.
    if (servedPath.empty()) throw;
    AccountingPass pass(fileSystem, trap, console, terminalDesignation, servedPath);
    if (!pass.workFileExists()) throw;
    trap.TRAP(Handler::RadiusOutput, trapInfo);
    billingLog.OPEN(billingLogPath);
    pass.useBilling(billingLog);
    finishLeftover(pass);
    endAccountingPass(pass);
    billingLog.CLOSE();
    throw;
  }
  // Only the pass's own descriptor of the work file may stay open: closing any other one
  // would drop the pass's lock on it. The Radius INPUT handler guards the OPEN only; this
  // close, like every closing of the logs, is guarded by the Radius OUTPUT handler.
  trap.TRAP(Handler::RadiusOutput, trapInfo);
  detailLog.CLOSE();
  billingLog.OPEN(billingLogPath);
  console.DISPLAY({Position(1, 24), EraseToEndOfLine, "Radius working ..."});

  AccountingPass pass(fileSystem, trap, console, terminalDesignation, servedPath);
  pass.useBilling(billingLog);
  if (pass.workFileExists()) {
    const bool detailLogWasTaken = pass.completeInterruptedTake(servedPath);
    finishLeftover(pass);
    endAccountingPass(pass);
    // The work file's lock was busy (the file stays), or the detail log was that work file:
    // the detail log waits for the next pass.
    if (detailLogWasTaken || pass.workFileExists()) {
      endAccountingPass(pass);
      billingLog.CLOSE();
      return;
    }
  }
  pass.dropStaleProgress();
  if (pass.takeDetailLog(servedPath) && pass.openWorkFile(false)) pass.convert();
  endAccountingPass(pass);
  billingLog.CLOSE();
}

}  // namespace dialmate
