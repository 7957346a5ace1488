// The accounting pass: every record of the RADIUS detail log becomes one line at the end of
// the IPAD billing log, exactly once.
//
// The detail log is taken from the RADIUS server by renaming it to a work file beside it
// ("<detail log>.work"; for a name that is a symbolic link, the link's target is the file
// taken, and the work file stands beside that): the server then starts a new detail log, and
// the records in the work file can only grow by a write that was already under way. The work
// file is locked (fcntl), read to its end, its lines appended to the billing log in large
// appends and put on the disk, and only then is progress noted in "<detail log>.progress"
// (replaced atomically; before each append it also notes the batch being appended, which a
// restart checks against the billing log). A work file taken by one pass is read once more and
// removed, with its progress record, by the next pass, so that a write the server had under way
// when the file was taken is not lost; a work file left by an earlier run is likewise finished
// before the detail log is taken again. A work file whose lock another process holds is left
// for a later pass, and the detail log stays in place until then.
//
// Nothing is billed twice whatever stops the pass (an I/O error, a failed removal, a crash):
// records before the noted offset are never read again. Lines that other programs append to
// the billing log are never overwritten: every append goes to the end as found at that moment.
#ifndef DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_
#define DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_

#include <cstddef>
#include <cstdint>

#include "accounting/accounting_entry.h"
#include "accounting/detail_log_reader.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/text_field.h"

namespace dialmate {

// Cycle steps 6 to 9: arms the Radius INPUT handler and takes the detail log, arms the Radius
// OUTPUT handler and opens the billing log, shows "Radius working ...", converts every record
// into one billing line exactly once, and ends the pass (both logs closed, the detail log
// taken away from its name). I/O errors go through the trap: IoError{Handler::RadiusInput or
// RadiusOutput} propagates to the driver, which shows the route's message; the files may be
// left open (the driver's STOP and the next pass close them). With no detail log, a work file
// left from before is still finished (under the Radius OUTPUT handler) before the Radius INPUT
// error goes on to the driver. Error numbers: 03 a file that cannot be opened or taken (also a
// billing log no longer under its name when a batch is to go out), 08 a billing or progress
// write that failed (also a batch that went into a billing log removed meanwhile: it stays
// noted, and goes to the billing log found next time), 30 a work file that could not be read
// to its end or removed (its records stay, and are not billed again).
void runAccountingPass(IoTrap& trap, TextField& trapInfo, RecordFile& detailLog,
                       AppendLog& billingLog, const TextField& radiusLogPath,
                       const TextField& billingLogPath, const TextField& terminalDesignation,
                       Console& console);

// The detail log as the pass reads it: the records of the work file, and the reading of them
// into entries. Exists for the whole run, so that reading allocates nothing.
struct DetailLogInput {
  DetailLogReader reader;
  DetailRecordReader parser;
  TextField record{DetailRecordReader::kRecordCapacity};
};

enum class EntryResult { Complete, EndOfFile, ReadFailed };

// Reads on from the input's position until one entry is complete, showing each user name at
// column 40 of row 24 (when console is not null) and making a keyboard check per record. At
// end of file what was gathered for an unfinished record is dropped. ReadFailed: *hostCode
// holds the host's code.
EntryResult nextAccountingEntry(DetailLogInput& detailLog, AccountingEntry& entry,
                                Console* console, int* hostCode);

// The size of one batch of billing lines: 1 MiB, and never more. Tests take smaller batches to
// stop a pass between them.
void setBillingBatchCapacity(std::size_t bytes);

// The pass's own state (batch buffer, work file, progress record), defined with the pass.
class AccountingPass;

// Builds the entry's connect or disconnect line and gathers it for the billing log; a full
// batch is appended first. recordEnd: the work file's offset just after the entry's record.
// Errors: 08 (through the trap).
void appendBillingLine(AccountingPass& pass, const AccountingEntry& entry,
                       std::uint64_t recordEnd);

// Appends what is gathered, puts the billing log on the disk, notes the progress, and closes
// the pass's own files (runAccountingPass then closes the billing log). The work
// file is removed here only when it was taken by an earlier pass (see above). Errors: 08, 09,
// 30 (through the trap).
void endAccountingPass(AccountingPass& pass);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_ACCOUNTING_PASS_H_
