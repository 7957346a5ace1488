// A file system that passes every call to another one (forwarding_file_system.h), except one
// chosen call that fails: the n-th write that takes only some bytes and then finds the disk
// full, a close or a sync that the host refuses, an open that is denied. Tests use it to give
// each error an exact cause, also when they run as root; and to have another program act at an
// exact moment (right after a chosen call), on the disk beneath.
#ifndef DIALMATE_PLATFORM_TESTING_FAULT_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_TESTING_FAULT_FILE_SYSTEM_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/testing/forwarding_file_system.h"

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
  SetOwner,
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
  SetMode,
  OpenDirectory,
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
  // Runs action once, right after the n-th call of this kind from now on (1 is the next) has
  // returned: another program's move at that moment. Replaces any action set before.
  void actAfter(FaultCall call, int n, std::function<void()> action);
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
  int syncDirectory(const std::string& path) override;
  int openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override;

  // Counts the call; returns the code it must fail with, or 0. *bytesFirst (when not null)
  // receives how much a failing write still writes.
  int hit(FaultCall call, std::size_t* bytesFirst = nullptr);
  // The call of this kind with the given number (calls() right after its hit) has returned:
  // runs the action set for it, if any.
  void returned(FaultCall call, int number);
  // hit, then the forwarded call when it is not to fail, then returned.
  template <class Forward>
  int pass(FaultCall call, Forward forward) {
    int code = hit(call);
    const int number = calls(call);
    if (code == 0) code = forward();
    returned(call, number);
    return code;
  }

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) override;

 private:
  std::array<int, std::size_t(FaultCall::kCount)> calls_{};
  FaultCall faultCall_ = FaultCall::kCount;
  int faultAt_ = 0;  // the call number that fails; 0 with always_ for every call
  bool always_ = false;
  int faultCode_ = 0;
  std::size_t bytesFirst_ = 0;
  FaultCall actCall_ = FaultCall::kCount;
  int actAt_ = 0;
  std::function<void()> action_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FAULT_FILE_SYSTEM_H_
