// A kill at a chosen moment, for the tests of the passes that must lose and repeat nothing
// whatever stops them: a file system that passes every call to another one
// (forwarding_file_system.h) until that moment.
#ifndef DIALMATE_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/testing/forwarding_file_system.h"

namespace dialmate {

// What a kill leaves: the program stops at once, between two calls to the host.
struct Crash {};

// Stops the program at one chosen moment: the n-th call that changes something on the disk
// (of one kind, when a kind is named) throws Crash, either before the call or right after it.
// Also lets another program act right before a chosen call, and keeps what a power cut would
// leave of a file: the bytes up to its last sync.
class CrashFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  void crashAt(int n, bool afterCall, std::string what = "") {
    countdown_ = n;
    afterCall_ = afterCall;
    crashWhat_ = std::move(what);
    crashed_ = false;
    cut_ = SIZE_MAX;
  }
  // A kill in the middle of the n-th append: the host took its first `bytes` bytes.
  void cutAppend(int n, std::size_t bytes) {
    crashAt(n, true, "append");
    cut_ = bytes;
  }
  // How much of an append of length bytes the host takes.
  std::size_t taken(std::size_t length) const { return cutting_ ? std::min(length, cut_) : length; }
  void disarm() {
    countdown_ = 0;
    actCountdown_ = 0;
  }
  bool crashed() const { return crashed_; }
  // Runs action right before the n-th call of the kind.
  void actBefore(std::string what, int n, std::function<void()> action) {
    actWhat_ = std::move(what);
    actCountdown_ = n;
    action_ = std::move(action);
  }
  // The file at path counts as on the disk as it is now.
  void markDurable(const std::string& path) { durable_[path] = std::filesystem::file_size(path); }
  void synced(const std::string& path, File& file) {
    std::uint64_t size = 0;
    if (file.size(&size) == 0) durable_[path] = size;
  }
  // A power cut: the file loses what was written to it since its last sync.
  void powerCut(const std::string& path) { std::filesystem::resize_file(path, durable_.at(path)); }
  // The most bytes asked for in one read of the file at path.
  std::size_t largestRead(const std::string& path) const {
    auto found = largestRead_.find(path);
    return found == largestRead_.end() ? 0 : found->second;
  }
  void readOf(const std::string& path, std::size_t length) {
    std::size_t& largest = largestRead_[path];
    if (length > largest) largest = length;
  }

  // Another program's action, when this is the call it waits for.
  void act(const char* what) {
    if (actCountdown_ > 0 && actWhat_ == what && --actCountdown_ == 0) action_();
  }

  int change(const char* what, const std::function<int()>& call) {
    act(what);
    if (countdown_ > 0 && (crashWhat_.empty() || crashWhat_ == what) && --countdown_ == 0) {
      crashed_ = true;
      cutting_ = true;
      if (afterCall_) call();
      cutting_ = false;
      throw Crash{};
    }
    return call();
  }

  int createNew(const std::string& path, std::unique_ptr<File>* file) override {
    return created("createNew", file, [&](std::unique_ptr<File>* made) {
      return ForwardingFileSystem::createNew(path, made);
    });
  }
  int createUnique(const std::string& prefix, std::string* path,
                   std::unique_ptr<File>* file) override {
    return created("createNew", file, [&](std::unique_ptr<File>* made) {
      return ForwardingFileSystem::createUnique(prefix, path, made);
    });
  }
  int rename(const std::string& from, const std::string& to) override {
    return change("rename", [&] { return ForwardingFileSystem::rename(from, to); });
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return change("rename", [&] { return ForwardingFileSystem::renameNoReplace(from, to); });
  }
  // The program's lock files: made once, and a kill there changes nothing that counts. The
  // records kept aside are written as the billing log is.
  int openOrCreate(const std::string& path, std::unique_ptr<File>* file) override {
    if (!path.ends_with(".kept")) return base().openOrCreate(path, file);
    return ForwardingFileSystem::openOrCreate(path, file);
  }
  int remove(const std::string& path) override {
    return change("remove", [&] { return ForwardingFileSystem::remove(path); });
  }
  int syncDirectory(const std::string& path) override {
    return change("syncDirectory", [&] { return ForwardingFileSystem::syncDirectory(path); });
  }

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) override;

 private:
  // A creation that may be the crash: a file made right before it is closed by the kill, and
  // the caller gets none.
  int created(const char* what, std::unique_ptr<File>* file,
              const std::function<int(std::unique_ptr<File>*)>& create) {
    std::unique_ptr<File> made;
    int code = change(what, [&] { return create(&made); });
    if (code == 0) *file = std::move(made);
    return code;
  }

  int countdown_ = 0;
  bool afterCall_ = false;
  std::string crashWhat_;
  bool crashed_ = false;
  std::size_t cut_ = SIZE_MAX;
  bool cutting_ = false;  // the call that crashes is under way
  std::string actWhat_;
  int actCountdown_ = 0;
  std::function<void()> action_;
  std::map<std::string, std::uint64_t> durable_;
  std::map<std::string, std::size_t> largestRead_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_
