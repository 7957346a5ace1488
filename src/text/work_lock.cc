#include "text/work_lock.h"

#include <cerrno>

#include "text/dos_name.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

constexpr const char* kLockSuffix = ".lock";
// A lock file can lose its name between its open and its lock (the copy that held it ended and
// removed it); the name is then opened again, a few times.
constexpr int kAttempts = 8;

// Only a copy that ends removes its lock file, and only while it holds the lock: a lock file
// that still has a name is the one that every copy opens. (A name's status is not compared
// with the open file: some file systems report another device for a path than for an open
// file, and a second open would drop the lock when closed.)
bool stillNamed(File& file) {
  std::uint64_t links = 0;
  return file.linkCount(&links) == 0 && links > 0;
}

}  // namespace

int WorkLock::hold(const std::string& target) {
  if (file_ && target == target_) {
    if (stillNamed(*file_)) return 0;
    // Someone removed it: another copy could lock a new one, so this one counts for nothing.
    file_.reset();
  }
  release();
  lockPath_ = findCaseBlind(fileSystem_, target + kLockSuffix);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::unique_ptr<File> file;
    if (int code = fileSystem_.openOrCreate(lockPath_, &file); code != 0) return code;
    int code = file->lockExclusive();
    if (code == EAGAIN || code == EACCES) {
      std::int64_t holder = 0;
      if (file->lockHolder(&holder) != 0) holder = 0;
      throw AnotherCopyAtWork{holder, target};
    }
    // Any other refusal: the host keeps no such locks here, and the file is held without one.
    if (stillNamed(*file)) {
      target_ = target;
      file_ = std::move(file);
      return 0;
    }
  }
  return EBUSY;
}

void WorkLock::hold(const std::string& target, IoTrap& trap, int number,
                    const SourcePlace& where) {
  if (int code = hold(target); code != 0) {
    trap.raise(number, where, code, openRefusalLine(fileSystem_, lockPath_, code, false),
               lockPath_);
  }
}

void WorkLock::release() {
  if (!file_) return;
  // Removed while still locked, so that no other copy locks it meanwhile and then holds a file
  // without a name (it checks the name after its lock, and opens anew).
  if (stillNamed(*file_)) fileSystem_.remove(lockPath_);
  file_->close();
  file_.reset();
  target_.clear();
}

}  // namespace dialmate
