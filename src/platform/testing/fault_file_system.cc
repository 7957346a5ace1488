/*
 * Counts calls by kind and makes a chosen one return an error code instead of reaching the file
 * system beneath. Calls on paths and calls on open files meet in the same counters, because each
 * wrapped file reports to the file system that made it. Each counted call goes through hit(),
 * which counts it and decides on the fault, then the forwarded call, then returned(), which may
 * run the action a test has set. Writes, appends and closes spell these steps out themselves,
 * since they still reach the file beneath when they are to fail.
 */
#include "platform/testing/fault_file_system.h"

#include <algorithm>
#include <utility>

namespace dialmate {
namespace {

// Holds no fault state of its own. startWriteback has no override here, so it is passed on
// uncounted and cannot be made to fail.
class FaultFile : public ForwardingFile {
 public:
  FaultFile(FaultFileSystem& faults, std::unique_ptr<File> base)
      : ForwardingFile(std::move(base)), faults_(faults) {}

  int readAt(std::uint64_t offset, char* data, std::size_t length,
             std::size_t* bytesRead) override {
    return faults_.pass(FaultCall::ReadAt,
                        [&] { return ForwardingFile::readAt(offset, data, length, bytesRead); });
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    std::size_t first = 0;
    int code = faults_.hit(FaultCall::WriteAt, &first);
    // Taken before the write, so that returned() is given the number of this very call.
    const int number = faults_.calls(FaultCall::WriteAt);
    if (code != 0) {
      // The result of this partial write is dropped: the caller gets the scripted code. With
      // bytesFirst 3 and a length of 10, the first 3 bytes land at offset; with bytesFirst 20,
      // min() keeps the write within the 10 given.
      ForwardingFile::writeAt(offset, data, std::min(first, length));
    } else {
      code = ForwardingFile::writeAt(offset, data, length);
    }
    faults_.returned(FaultCall::WriteAt, number);
    return code;
  }
  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    std::size_t first = 0;
    int code = faults_.hit(FaultCall::Append, &first);
    const int number = faults_.calls(FaultCall::Append);
    if (code != 0) {
      // The end offset is not asked for, so the caller's *endOffset stays untouched by a faulted
      // append, even when some bytes were added.
      ForwardingFile::append(data, std::min(first, length), nullptr);
    } else {
      code = ForwardingFile::append(data, length, endOffset);
    }
    faults_.returned(FaultCall::Append, number);
    return code;
  }
  int size(std::uint64_t* size) override {
    return faults_.pass(FaultCall::Size, [&] { return ForwardingFile::size(size); });
  }
  int identity(FileIdentity* identity) override {
    return faults_.pass(FaultCall::Identity, [&] { return ForwardingFile::identity(identity); });
  }
  int status(dialmate::FileStatus* status) override {
    return faults_.pass(FaultCall::FileStatus, [&] { return ForwardingFile::status(status); });
  }
  int truncate(std::uint64_t size) override {
    return faults_.pass(FaultCall::Truncate, [&] { return ForwardingFile::truncate(size); });
  }
  int syncData() override {
    return faults_.pass(FaultCall::SyncData, [&] { return ForwardingFile::syncData(); });
  }
  int lockExclusive() override {
    return faults_.pass(FaultCall::LockExclusive, [&] { return ForwardingFile::lockExclusive(); });
  }
  int unlock() override {
    return faults_.pass(FaultCall::Unlock, [&] { return ForwardingFile::unlock(); });
  }
  int lockHolder(std::int64_t* holder) override {
    return faults_.pass(FaultCall::LockHolder, [&] { return ForwardingFile::lockHolder(holder); });
  }
  int linkCount(std::uint64_t* count) override {
    return faults_.pass(FaultCall::LinkCount, [&] { return ForwardingFile::linkCount(count); });
  }
  int setOwner(std::uint32_t owner, std::uint32_t group) override {
    return faults_.pass(FaultCall::SetOwner,
                        [&] { return ForwardingFile::setOwner(owner, group); });
  }
  int setMode(std::uint32_t mode) override {
    return faults_.pass(FaultCall::SetMode, [&] { return ForwardingFile::setMode(mode); });
  }
  int close() override {
    // The file is closed whatever the host answers; only the answer is faulted.
    int code = faults_.hit(FaultCall::Close);
    const int number = faults_.calls(FaultCall::Close);
    int result = ForwardingFile::close();
    faults_.returned(FaultCall::Close, number);
    // A scripted code hides the real result; without one, a genuine failure of the close still
    // gets through.
    return code != 0 ? code : result;
  }

 private:
  FaultFileSystem& faults_;
};

}  // namespace

void FaultFileSystem::failCall(FaultCall call, int n, int code, std::size_t bytesFirst) {
  faultCall_ = call;
  // Counters are never reset, so n is turned into an absolute number: after 3 calls of the kind, n
  // = 2 gives 5, so call 4 passes, call 5 fails and call 6 passes again.
  faultAt_ = calls(call) + n;
  always_ = false;
  faultCode_ = code;
  bytesFirst_ = bytesFirst;
}

