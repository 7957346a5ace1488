/*
 * Puts chosen failures in front of a file system, to show how its callers cope with them. Each
 * operation first reports to hit, which counts the call and answers 0 or the error code that was
 * set; on 0 the call goes on to the forwarding base class. An opened file is wrapped in a
 * FaultFile that reports to the same FaultFileSystem, so all files and paths share one set of
 * counters and one fault at a time.
 */
#include "platform/fault_file_system.h"

#include <algorithm>

namespace dialmate {
namespace {

// Refers back to the FaultFileSystem that wrapped it, which must therefore outlive the file.
class FaultFile : public ForwardingFile {
 public:
  FaultFile(FaultFileSystem& faults, std::unique_ptr<File> base)
      : ForwardingFile(std::move(base)), faults_(faults) {}

  int readAt(std::uint64_t offset, char* data, std::size_t length,
             std::size_t* bytesRead) override {
    // A faulted read returns before the base is asked, so data and *bytesRead stay as the caller
    // left them.
    if (int code = faults_.hit(FaultCall::ReadAt)) return code;
    return ForwardingFile::readAt(offset, data, length, bytesRead);
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    std::size_t first = 0;
    // A fault here can leave a torn write: with bytesFirst 10 and a length of 100, ten bytes reach
    // the file and the call still reports the error. The min keeps a bytesFirst above the length
    // from reading past the data.
    if (int code = faults_.hit(FaultCall::WriteAt, &first)) {
      ForwardingFile::writeAt(offset, data, std::min(first, length));
      return code;
    }
    return ForwardingFile::writeAt(offset, data, length);
  }
  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    std::size_t first = 0;
    if (int code = faults_.hit(FaultCall::Append, &first)) {
      // Passes no place for the end offset, so the caller's *endOffset is not set by a failed
      // append even when some bytes were added.
      ForwardingFile::append(data, std::min(first, length), nullptr);
      return code;
    }
    return ForwardingFile::append(data, length, endOffset);
  }
  int size(std::uint64_t* size) override {
    if (int code = faults_.hit(FaultCall::Size)) return code;
    return ForwardingFile::size(size);
  }
  int identity(FileIdentity* identity) override {
    if (int code = faults_.hit(FaultCall::Identity)) return code;
    return ForwardingFile::identity(identity);
  }
  int status(dialmate::FileStatus* status) override {
    if (int code = faults_.hit(FaultCall::FileStatus)) return code;
    return ForwardingFile::status(status);
  }
  int truncate(std::uint64_t size) override {
    if (int code = faults_.hit(FaultCall::Truncate)) return code;
    return ForwardingFile::truncate(size);
  }
  int syncData() override {
    if (int code = faults_.hit(FaultCall::SyncData)) return code;
    return ForwardingFile::syncData();
  }
  int lockExclusive() override {
    if (int code = faults_.hit(FaultCall::LockExclusive)) return code;
    return ForwardingFile::lockExclusive();
  }
  int unlock() override {
    // A faulted unlock does not reach the base, so the lock is still held afterwards, unlike a
    // faulted close, which does close.
    if (int code = faults_.hit(FaultCall::Unlock)) return code;
    return ForwardingFile::unlock();
  }
  int lockHolder(std::int64_t* holder) override {
    if (int code = faults_.hit(FaultCall::LockHolder)) return code;
    return ForwardingFile::lockHolder(holder);
  }
  int linkCount(std::uint64_t* count) override {
    if (int code = faults_.hit(FaultCall::LinkCount)) return code;
    return ForwardingFile::linkCount(count);
  }
  int close() override {
    // The file is closed whatever the host answers; only the answer is faulted.
    int code = faults_.hit(FaultCall::Close);
    int result = ForwardingFile::close();
    // The fault's code wins over the real answer of the base.
    return code != 0 ? code : result;
  }

 private:
  FaultFileSystem& faults_;
};

}  // namespace

void FaultFileSystem::failCall(FaultCall call, int n, int code, std::size_t bytesFirst) {
  faultCall_ = call;
  // n counts from now: after 3 calls of this kind, n = 1 gives 4, so the very next one fails. The
  // number comes up once, so the fault fires once. Setting a fault replaces the one before it.
  faultAt_ = calls(call) + n;
  always_ = false;
  faultCode_ = code;
  bytesFirst_ = bytesFirst;
}

