#include "accounting/accounting_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/billing_recovery.h"
#include "accounting/radacct_pass.h"
#include "accounting/record_event.h"
#include "text/content_digest.h"
#include "platform/ascii_case.h"
#include "text/dos_name.h"
#include "text/record_file.h"

namespace dialmate {

namespace {

constexpr std::string_view kWorkSuffix = ".work";
constexpr std::string_view kProgressSuffix = ".progress";
// What a pass leaves beside a detail log (the work file, its progress record, a new progress
// record that a crash cut short).
constexpr std::string_view kBesideSuffixes[] = {kWorkSuffix, kProgressSuffix, ".progress.new"};
// The program's files that are never a detail log nor one's own: the one-copy locks, and the
// records kept aside and the takes of the accounting database beside the billing log, which a
// pattern wider than meant would take (".radacct" ends the name of a take and, before
// ".progress", of its note).
constexpr std::string_view kNeverSuffixes[] = {".lock", KeptRecords::kSuffix,
                                               RadacctPass::kWorkSuffix, BilledEvents::kSuffix};
// The most bytes of a record looked through for its event.
constexpr std::size_t kEventBytes = 16 * 1024;
constexpr std::string_view kRetransmission =
    "a retransmission of an event billed already, not billed";

}  // namespace

std::vector<PatternMatch> findDetailLogs(FileSystem& fileSystem, const std::string& hostPattern,
                                         std::vector<std::string>* clashes) {
  return findMatches(fileSystem, hostPattern, kBesideSuffixes, kNeverSuffixes, clashes);
}

Console::StatusLine userNameLine(Console& console, const AccountingEntry& entry) {
  return Console::StatusLine(console, {Position(40, 24), EraseToEndOfLine, entry.userName});
}

EntryResult nextAccountingEntry(DetailLogInput& detailLog, AccountingEntry& entry,
                                Console* console, int* hostCode, Console::StatusLine* userLine) {
  std::string_view ahead;  // nothing else reads the work file until the entry is complete
  for (;;) {
    // A record in the common form is taken as its characters where it stands, without being
    // read into the record field.
    std::size_t blanks = 0;
    std::string_view text;
    DetailLogReader::Result result = detailLog.reader.next(detailLog.record, &blanks, &text,
                                                           hostCode, ahead);
    ++detailLog.ticks;
    if (console != nullptr) console->tick();
    if (result == DetailLogReader::Result::Record && detailLog.parser.passesOver(blanks, text)) {
      continue;
    }
    if (result != DetailLogReader::Result::Record) {
      detailLog.unfinishedFrom = detailLog.parser.betweenRecords() ? detailLog.reader.offset()
                                                                   : detailLog.recordStart;
      detailLog.parser.restart();
      return result == DetailLogReader::Result::End ? EntryResult::EndOfFile
                                                    : EntryResult::ReadFailed;
    }
    switch (detailLog.parser.take(blanks, text, entry)) {
      case AccountingEntryParser::Outcome::Continue:
        break;
      case AccountingEntryParser::Outcome::RecordStarted:
        detailLog.recordStart = detailLog.reader.recordStart();
        break;
      case AccountingEntryParser::Outcome::UserNameKnown:
        if (userLine != nullptr) {
          userLine->show();
        } else if (console != nullptr) {
          userNameLine(*console, entry).show();
        }
        break;
      case AccountingEntryParser::Outcome::EntryComplete:
        return EntryResult::Complete;
      case AccountingEntryParser::Outcome::NoUserName:
        detailLog.lacking = "User-Name";
        return EntryResult::NoLine;
      case AccountingEntryParser::Outcome::NoStatus:
        detailLog.lacking = "Acct-Status-Type";
        return EntryResult::NoLine;
    }
  }
}

AccountingPass::AccountingPass(FileSystem& fileSystem, IoTrap& trap, Console& console,
                               const TextField& terminalDesignation, std::size_t batchCapacity)
    : fileSystem_(fileSystem),
      trap_(trap),
      console_(console),
      terminalDesignation_(terminalDesignation),
      detailLogLock_(fileSystem),
      patternLock_(fileSystem),
      work_(fileSystem, trap),
      kept_(fileSystem, trap),
      events_(fileSystem, trap),
      userLine_(userNameLine(console, entry_)),
      batchCapacity_(std::max<std::uint64_t>(batchCapacity, 1)),
      lines_(new char[kLineBufferSize]) {
  // A record's line of gigabytes, scanned for its end between two ticks, still hears a stop.
  work_.checkBeforeReads(console);
}

bool AccountingPass::onlyWorkFileLeft(const TextField& radiusLogPath) {
  const std::string name = hostPathOf(radiusLogPath);
  pattern_ = hasWildcards(name);
  if (pattern_) return findPattern(name);
  // Nothing is taken, renamed or removed where others may write, nor through a link that
  // another user planted there; this copy of the program holds the file alone first.
  if (!work_.placeFor(detailLogLock_, radiusLogPath, kWorkSuffix, kProgressSuffix)) return false;
  return !work_.servedIsThere() && work_.exists();
}

// What a pass leaves when it ends, by an error too: nothing. The work file is closed (its lock
// goes with it, so that it is not held through the route's prompt), and nothing gathered,
// noted or settled stays for the next pass, which might find the work file busy and append or
// note it as its own.
class AccountingPass::PassScope {
 public:
  PassScope(AccountingPass& pass, AppendLog& billingLog) : pass_(pass) {
    pass_.billing_ = &billingLog;
    pass_.kept_.placeBeside(billingLog.hostPath());
    pass_.events_.placeBeside(billingLog.hostPath());
    pass_.forget();
  }
  ~PassScope() { pass_.forget(); }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  AccountingPass& pass_;
};

void AccountingPass::forget() {
  work_.close();
  kept_.close();
  events_.close();
  removeWhenDone_ = false;
  progressOnDisk_ = false;
  settled_ = true;
  linesLength_ = 0;
  batchNoted_ = false;
  batchKept_ = false;
}

void AccountingPass::finishWorkFile(AppendLog& billingLog) {
  const PassScope scope(*this, billingLog);
  if (pattern_) {
    convertMatches();
  } else {
    finishLeftover();
  }
}

void AccountingPass::openDetailLog(const TextField& radiusLogPath, const SourcePlace& where) {
  if (!pattern_) {
    detailLogFile_.reset();  // as OPEN closes first
    std::string dosPath;
    detailLogFile_ =
        openNamedFile(fileSystem_, trap_, radiusLogPath, &dosPath, &detailLogPath_, where);
  } else if (!detailLogFound_) {
    // The pattern, as found, names what was looked for where.
    trap_.raise(kOpenFailed, where, ENOENT, {}, patternFound_);
  }
}

void AccountingPass::closeDetailLog(const SourcePlace& where) {
  if (!detailLogFile_) return;
  const int code = detailLogFile_->close();
  detailLogFile_.reset();
  if (code != 0) trap_.raise(kCloseFailed, where, code, {}, detailLogPath_);
}

void AccountingPass::convert(AppendLog& billingLog) {
  const PassScope scope(*this, billingLog);
  if (pattern_) {
    convertMatches();
  } else {
    convertDetailLog();
  }
}

// Holds the pattern's one-copy lock, then finds what it stands for; true when that is only
// what earlier passes left.
bool AccountingPass::findPattern(const std::string& pattern) {
  holdPatternLock(pattern);
  std::vector<std::string> clashes;
  matches_ = findDetailLogs(fileSystem_, pattern, &clashes);
  if (!clashes.empty()) trap_.raise(kOpenFailed, SourcePlace::current(), 0, sameNameLine(clashes));
  std::vector<FileIdentity> siteFiles;
  for (const TextField* name : siteFiles_) {
    FileIdentity identity;
    if (findNamedIdentity(fileSystem_, *name, &identity)) siteFiles.push_back(identity);
  }
  // A pattern wider than meant would have the billing log or the user list taken as a detail
  // log, and removed.
  std::erase_if(matches_, [&](const PatternMatch& match) {
    return match.present &&
           std::find(siteFiles.begin(), siteFiles.end(), match.identity) != siteFiles.end();
  });
  orderOldestFirst(matches_);
  detailLogFound_ = std::any_of(matches_.begin(), matches_.end(),
                                [](const PatternMatch& match) { return match.present; });
  return !matches_.empty() && !detailLogFound_;
}

// Copies whose settings name the same pattern meet at its lock, wherever each runs, before
// either has looked at its files.
void AccountingPass::holdPatternLock(const std::string& pattern) {
  const PatternSplit split = splitAtFirstWildcard(pattern);
  std::vector<std::string> clashes;
  const std::string directory = findCaseBlind(fileSystem_, split.directory, &clashes);
  if (!clashes.empty()) trap_.raise(kOpenFailed, SourcePlace::current(), 0, sameNameLine(clashes));
  const std::string place =
      directory.empty() ? directory : directory.back() == '/' ? directory : directory + '/';
  patternFound_ = place + split.rest;
  std::string key = split.rest;
  for (char& c : key) c = lowerAscii(c);
  ContentDigest digest;
  digest.add(0, key.data(), key.size());
  char name[32];
  std::snprintf(name, sizeof name, "dialmate-%016llx",
                static_cast<unsigned long long>(digest.value()));
  try {
    patternLock_.hold(place + name, trap_, kOpenFailed);
  } catch (AnotherCopyAtWork& other) {
    other.file = place + split.rest;
    throw;
  }
}

// Each file of the pattern in turn, oldest first, as a detail log of its own.
void AccountingPass::convertMatches() {
  for (const PatternMatch& match : matches_) {
    forget();
    work_.placeAt(detailLogLock_, match.path, kWorkSuffix, kProgressSuffix);
    convertDetailLog();
  }
}

// Finishes a work file left from before, then takes the detail log and bills its records.
void AccountingPass::convertDetailLog() {
  if (work_.exists()) {
    const bool detailLogWasTaken = work_.completeInterruptedTake();
    finishLeftover();
    // The work file's lock was busy (the file stays), or the detail log was that work file:
    // the detail log waits for the next pass.
    if (detailLogWasTaken || work_.exists()) return;
  }
  // A progress record without its work file is one that a crash between the two removals
  // left: it is dropped before a work file is taken, so that any record found beside a work
  // file is that file's own, and one that does not fit it is damage.
  work_.dropNote();
  // A file of a pattern may be no more than what earlier passes left of it.
  if (pattern_ && !work_.servedIsThere()) return;
  // From the take on the server writes a new detail log, and the records taken are ours
  // alone. A work file that stands there now (another copy's, where locks do not work) is
  // never replaced: it is finished by the next pass.
  if (work_.take()) {
    ++counts_.filesTaken;
    if (openWorkFile(false)) billRecords();
  }
  end();
}

std::uint64_t AccountingPass::backlogBytes() {
  if (work_.path().empty()) return 0;
  const FileStatus status = work_.status();
  if (!status.exists) return 0;
  // The progress known is that of the work file last opened, when it is this one.
  if (!(status.identity == progress_.workFile)) return status.size;
  return status.size > progress_.consumed ? status.size - progress_.consumed : 0;
}

// Finishes a work file that an earlier pass (or run) took: what is left in it is billed, and
// it is removed with its progress record.
void AccountingPass::finishLeftover() {
  if (openWorkFile(true)) billRecords();
  end();
}

// Opens and locks the work file and finds how far its records reached the billing log,
// finishing a batch that a crash or an error left unchecked. False when there is no work
// file, or another process holds its lock (it is then left for a later pass).
bool AccountingPass::openWorkFile(bool removeWhenDone) {
  removeWhenDone_ = removeWhenDone;
  if (work_.open() != WorkFile::Opening::Opened) return false;
  progress_.workFile = work_.identity();
  char first[Fingerprint::kLength];
  const std::string_view firstBytes = work_.firstBytes(first, sizeof first);
  progress_.fingerprint = fingerprintOf(firstBytes);
  char take[64];
  std::snprintf(take, sizeof take, "%llu:%llu:%016llx",
                static_cast<unsigned long long>(progress_.workFile.device),
                static_cast<unsigned long long>(progress_.workFile.inode),
                static_cast<unsigned long long>(progress_.fingerprint.hash));
  take_ = take;

  std::string line;
  const bool noteExists = work_.readNote(&line);
  const std::optional<ProgressRecord> noted =
      noteExists ? decodeProgress(line) : std::optional<ProgressRecord>();
  progress_.consumed = 0;
  progressOnDisk_ = noteExists;
  settled_ = true;
  // No progress record: nothing of the file was billed yet (a batch is noted before it goes
  // out).
  if (noted && fits(*noted, firstBytes)) {
    progress_.fingerprint = noted->fingerprint;
    progress_.consumed = noted->consumed;
    if (noted->batchPending()) checkPendingBatch(*noted);
  } else if (noteExists) {
    billAfterWhatIsBilled();
  }
  input_.reader.attach(work_, progress_.consumed);
  input_.parser.restart();
  linesLength_ = 0;
  batchNoted_ = false;
  batchKept_ = false;
  batchLines_ = 0;
  batchEnd_ = progress_.consumed;
  batchLimit_ = progress_.consumed + batchCapacity_;
  return true;
}

// Every record of the work file from where its billing stopped, one line each. A record that
// gives no line is kept aside instead, one without an address besides its line, and what the
// last reading of a work file cannot make a record of goes aside before the file is removed:
// no record is only dropped. A record kept aside counts as done in its batch as a billed one
// does.
void AccountingPass::billRecords() {
  for (;;) {
    int code = 0;
    EntryResult result = nextAccountingEntry(input_, entry_, &console_, &code, &userLine_);
    // A read that fails leaves the rest unread: the file must not be removed.
    if (result == EntryResult::ReadFailed) {
      trap_.raise(kRemovalFailed, SourcePlace::current(), code, {}, work_.path());
    }
    if (result == EntryResult::EndOfFile) {
      const std::uint64_t size = work_.size();
      if (removeWhenDone_ && input_.unfinishedFrom < size) {
        keepAside(input_.unfinishedFrom, size, "unfinished at the end of the detail log, not billed",
                  false);
      }
      return;
    }
    ++counts_.recordsRead;
    const std::uint64_t recordEnd = input_.reader.offset();
    std::uint64_t wholeEnd = recordEnd;
    if (result == EntryResult::Complete && retransmitted(input_, &wholeEnd)) {
      keepAside(input_.recordStart, wholeEnd, kRetransmission, false);
      ++counts_.retransmitted;
      result = EntryResult::NoLine;
    } else {
      keepUnbillable(input_, result, entry_);
    }
    if (result == EntryResult::NoLine) {
      batchKept_ = true;
      batchEnd_ = recordEnd;
      if (recordEnd >= batchLimit_) closeBatch();
      continue;
    }
    gather(entry_, recordEnd);
  }
}

// Keeps aside the record that the input read last when it gives no line, or one without an
// address.
void AccountingPass::keepUnbillable(const DetailLogInput& input, EntryResult result,
                                    const AccountingEntry& entry) {
  if (result == EntryResult::NoLine) {
    keepAside(input.recordStart, input.reader.offset(),
              "no " + std::string(input.lacking) + ", not billed", false);
  } else if (result == EntryResult::Complete && entry.framedAddress.isNull()) {
    keepAside(input.recordStart, input.reader.offset(), "no address, billed with port 00", true);
  }
}

// Appends the work file's bytes from start to end to the file of records kept aside, unless it
// holds them already (kept before a crash or an error, and read again).
void AccountingPass::keepAside(std::uint64_t start, std::uint64_t end, std::string_view reason,
                               bool billed) {
  auto bytes = [this, start](std::uint64_t at, char* data, std::size_t length) {
    return work_.bytesAt(start + at, data, length);
  };
  if (!kept_.keep({work_.served(), start, take_}, reason, end - start, bytes)) return;
  ++counts_.kept;
  if (billed) ++counts_.keptBilled;
  keptPath_ = kept_.path();
}

// Whether the entry that the input read last is a retransmission: its record's event billed by
// another record within the last 24 hours (record_event.h, billed_events.h). One that is not is
// noted as billed by this record. *recordEnd: where the whole record ends.
bool AccountingPass::retransmitted(const DetailLogInput& input, std::uint64_t* recordEnd) {
  std::uint64_t at = input.recordStart;
  std::string_view bytes = work_.cursor(at).window();
  RecordEvent event = recordEventOf(bytes);
  if (!event.whole && bytes.size() < kEventBytes) {
    // The record goes on past the bytes at hand.
    eventBytes_.resize(kEventBytes);
    event = recordEventOf(work_.bytesAt(input.recordStart, eventBytes_.data(), kEventBytes));
  }
  *recordEnd = std::max(*recordEnd, input.recordStart + event.length);
  if (!event.known) return false;
  // Where the record stands: its take and its offset.
  ContentDigest origin;
  origin.add(0, take_.data(), take_.size());
  const std::uint64_t offset = input.recordStart;
  origin.add(take_.size(), reinterpret_cast<const char*>(&offset), sizeof offset);
  const BilledEvents::Event billed{event.digest, origin.value(), event.seconds};
  if (events_.billedElsewhere(billed)) return true;
  events_.note(billed);
  return false;
}

void AccountingPass::showKept() {
  showKeptRecords(console_, counts_.kept - counts_.keptBilled, counts_.keptBilled,
                  "accounting record", " billed without an address", keptPath_);
}

// The entry's line joins the batch; the lines gathered go out when there is no room for it.
// recordEnd: the work file's offset just after the entry's record. The entry whose record
// reaches the batch's limit is its last: the batch is then put on the disk.
void AccountingPass::gather(const AccountingEntry& entry, std::uint64_t recordEnd) {
  // Made where it goes while the room left holds the longest line.
  if (kLineBufferSize - linesLength_ >= BillingLine::kCapacity) {
    linesLength_ += formatBillingLine(entry, terminalDesignation_, lines_.get() + linesLength_);
  } else {
    formatBillingLine(entry, terminalDesignation_, line_);
    std::string_view bytes = line_.view();
    if (linesLength_ + bytes.size() > kLineBufferSize) appendLines();
    std::memcpy(lines_.get() + linesLength_, bytes.data(), bytes.size());
    linesLength_ += bytes.size();
  }
  ++batchLines_;
  batchEnd_ = recordEnd;
  if (recordEnd >= batchLimit_) closeBatch();
}

void AccountingPass::note(const ProgressRecord& record) {
  // The events of the records that the note passes are on the disk first: a crash after it
  // must not bill their retransmissions.
  events_.sync();
  work_.writeNote(encodeProgress(record));
  progressOnDisk_ = true;
}

// Appends the lines gathered. Before the first lines of a batch go out, the batch is noted:
// where it starts in the work file and in the billing log, and its limit, the work file's
// offset that its records reach up to (the records read before the reading gets there, as a
// restart reads them again). Only the note after the batch's sync moves the offset on; a crash
// in between is settled by checkPendingBatch.
void AccountingPass::appendLines() {
  if (linesLength_ == 0) return;
  const std::string_view lines(lines_.get(), linesLength_);
  linesLength_ = 0;
  if (batchNoted_) {
    billing_->append(lines);
    return;
  }
  checkBillingInPlace();
  // A limit past the work file's end is its end: the file grows only by a write that was
  // under way, and a note must fit its file.
  batchLimit_ = std::min(batchLimit_, work_.size());
  ProgressRecord pending = progress_;
  pending.batchEnd = batchLimit_;
  pending.billingStart = billing_->end().at;
  pending.batchLength = 0;
  note(pending);
  batchNoted_ = true;
  // The end is taken again: another program may have written its line over a closing 0x1A
  // while the note went to the disk. The lines still go after the noted start.
  billing_->append(lines, billing_->end());
}

// Appends the rest of the batch and puts the billing log on the disk: the batch's records
// are billed from here on, and the next batch starts after them.
void AccountingPass::closeBatch() {
  appendLines();
  if (batchNoted_ || batchKept_) {
    kept_.sync();
    if (batchNoted_) {
      billing_->sync();
      // Lines that went into a billing log renamed meanwhile (IPAD rotating it) are in a file
      // that still exists: they are billed. Only a billing log that no longer has any name lost
      // them; the batch then stays noted, and the next pass finds them missing from the new
      // one.
      billing_->checkHasName();
      counts_.written += batchLines_;
    }
    progress_.consumed = batchEnd_;
    settled_ = false;
    batchNoted_ = false;
    batchKept_ = false;
    batchLines_ = 0;
  }
  batchLimit_ = batchEnd_ + batchCapacity_;
}

// Notes the offset reached, with no batch pending; needed only when the last note still
// shows one, or none was noted but records before it were kept aside.
void AccountingPass::settle() {
  if (settled_) return;
  ProgressRecord reached = progress_;
  reached.batchEnd = reached.billingStart = reached.batchLength = 0;
  note(reached);
  settled_ = true;
}

// Appends what is gathered, notes the progress, and closes the work file; it is removed here
// only when it was taken by an earlier pass (see accounting_pass.h).
void AccountingPass::end() {
  closeBatch();
  settle();
  if (!work_.isOpen()) return;
  kept_.sync();  // what was kept of a last record that the file ended in
  // The work file goes first: a progress record without its file is dropped, a work file
  // without its progress record would be billed again.
  if (removeWhenDone_) work_.removeWithNote();
  work_.close();  // the lock goes with it
}

// The billing log's name still names the file the pass writes to, before a batch goes to
// it: the batches of a pass go on to the billing log that replaced a rotated one only in a
// later pass.
void AccountingPass::checkBillingInPlace() {
  if (billing_->stillNamed()) return;
  // The batch before went to the file that was under the name then: it is noted as billed
  // before the pass ends, or the next pass would look for it in the new billing log.
  settle();
  billing_->refuseNotNamed();
}

// A progress record fits its work file when it names this file (identity and first bytes),
// its offset is a record end within it, and a batch's limit lies within it.
bool AccountingPass::fits(const ProgressRecord& noted, std::string_view first) {
  if (!(noted.workFile == progress_.workFile) || noted.fingerprint.length > first.size() ||
      !(fingerprintOf(first.substr(0, noted.fingerprint.length)) == noted.fingerprint)) {
    return false;
  }
  // A batch's limit lies within the file (it never shrinks), and need not end a record.
  return work_.followsLineEnd(noted.consumed) &&
         (!noted.batchPending() || noted.batchEnd <= work_.size());
}

// A progress record that does not fit its work file (cut, garbage, another file's, offsets
// past its end) says nothing of what was billed. It is reported, and the work file's records
// are looked for in the billing log as a noted batch is after a crash: from the last line
// there that is the first record's, the records whose lines follow (other programs' lines
// passed over) count as billed, and billing goes on from the first one whose line is not
// there.
void AccountingPass::billAfterWhatIsBilled() {
  // As the routes' messages, ended by its own line end; the name on lines of its own, as
  // the screen cuts what passes its edge; yellow again after it, for the pass's own lines.
  const std::string& name = work_.notePath();
  const std::string message =
      "Radius progress file damaged -- the billing log tells what was billed:\r\n" +
      screenLines(name, LineBreak::AtEdge) + "\r\n";
  console_.DISPLAY({"\a", Red, LogAs(Severity::Error), message, Yellow});
  ProgressRecord all = progress_;
  all.consumed = 0;
  all.batchEnd = UINT64_MAX;
  all.billingStart = billing_->size();
  DetailLogInput first;
  AccountingEntry entry;
  first.reader.attach(work_, 0);
  int code = 0;
  EntryResult result = EntryResult::NoLine;
  for (std::uint64_t end = 0; result == EntryResult::NoLine;) {
    result = nextAccountingEntry(first, entry, nullptr, &code);
    if (result == EntryResult::Complete && retransmitted(first, &end)) result = EntryResult::NoLine;
  }
  if (result == EntryResult::ReadFailed) {
    trap_.raise(kRemovalFailed, SourcePlace::current(), code, {}, work_.path());
  }
  if (result == EntryResult::Complete) {
    BillingLine line;
    formatBillingLine(entry, terminalDesignation_, line);
    all.billingStart = billing_->lastLineStart(line.view()).value_or(all.billingStart);
  }
  checkPendingBatch(all);
}

// A batch was noted but the note was never followed by the next one: find which of its lines
// are in the billing log, finish a line cut at its end, and go on after the last record whose
// line is there.
void AccountingPass::checkPendingBatch(const ProgressRecord& noted) {
  // The batch's lines again, one at a time, from the same records: reading is deterministic.
  // The records read before the reading reaches the batch's limit are the batch's.
  DetailLogInput again;
  AccountingEntry entry;
  BillingLine line;
  again.reader.attach(work_, noted.consumed);
  std::uint64_t foundEnd = noted.consumed;   // the record end of the last line found
  std::uint64_t soughtEnd = noted.consumed;  // the record end of the line looked for
  auto nextLine = [&]() -> std::string_view {
    foundEnd = soughtEnd;
    // A record that gives no line ends the batch as one that does. The lines went out without
    // waiting for the records kept aside before them to reach the disk: each is kept again
    // here (the file holds it already but for a power cut), as the one without an address.
    EntryResult result = EntryResult::NoLine;
    while (result == EntryResult::NoLine) {
      if (again.reader.offset() >= noted.batchEnd) return {};
      int code = 0;
      result = nextAccountingEntry(again, entry, nullptr, &code);
      if (result == EntryResult::ReadFailed) {
        trap_.raise(kRemovalFailed, SourcePlace::current(), code, {}, work_.path());
      }
      std::uint64_t wholeEnd = again.reader.offset();
      if (result == EntryResult::Complete && retransmitted(again, &wholeEnd)) {
        keepAside(again.recordStart, wholeEnd, kRetransmission, false);
        result = EntryResult::NoLine;
        continue;
      }
      keepUnbillable(again, result, entry);
    }
    if (result == EntryResult::EndOfFile) return {};
    formatBillingLine(entry, terminalDesignation_, line);
    soughtEnd = again.reader.offset();
    return line.view();
  };
  BatchScan scan(nextLine);

  // The billing log from the noted start: a batch noted against a shorter file (one that
  // replaced the billing log for a while) is looked for from near the start of a log that may
  // be years long.
  const std::uint64_t size = billing_->size();
  billing_->scan(noted.billingStart, [&scan](std::string_view piece) {
    scan.feed(piece);
    return !scan.done();
  });
  BatchCheck check = scan.result();
  if (!check.completion.empty()) billing_->append(check.completion);
  // Lines found are noted as billed only once they are on the disk, and so are the records
  // kept aside before them: the crash may have come before their sync.
  if (check.linesPresent > 0) billing_->sync();
  kept_.sync();
  progress_.consumed = check.completion.empty() ? foundEnd : soughtEnd;
  settled_ = false;
  // A billing log that ends before the batch was to begin is another file than the one the
  // batch went to (one that stands under the name for a while): that none of its lines is
  // here says nothing, so the note stays until the batch's records go out again, noted anew.
  if (check.linesPresent == 0 && size < noted.billingStart) return;
  settle();
}

}  // namespace dialmate