void FaultFileSystem::failAlways(FaultCall call, int code) {
  faultCall_ = call;
  faultAt_ = 0;
  always_ = true;
  faultCode_ = code;
  // Cleared so that a byte count left by an earlier failCall does not let part of a failing write
  // through.
  bytesFirst_ = 0;
}

void FaultFileSystem::clearFault() {
  // kCount is no real kind of call, so no hit() matches it. The counters and an action still
  // waiting are left alone.
  faultCall_ = FaultCall::kCount;
  always_ = false;
}

void FaultFileSystem::actAfter(FaultCall call, int n, std::function<void()> action) {
  actCall_ = call;
  // Counted from now, as in failCall, but kept apart from the fault: both may be set for the same
  // call, and the action then runs after the failure.
  actAt_ = calls(call) + n;
  action_ = std::move(action);
}

void FaultFileSystem::returned(FaultCall call, int number) {
  // The last test keeps an empty std::function from being called, which would throw.
  if (call != actCall_ || number != actAt_ || !action_) return;
  actCall_ = FaultCall::kCount;
  // The action is moved out before it runs. It can therefore make calls through this same file
  // system without being started again, and can set a new action with actAfter that is not wiped
  // when it ends.
  std::exchange(action_, nullptr)();
}

int FaultFileSystem::hit(FaultCall call, std::size_t* bytesFirst) {
  // Counted before any decision, so the first call has number 1 and a failed call counts too.
  int number = ++calls_[std::size_t(call)];
  if (call != faultCall_) return 0;
  if (!always_ && number != faultAt_) return 0;
  // Written only when the call is to fail, which is why the callers start their own count at 0.
  if (bytesFirst != nullptr) *bytesFirst = bytesFirst_;
  return faultCode_;
}

// The path is dropped because faults are chosen by kind of call, not by file: with two files open,
// a write to each makes two WriteAt calls.
std::unique_ptr<File> FaultFileSystem::wrap(std::unique_ptr<File> file, const std::string&) {
  return std::make_unique<FaultFile>(*this, std::move(file));
}

int FaultFileSystem::openExisting(const std::string& path, std::unique_ptr<File>* file) {
  return pass(FaultCall::OpenExisting,
              [&] { return ForwardingFileSystem::openExisting(path, file); });
}

int FaultFileSystem::openExistingNoFollow(const std::string& path,
                                          std::unique_ptr<File>* file) {
  return pass(FaultCall::OpenExistingNoFollow,
              [&] { return ForwardingFileSystem::openExistingNoFollow(path, file); });
}

// When the fault strikes, pass() skips the forwarded call, so nothing is created beneath and *file
// is not set.
int FaultFileSystem::createNew(const std::string& path, std::unique_ptr<File>* file) {
  return pass(FaultCall::CreateNew, [&] { return ForwardingFileSystem::createNew(path, file); });
}

int FaultFileSystem::createUnique(const std::string& prefix, std::string* path,
                                  std::unique_ptr<File>* file) {
  return pass(FaultCall::CreateUnique,
              [&] { return ForwardingFileSystem::createUnique(prefix, path, file); });
}

int FaultFileSystem::status(const std::string& path, bool followLinks, FileStatus* status) {
  return pass(FaultCall::Status,
              [&] { return ForwardingFileSystem::status(path, followLinks, status); });
}

int FaultFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  return pass(FaultCall::ListDirectory,
              [&] { return ForwardingFileSystem::listDirectory(path, names); });
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
  return pass(FaultCall::Rename, [&] { return ForwardingFileSystem::rename(from, to); });
}

// Counted apart from Rename, so a fault set for one kind of rename does not touch the other.
int FaultFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  return pass(FaultCall::RenameNoReplace,
              [&] { return ForwardingFileSystem::renameNoReplace(from, to); });
}

int FaultFileSystem::openOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  return pass(FaultCall::OpenOrCreate,
              [&] { return ForwardingFileSystem::openOrCreate(path, file); });
}

int FaultFileSystem::remove(const std::string& path) {
  return pass(FaultCall::Remove, [&] { return ForwardingFileSystem::remove(path); });
}

int FaultFileSystem::resolveLinks(const std::string& path, std::string* target) {
  return pass(FaultCall::ResolveLinks,
              [&] { return ForwardingFileSystem::resolveLinks(path, target); });
}

int FaultFileSystem::readLink(const std::string& path, std::string* contents) {
  return pass(FaultCall::ReadLink, [&] { return ForwardingFileSystem::readLink(path, contents); });
}

int FaultFileSystem::syncDirectory(const std::string& path) {
  return pass(FaultCall::SyncDirectory,
              [&] { return ForwardingFileSystem::syncDirectory(path); });
}

// The directory handed out works by path through this object, so its own calls are counted and
// faulted as well: a createNew in it is a CreateNew, its sync a SyncDirectory. It must not outlive
// this file system.
int FaultFileSystem::openDirectory(const std::string& path,
                                   std::unique_ptr<Directory>* directory) {
  return pass(FaultCall::OpenDirectory,
              [&] { return ForwardingFileSystem::openDirectory(path, directory); });
}

}  // namespace dialmate