// Fails each call of this kind until the fault is replaced or cleared; a faulted write or append
// leaves no bytes behind, as bytesFirst_ is 0.
void FaultFileSystem::failAlways(FaultCall call, int code) {
  faultCall_ = call;
  faultAt_ = 0;
  always_ = true;
  faultCode_ = code;
  bytesFirst_ = 0;
}

void FaultFileSystem::clearFault() {
  // No operation reports kCount, so hit matches nothing from here on. The counters keep their
  // values.
  faultCall_ = FaultCall::kCount;
  always_ = false;
}

int FaultFileSystem::hit(FaultCall call, std::size_t* bytesFirst) {
  // Counted before the fault is looked at, so failed calls and those made with no fault set are in
  // the number that failCall starts from.
  int number = ++calls_[std::size_t(call)];
  if (call != faultCall_) return 0;
  if (!always_ && number != faultAt_) return 0;
  // Written only when the fault fires; the callers that pass it start from 0.
  if (bytesFirst != nullptr) *bytesFirst = bytesFirst_;
  return faultCode_;
}

// The path is ignored: a fault is chosen by the kind of call and its number, not by the file.
std::unique_ptr<File> FaultFileSystem::wrap(std::unique_ptr<File> file, const std::string&) {
  return std::make_unique<FaultFile>(*this, std::move(file));
}

int FaultFileSystem::openExisting(const std::string& path, std::unique_ptr<File>* file) {
  if (int code = hit(FaultCall::OpenExisting)) return code;
  return ForwardingFileSystem::openExisting(path, file);
}

int FaultFileSystem::openExistingNoFollow(const std::string& path,
                                          std::unique_ptr<File>* file) {
  if (int code = hit(FaultCall::OpenExistingNoFollow)) return code;
  return ForwardingFileSystem::openExistingNoFollow(path, file);
}

int FaultFileSystem::createNew(const std::string& path, std::unique_ptr<File>* file) {
  // A fault returns before the base is called, so no file is created and *file is untouched.
  if (int code = hit(FaultCall::CreateNew)) return code;
  return ForwardingFileSystem::createNew(path, file);
}

int FaultFileSystem::createUnique(const std::string& prefix, std::string* path,
                                  std::unique_ptr<File>* file) {
  if (int code = hit(FaultCall::CreateUnique)) return code;
  return ForwardingFileSystem::createUnique(prefix, path, file);
}

int FaultFileSystem::status(const std::string& path, bool followLinks, FileStatus* status) {
  // Counted apart from FaultCall::FileStatus, which is for the status of a file already open.
  if (int code = hit(FaultCall::Status)) return code;
  return ForwardingFileSystem::status(path, followLinks, status);
}

int FaultFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  if (int code = hit(FaultCall::ListDirectory)) return code;
  return ForwardingFileSystem::listDirectory(path, names);
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
  // A faulted rename leaves both names as they were.
  if (int code = hit(FaultCall::Rename)) return code;
  return ForwardingFileSystem::rename(from, to);
}

int FaultFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  if (int code = hit(FaultCall::RenameNoReplace)) return code;
  return ForwardingFileSystem::renameNoReplace(from, to);
}

int FaultFileSystem::openOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  if (int code = hit(FaultCall::OpenOrCreate)) return code;
  return ForwardingFileSystem::openOrCreate(path, file);
}

int FaultFileSystem::remove(const std::string& path) {
  if (int code = hit(FaultCall::Remove)) return code;
  return ForwardingFileSystem::remove(path);
}

int FaultFileSystem::resolveLinks(const std::string& path, std::string* target) {
  if (int code = hit(FaultCall::ResolveLinks)) return code;
  return ForwardingFileSystem::resolveLinks(path, target);
}

int FaultFileSystem::readLink(const std::string& path, std::string* contents) {
  if (int code = hit(FaultCall::ReadLink)) return code;
  return ForwardingFileSystem::readLink(path, contents);
}

int FaultFileSystem::copyOwnership(const std::string& path, const FileStatus& status) {
  if (int code = hit(FaultCall::CopyOwnership)) return code;
  return ForwardingFileSystem::copyOwnership(path, status);
}

int FaultFileSystem::syncDirectory(const std::string& path) {
  // A fault skips the sync itself, not just its answer.
  if (int code = hit(FaultCall::SyncDirectory)) return code;
  return ForwardingFileSystem::syncDirectory(path);
}

}  // namespace dialmate
