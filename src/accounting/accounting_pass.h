// The accounting pass: every record of the RADIUS detail log becomes one line at the end of the
// IPAD billing log, exactly once, whatever stops the pass (README, "Accounting: every record
// billed exactly once"). The pass alone finds the detail log that its name stands for and holds
// its one-copy lock; it reaches its files through the text services only (dos_name.h,
// name_pattern.h, record_file.h, work_file.h, work_lock.h, kept_records.h, append_log.h). Its
// I/O errors go through the trap, and it catches none (the driver's cycle does, at the route of
// the handler it armed).
#ifndef DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_
#define DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/accounting_entry.h"
#include "accounting/billing_line.h"
#include "accounting/detail_log_reader.h"
#include "accounting/progress_record.h"
#include "text/append_log.h"
#include "text/billed_events.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/kept_records.h"
#include "text/name_pattern.h"
#include "text/pass_counts.h"
#include "text/text_field.h"
#include "text/work_file.h"
#include "text/work_lock.h"

namespace dialmate {

// The detail log as the pass reads it: the records of the work file, and the reading of them
// into entries.
struct DetailLogInput {
  DetailLogReader reader;
  AccountingEntryParser parser;
  // The last record read into a field (records taken as their characters are not).
  TextField record{AccountingEntryParser::kRecordCapacity};
  // The records taken, each end of file met included: the keyboard checks' ticks.
  std::uint64_t ticks = 0;
  // The offset of the date line of the last accounting record begun.
  std::uint64_t recordStart = 0;
  // At end of file: where the bytes begin that made no record or entry (an unfinished record,
  // a last line without its line end); the offset reached when there are none.
  std::uint64_t unfinishedFrom = 0;
  // What the last accounting record that gave no entry lacked ("User-Name").
  std::string_view lacking;
};

enum class EntryResult { Complete, EndOfFile, ReadFailed, NoLine };

// Reads on from the input's position until one entry is complete, showing each user name at
// column 40 of row 24 (when console is not null: through userLine when given, a status line of
// entry's user name that the caller keeps) and making a keyboard check per record. At
// end of file what was gathered for an unfinished record is dropped. ReadFailed: *hostCode
// holds the host's code. NoLine: an accounting record closed that gives no entry (it runs from
// recordStart to the input's offset, and lacking says what it lacks). A Complete entry's record
// begins at recordStart too.
EntryResult nextAccountingEntry(DetailLogInput& detailLog, AccountingEntry& entry,
                                Console* console, int* hostCode,
                                Console::StatusLine* userLine = nullptr);
// The status line that shows an entry's user name as its record is read.
Console::StatusLine userNameLine(Console& console, const AccountingEntry& entry);

// The detail logs that a host path pattern stands for, as a pass finds them (findMatches, with
// the files that a pass keeps beside each and those that it never takes); in no order.
std::vector<PatternMatch> findDetailLogs(FileSystem& fileSystem, const std::string& hostPattern,
                                         std::vector<std::string>* clashes);

// One accounting pass per cycle, by the driver, in these steps (cycle steps 6 to 9); the first
// and the second are given the detail log's name field (record 5):
//   1. Radius INPUT handler armed: onlyWorkFileLeft(). When true, the Radius OUTPUT handler
//      armed, the billing log opened, finishWorkFile(), the billing log closed, and the Radius
//      INPUT handler armed again.
//   2. openDetailLog() (a missing detail log raises 03: the Radius INPUT route, the normal end
//      while nothing new was logged).
//   3. Radius OUTPUT handler armed, closeDetailLog(), the billing log opened, "Radius working
//      ..." shown, convert(), the billing log closed.
// The pass's state lives for the whole run, so that converting allocates nothing per record;
// each pass starts, and ends (by an error too), with nothing of an earlier one: the work file
// closed, nothing gathered or noted.
class AccountingPass {
 public:
  // One batch: the lines of the records in this many bytes of the work file, noted, appended
  // and put on the disk as one (about 20 MiB of lines: a handful of syncs for 1 M records).
  static constexpr std::uint64_t kBatchCapacity = 64 << 20;
  // The lines gathered before they go out, in pieces, to the billing log.
  static constexpr std::size_t kLineBufferSize = 256 * 1024;

  // batchCapacity: the bytes of the work file whose records make one batch (the record that
  // reaches past them is the batch's last); tests take small ones to stop a pass between
  // batches. All must outlive the pass.
  AccountingPass(FileSystem& fileSystem, IoTrap& trap, Console& console,
                 const TextField& terminalDesignation,
                 std::uint64_t batchCapacity = kBatchCapacity);

  // The names of the site's other files (DIALMATE.CFG and records 1, 2 and 6), which a
  // pattern never takes whatever it matches. They must outlive the pass.
  void neverTake(std::initializer_list<const TextField*> siteFiles) { siteFiles_ = siteFiles; }

