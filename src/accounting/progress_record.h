// How far the records of a work file have reached the billing log.
//
// The progress record is the one-line note beside the work file (text/work_file.h). It names
// the work file (its identity, and a fingerprint of its first bytes, so that a new file that
// happens to get a removed file's inode is never taken for it) and the offset up to which its
// records are in the billing log. Before a batch of billing lines is appended it also notes the
// batch: the offset that its records reach, and where in the billing log the batch was to
// begin. After a crash the pass checks whether those lines reached the billing log, so that no
// record is billed twice nor lost, whatever moment the program was stopped at.
#ifndef DIALMATE_ACCOUNTING_PROGRESS_RECORD_H_
#define DIALMATE_ACCOUNTING_PROGRESS_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dialmate {

// The first bytes of a work file: they never change once written, since the server only
// appends.
struct Fingerprint {
  static constexpr std::size_t kLength = 256;
  std::uint64_t length = 0;  // how many bytes it covers (fewer in a shorter file)
  std::uint64_t hash = 0;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The hash of the given bytes (at most kLength of them are used).
Fingerprint fingerprintOf(std::string_view firstBytes);

struct ProgressRecord {
  FileIdentity workFile;
  Fingerprint fingerprint;
  std::uint64_t consumed = 0;  // records before this offset are in the billing log
  // A batch being appended: the records read from `consumed` on before the reading reaches
  // `batchEnd` (0: no batch), whose lines were to start at `billingStart` in the billing log
  // and take `batchLength` bytes (0 when not known as the batch began).
  std::uint64_t batchEnd = 0;
  std::uint64_t billingStart = 0;
  std::uint64_t batchLength = 0;

  bool batchPending() const { return batchEnd != 0; }
  friend bool operator==(const ProgressRecord&, const ProgressRecord&) = default;
};

// The record's line, LF at the end.
std::string encodeProgress(const ProgressRecord& record);
// Nothing for a text that is not a whole progress line (a torn or foreign file).
std::optional<ProgressRecord> decodeProgress(std::string_view text);

}  // namespace dialmate

#endif  // DIALMATE_ACCOUNTING_PROGRESS_RECORD_H_
