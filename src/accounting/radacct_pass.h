// The accounting pass from the accounting database (record 11 of DIALMATE.CFG): the sessions
// that the RADIUS servers' `sql` module writes into radacct become lines at the end of the IPAD
// billing log, a connect line for each session's start and a disconnect line for its stop,
// each exactly once, in the order of the events' times (session_line.h says what a line holds).
// README, "Accounting from several RADIUS servers".
//
// The billing log is what was billed; the database records what was taken to be billed. Each
// take (platform/accounting_database.h) goes through a file of the program's own beside the
// billing log, "<billing log>.radacct", before its commit:
//   1. the take's lines (and the records of the events that give no whole line) are written to
//      the file and put on the disk, the file named by the take;
//   2. the take is recorded and committed: its events are the file's from then on;
//   3. the file is billed as a detail log's work file is, in one batch: the batch noted in
//      "<billing log>.radacct.progress", the lines appended and put on the disk, and the file
//      removed with its note.
// A file without a note is a take whose commit may not have been made: the database tells
// (takeRecorded), and the file is billed or removed. A noted batch that a crash cut short is
// found again in the billing log's tail (billing_recovery.h), and billed on from the first line
// that is not there. So a kill at any moment, a database that stops in the middle, or a billing
// log rotated meanwhile loses no line and doubles none. A copy of the program holds the billing
// log's one-copy lock ("<billing log>.lock", work_lock.h) from its first pass on.
//
// Local I/O errors go through the trap (the Radius OUTPUT route); the pass catches none. A
// database that fails costs the pass, which the next one does again.
#ifndef DIALMATE_ACCOUNTING_RADACCT_PASS_H_
#define DIALMATE_ACCOUNTING_RADACCT_PASS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "accounting/accounting_entry.h"
#include "accounting/progress_record.h"
#include "platform/accounting_database.h"
#include "platform/calendar_time.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/kept_records.h"
#include "text/pass_counts.h"
#include "text/text_field.h"
#include "text/work_file.h"
#include "text/work_lock.h"

namespace dialmate {

class RadacctPass {
 public:
  static constexpr std::string_view kWorkSuffix = ".radacct";
  static constexpr std::string_view kProgressSuffix = ".radacct.progress";

  // calendar reads the events' times (the host's local time). All must outlive the pass.
  RadacctPass(FileSystem& fileSystem, IoTrap& trap, Console& console,
              const TextField& terminalDesignation, CalendarOf calendar);
  ~RadacctPass();

  // One pass, with the Radius OUTPUT handler armed and the billing log open: a take left from
  // before is finished, then the sessions' new events are taken and billed, a take after
  // another until none is left. False when the database failed (database.failure() says why;
  // what was billed stays billed). Errors (through the trap): 03 (the file or its lock cannot
  // be made, the billing log no longer under its name), 08 (a write of the billing log, the
  // file, its note or the records kept aside), 30 (the file cannot be read or removed);
  // AnotherCopyAtWork.
  bool bill(const TextField& connection, AccountingDatabase& database, AppendLog& billingLog);

  // What the pass did since the last reset: events read, billing lines on the disk, records
  // kept aside, and the file that holds these.
  const PassCounts& counts() const { return counts_; }
  // The message of the events kept aside since the last reset, when there are any.
  void showKept();
  void resetCounts() { counts_ = PassCounts{}; }

 private:
  class Take;
  bool finishLeftover(const TextField& connection, AccountingDatabase& database);
  bool takeOnce(const TextField& connection, AccountingDatabase& database, bool* more);
  void billTake();
  std::uint64_t recoverBatch(const ProgressRecord& noted);
  void billFrom(std::uint64_t from);
  bool keepAside(std::uint64_t row, std::uint64_t at, std::string_view reason, bool billed,
                 std::uint64_t start, std::uint64_t end);

  FileSystem& fileSystem_;
  IoTrap& trap_;
  Console& console_;
  const TextField& terminalDesignation_;
  const CalendarOf calendar_;
  WorkLock lock_;
  WorkFile work_;
  KeptRecords kept_;
  AppendLog* billing_ = nullptr;
  std::string keptPath_;
  std::string takeName_;  // of the file open
  ProgressRecord progress_;
  AccountingEntry entry_;
  PassCounts counts_;
};

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_RADACCT_PASS_H_