  // Finds the file that the detail log's name stands for (for a symbolic link, the file it names;
  // the work file stands beside that) and holds its one-copy lock, until the run ends or another
  // file's is held, before anything of it is touched; true when a work file is left there from
  // before but no detail log stands there.
  // For a pattern (name_pattern.h): holds the pattern's lock ("dialmate-" and a digest of the
  // pattern's part from its first wildcard on, with ".lock", in the directory before that part)
  // and finds every regular file that it matches, oldest last change first, and every work file
  // and progress record left beside a match whose detail log is gone, but never the program's own
  // files nor the site's (neverTake); true when there are such but only what earlier passes left
  // of them. Errors: 03 (a refused link or directory, a lock file that cannot be made);
  // AnotherCopyAtWork.
  bool onlyWorkFileLeft(const TextField& radiusLogPath);
  // Finishes the work file left (for a pattern, each one found), into the open billing log:
  // what is left in it is billed, and it is removed with its progress record. Errors: 03, 08,
  // 30 as for convert().
  void finishWorkFile(AppendLog& billingLog);
  // The detail log's OPEN (record_file.h: openNamedFile), which only finds it; for a pattern,
  // 03 with the host's ENOENT when it matched no detail log (only work files, or nothing).
  void openDetailLog(const TextField& radiusLogPath,
                     const SourcePlace& where = SourcePlace::current());
  // The detail log's CLOSE, after its OPEN: the pass takes the file by renaming it, and no
  // descriptor of it but the work file's may stay open (closing another one would drop the
  // work file's lock). Error: 09 (the file is closed all the same).
  void closeDetailLog(const SourcePlace& where = SourcePlace::current());
  // Finishes a work file left from before, then takes the detail log and converts every record
  // into one billing line exactly once, into the open billing log. The take is a rename to the
  // work file (work_file.h), after which the server starts a new detail log and the work file
  // grows only by a write already under way; the work file is read to its end under its lock and
  // its lines go out in batches: the batch noted in the progress record, appended and put on the
  // disk, and only then its progress noted, so that records before the noted offset are never read
  // again. A work file taken is read once more and removed, with its progress record, by the next
  // pass, so that a write under way at the take is not lost. A work file that another process
  // holds locked stays, and so does the detail log until a later pass. Error numbers: 03 a file
  // that cannot be opened or taken (also a billing log no longer under its name when a batch is to
  // go out), 08 a billing or progress write that failed (also a batch that went into a billing log
  // removed meanwhile: it stays noted, and goes to the billing log found next time), 30 a work
  // file that could not be read to its end or removed (its records stay, and are not billed
  // again). For a pattern, each file found in turn, holding its one-copy lock while it is worked
  // on; one whose work file another process holds is left for a later pass.
  void convert(AppendLog& billingLog);

  // What the pass did since the last reset (pass_counts.h): accounting records read, billing
  // lines on the disk, detail logs taken, records kept aside. Counted as they go, so an error
  // leaves what was done.
  const PassCounts& counts() const { return counts_; }
  // The message of the records kept aside since the last reset, when there are any: how many,
  // billed or not, and the file that holds them.
  void showKept();
  void resetCounts() { counts_ = PassCounts{}; }
  // The bytes of the work file beside the detail log that are not known to be billed: 0 when
  // there is none, its whole size when the pass has not read its progress record. Asks the
  // host; raises nothing.
  std::uint64_t backlogBytes();

 private:
  class PassScope;
  void forget();
  bool findPattern(const std::string& pattern);
  void holdPatternLock(const std::string& pattern);
  void convertMatches();
  void convertDetailLog();
  bool openWorkFile(bool removeWhenDone);
  void billRecords();
  void keepUnbillable(const DetailLogInput& input, EntryResult result,
                      const AccountingEntry& entry);
  void keepAside(std::uint64_t start, std::uint64_t end, std::string_view reason, bool billed);
  bool retransmitted(const DetailLogInput& input, std::uint64_t* recordEnd);
  void gather(const AccountingEntry& entry, std::uint64_t recordEnd);
  void appendLines();
  void closeBatch();
  void settle();
  void end();
  void finishLeftover();
  void checkBillingInPlace();
  bool fits(const ProgressRecord& noted, std::string_view first);
  void billAfterWhatIsBilled();
  void checkPendingBatch(const ProgressRecord& noted);
  void note(const ProgressRecord& record);

  FileSystem& fileSystem_;
  IoTrap& trap_;
  Console& console_;
  const TextField& terminalDesignation_;
  std::vector<const TextField*> siteFiles_;
  // The detail log's one-copy lock, of the file that its name or a pattern's match stands for;
  // and the detail log from its OPEN to its CLOSE, with its host path.
  WorkLock detailLogLock_;
  std::unique_ptr<File> detailLogFile_;
  std::string detailLogPath_;

  // A name with wildcards: its lock, and what this pass found of it, oldest first.
  bool pattern_ = false;
  std::string patternFound_;  // the pattern, its directory as found
  WorkLock patternLock_;
  std::vector<PatternMatch> matches_;
  bool detailLogFound_ = false;  // a regular file among the matches

  WorkFile work_;
  AppendLog* billing_ = nullptr;
  bool removeWhenDone_ = false;
  // Records that give no billing line, or one without an address, beside the billing log; the
  // take of the work file open, which tells it apart from others under its name there.
  KeptRecords kept_;
  BilledEvents events_;
  std::string eventBytes_;  // a record's bytes beyond those at hand, for its event
  std::string take_;
  std::string keptPath_;  // the file of the records kept since the last reset

  ProgressRecord progress_;      // what is known to be in the billing log
  bool progressOnDisk_ = false;  // a progress record of this work file exists
  bool settled_ = true;          // the progress record on the disk shows no batch

  DetailLogInput input_;
  AccountingEntry entry_;
  Console::StatusLine userLine_;  // entry_'s user name, shown as each record is read
  BillingLine line_;
  const std::uint64_t batchCapacity_;
  std::unique_ptr<char[]> lines_;  // the lines gathered, kLineBufferSize bytes
  std::size_t linesLength_ = 0;
  bool batchNoted_ = false;       // the batch's note is on the disk, and lines of it went out
  std::uint64_t batchEnd_ = 0;    // the offset after the last record gathered
  std::uint64_t batchLimit_ = 0;  // the offset whose reaching ends the batch
  std::size_t batchLines_ = 0;    // the lines of the batch gathered so far
  bool batchKept_ = false;        // records of the batch that give no line were kept aside
  PassCounts counts_;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_
