// What a pass did, counted as it goes, so that a pass that an error stops still tells how far
// it got: for the summary line of a cycle and the program's metrics. Each pass fills the
// counts that are its own and leaves the others at 0.
#ifndef DIALMATE_TEXT_PASS_COUNTS_H_
#define DIALMATE_TEXT_PASS_COUNTS_H_

#include <cstdint>

namespace dialmate {

struct PassCounts {
  std::uint64_t recordsRead = 0;   // records taken from the input: user records, accounting records
  std::uint64_t written = 0;       // users written to the users file; billing lines on the disk
  std::uint64_t skipped = 0;       // user records that gave no entry
  std::uint64_t filesTaken = 0;    // detail logs taken from the server
  std::uint64_t kept = 0;          // accounting records kept aside (text/kept_records.h)
  std::uint64_t keptBilled = 0;    // of them, billed all the same (without an address)
  std::uint64_t retransmitted = 0;  // of them, a retransmission of an event billed already
  std::uint64_t backlogBytes = 0;  // bytes of a work file not yet known to be billed

  // Two passes' counts together (the detail log's and the accounting database's billing).
  PassCounts& operator+=(const PassCounts& other) {
    recordsRead += other.recordsRead;
    written += other.written;
    skipped += other.skipped;
    filesTaken += other.filesTaken;
    kept += other.kept;
    keptBilled += other.keptBilled;
    retransmitted += other.retransmitted;
    backlogBytes += other.backlogBytes;
    return *this;
  }
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_PASS_COUNTS_H_
