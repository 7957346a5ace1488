// A file system that passes every call to another one (forwarding_file_system.h), except one
// chosen call that fails: the n-th write that takes only some bytes and then finds the disk
// full, a close or a sync that the host refuses, an open that is denied. Tests use it to give
// each error an exact cause, also when they run as root.
#ifndef DIALMATE_PLATFORM_FAULT_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_FAULT_FILE_SYSTEM_H_

#include <array>
#include <cstddef>
#include <string>

#include "platform/file_system.h"
#include "platform/forwarding_file_system.h"

namespace dialmate {

enum class FaultCall {
  OpenExisting,
  OpenExistingNoFollow,
  CreateNew,
  CreateUnique,
  Status,
  ListDirectory,
  Rename,
  Remove,
  ResolveLinks,
  ReadLink,
  CopyOwnership,
  SyncDirectory,
  ReadAt,
  WriteAt,
  Append,
  Size,
  Identity,
  FileStatus,
  Truncate,
  SyncData,
  LockExclusive,
  Unlock,
  Close,
  RenameNoReplace,
  OpenOrCreate,
  LockHolder,
  LinkCount,
  kCount,
};

class FaultFileSystem : public ForwardingFileSystem {
 public:
  // base must outlive this and every file opened through it.
  explicit FaultFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  // The n-th call of this kind from now on (1 is the next) fails with `code`. A WriteAt or
  // Append first writes `bytesFirst` bytes (at most what it was given), as a short write does.
  // Replaces any fault set before.
  void failCall(FaultCall call, int n, int code, std::size_t bytesFirst = 0);
  // Every call of this kind from now on fails with `code`.
  void failAlways(FaultCall call, int code);
  void clearFault();
  // Calls of this kind seen since construction, the failed one included.
  int calls(FaultCall call) const { return calls_[std::size_t(call)]; }

  int openExisting(const std::string& path, std::unique_ptr<File>* file) override;
  int openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) override;
  int createNew(const std::string& path, std::unique_ptr<File>* file) override;
  int createUnique(const std::string& prefix, std::string* path,
                   std::unique_ptr<File>* file) override;
  int status(const std::string& path, bool followLinks, FileStatus* status) override;
  int listDirectory(const std::string& path, std::vector<std::string>* names) override;
  int rename(const std::string& from, const std::string& to) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int openOrCreate(const std::string& path, std::unique_ptr<File>* file) override;
  int remove(const std::string& path) override;
  int resolveLinks(const std::string& path, std::string* target) override;
  int readLink(const std::string& path, std::string* contents) override;
  int copyOwnership(const std::string& path, const FileStatus& status) override;
  int syncDirectory(const std::string& path) override;

  // Counts the call; returns the code it must fail with, or 0. *bytesFirst (when not null)
  // receives how much a failing write still writes.
  int hit(FaultCall call, std::size_t* bytesFirst = nullptr);

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) override;

 private:
  std::array<int, std::size_t(FaultCall::kCount)> calls_{};
  FaultCall faultCall_ = FaultCall::kCount;
  int faultAt_ = 0;  // the call number that fails; 0 with always_ for every call
  bool always_ = false;
  int faultCode_ = 0;
  std::size_t bytesFirst_ = 0;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_FAULT_FILE_SYSTEM_H_
