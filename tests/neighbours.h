// The programs that run beside dialmate at a site, for the long runs: the RADIUS server that
// appends accounting records to its detail log, and IPAD, which appends its own lines to the
// billing log and rewrites its user file. Also the reading of what the billing log holds of
// them at the end, and a program run cycle after cycle at its prompts.
#ifndef DIALMATE_TESTS_NEIGHBOURS_H_
#define DIALMATE_TESTS_NEIGHBOURS_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {

using testing_support::kSleeping;

// A record of the detail log as the server writes it; the user name tells the records apart.
std::string detailRecord(std::uint64_t id);
// The billing line that the record must become (terminal designation SL).
std::string billingLine(std::uint64_t id);
// A line that IPAD itself appends to the billing log.
std::string ipadLine(std::uint64_t id);

// Writes all the bytes, going on after a short write or a signal; false when the host refuses.
bool writeAll(int fd, std::string_view bytes);
// Appends as a server does: open, append, close. A locking server holds an fcntl lock on the
// whole file while it writes, and opens again when the name no longer leads to the file it
// locked (the file was taken meanwhile); a slow one writes the record in two writes.
bool appendRecord(const std::filesystem::path& path, const std::string& record, bool locking,
                  bool split);
// Writes the file whole, in place (open, truncate, write), as an editor saves it.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The RADIUS server and IPAD's own billing lines, in a thread of their own: records 0, 1, 2 ...
// to the detail log, some under a lock, and now and then an IPAD line to the billing log.
class Writers {
 public:
  Writers(std::filesystem::path detail, std::filesystem::path billing, unsigned seed);
  ~Writers() { stop(); }

  void stop();
  // Returns once no record that the server writes without a lock is under way; called before
  // each cycle is started (a key at the prompt, a program started). Such a write may go into
  // the file that a cycle takes, and must end before the next cycle finishes that work file
  // and removes it: at a site the sleep between two cycles gives it that time, here the cycles
  // follow at once, and a thread held up for a few of them on a busy machine would write its
  // record into a removed file.
  void awaitUnlockedWrite() { std::lock_guard<std::mutex> wait(unlockedWrite_); }

  std::uint64_t records() const { return records_; }
  std::uint64_t lockedRecords() const { return locked_; }
  const std::vector<std::uint64_t>& ipadLines() const { return ipadLines_; }  // after stop()
  std::uint64_t failures() const { return failures_; }

 private:
  void run();

  std::filesystem::path detail_;
  std::filesystem::path billing_;
  std::mt19937 random_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex unlockedWrite_;  // held from the open to the close of a record without a lock
  std::atomic<std::uint64_t> records_{0};
  std::uint64_t locked_ = 0;
  std::uint64_t failures_ = 0;
  std::vector<std::uint64_t> ipadLines_;
};

// What a billing log holds, from `from` on, of the writers' records 0 .. records-1 and of
// IPAD's lines.
struct BillingCount {
  long lost = 0;
  long twice = 0;
  long ipadWrong = 0;       // IPAD lines lost or repeated
  long foreign = 0;         // lines that are no whole billing line
  std::string examples;     // records not billed once, as " s<id>x<times>"
  std::string firstForeign;
};
BillingCount countBilling(std::string_view billing, std::size_t from, std::uint64_t records,
                          const std::vector<std::uint64_t>& ipadLines);

// An IPAD user file: users with fixed and dynamic addresses, names that need quotes, passwords
// with quotes and backslashes, comments, and records that get no entry.
std::string ipadUserFile(std::mt19937& random, int generation);
// What one clean run makes of the IPAD user file: the RADIUS users file.
std::string convertedAlone(const std::string& userFile);

// The program in plain mode, cycle after cycle: each prompt awaited in turn.
class PromptedProgram {
 public:
  explicit PromptedProgram(const std::filesystem::path& dir) : dir_(dir) { start(); }

  void start();
  RunningProgram& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }

  // Waits for the next prompt; returns the output since the one before, or nothing when the
  // program ended or never came back to a prompt.
  std::optional<std::string> nextPrompt();
  // The last 3,000 bytes of its output, for failure messages.
  std::string tail();

 private:
  std::filesystem::path dir_;
  std::unique_ptr<RunningProgram> process_;
  std::size_t from_ = 0;
};

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_NEIGHBOURS_H_
