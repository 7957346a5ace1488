// A file system that passes every call to another one, and files that pass every call to the
// file they stand for: the base of a test's wrapper, which overrides only the calls it changes
// (fault_file_system.h breaks one; the accounting tests' crash wrapper stops at one). A call
// added to the interface is forwarded here once, and every wrapper passes it on.
#ifndef DIALMATE_PLATFORM_TESTING_FORWARDING_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_TESTING_FORWARDING_FILE_SYSTEM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace dialmate {

class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> base) : base_(std::move(base)) {}

  int readAt(std::uint64_t offset, char* data, std::size_t length,
             std::size_t* bytesRead) override {
    return base_->readAt(offset, data, length, bytesRead);
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    return base_->writeAt(offset, data, length);
  }
  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    return base_->append(data, length, endOffset);
  }
  int size(std::uint64_t* size) override { return base_->size(size); }
  int identity(FileIdentity* identity) override { return base_->identity(identity); }
  int status(FileStatus* status) override { return base_->status(status); }
  int truncate(std::uint64_t size) override { return base_->truncate(size); }
  int syncData() override { return base_->syncData(); }
  int startWriteback(std::uint64_t offset, std::uint64_t length) override {
    return base_->startWriteback(offset, length);
  }
  int lockExclusive() override { return base_->lockExclusive(); }
  int unlock() override { return base_->unlock(); }
  int lockHolder(std::int64_t* holder) override { return base_->lockHolder(holder); }
  int linkCount(std::uint64_t* count) override { return base_->linkCount(count); }
  int setOwner(std::uint32_t owner, std::uint32_t group) override {
    return base_->setOwner(owner, group);
  }
  int setMode(std::uint32_t mode) override { return base_->setMode(mode); }
  int close() override { return base_->close(); }

 protected:
  File& base() { return *base_; }

 private:
  std::unique_ptr<File> base_;
};

// A directory worked on by its path, through a file system's own calls: what a wrapper hands
// out, so that a call that the wrapper overrides sees every change, made by path or in a
// directory; and what the in-memory file system holds, whose directories are never renamed.
// (A held directory of the host's is the contract tests' to check.)
class PathDirectory : public Directory {
 public:
  // fileSystem must outlive the directory.
  PathDirectory(FileSystem& fileSystem, std::string path)
      : fileSystem_(fileSystem), path_(std::move(path)) {}

  int status(FileStatus* status) override {
    int code = fileSystem_.status(path_, true, status);
    return code == 0 && !status->exists ? ENOENT : code;
  }
  int entryStatus(const std::string& name, FileStatus* status) override {
    return isEntryName(name) ? fileSystem_.status(entry(name), false, status) : EINVAL;
  }
  int openExistingNoFollow(const std::string& name, std::unique_ptr<File>* file) override {
    return isEntryName(name) ? fileSystem_.openExistingNoFollow(entry(name), file) : EINVAL;
  }
  int createNew(const std::string& name, std::unique_ptr<File>* file) override {
    return isEntryName(name) ? fileSystem_.createNew(entry(name), file) : EINVAL;
  }
  int createUnique(const std::string& prefix, std::string* name,
                   std::unique_ptr<File>* file) override {
    if (prefix.find('/') != std::string::npos) return EINVAL;
    std::string made;
    int code = fileSystem_.createUnique(entry(prefix), &made, file);
    if (code == 0) *name = baseNameOf(made);
    return code;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (!isEntryName(from) || !isEntryName(to)) return EINVAL;
    return fileSystem_.rename(entry(from), entry(to));
  }
  int remove(const std::string& name) override {
    return isEntryName(name) ? fileSystem_.remove(entry(name)) : EINVAL;
  }
  int sync() override { return fileSystem_.syncDirectory(path_); }
  const std::string& path() const override { return path_; }

 private:
  std::string entry(const std::string& name) const {
    return path_.ends_with('/') ? path_ + name : path_ + "/" + name;
  }

  FileSystem& fileSystem_;
  std::string path_;
};

class ForwardingFileSystem : public FileSystem {
 public:
  // base must outlive this and every file opened through it.
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}
  // A wrapper of a wrapper is made from it as a FileSystem&, never copied from it: a copy
  // would stand beside it and share none of its faults.
  ForwardingFileSystem(const ForwardingFileSystem&) = delete;
  ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

  int openExisting(const std::string& path, std::unique_ptr<File>* file) override {
    return opened(base_.openExisting(path, file), path, file);
  }
  int openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) override {
    return opened(base_.openExistingNoFollow(path, file), path, file);
  }
  int createNew(const std::string& path, std::unique_ptr<File>* file) override {
    return opened(base_.createNew(path, file), path, file);
  }
  int createUnique(const std::string& prefix, std::string* path,
                   std::unique_ptr<File>* file) override {
    int code = base_.createUnique(prefix, path, file);
    return opened(code, code == 0 ? *path : prefix, file);
  }
  int status(const std::string& path, bool followLinks, FileStatus* status) override {
    return base_.status(path, followLinks, status);
  }
  int listDirectory(const std::string& path, std::vector<std::string>* names) override {
    return base_.listDirectory(path, names);
  }
  int rename(const std::string& from, const std::string& to) override {
    return base_.rename(from, to);
  }
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return base_.renameNoReplace(from, to);
  }
  int openOrCreate(const std::string& path, std::unique_ptr<File>* file) override {
    return opened(base_.openOrCreate(path, file), path, file);
  }
  int remove(const std::string& path) override { return base_.remove(path); }
  int resolveLinks(const std::string& path, std::string* target) override {
    return base_.resolveLinks(path, target);
  }
  int readLink(const std::string& path, std::string* contents) override {
    return base_.readLink(path, contents);
  }
  int syncDirectory(const std::string& path) override { return base_.syncDirectory(path); }
  // Held by the base (so that it is one, and a directory), and then worked on by path through
  // this wrapper's calls.
  int openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override {
    std::unique_ptr<Directory> held;
    int code = base_.openDirectory(path, &held);
    if (code == 0) *directory = std::make_unique<PathDirectory>(*this, path);
    return code;
  }
  bool accountInGroup(std::uint32_t group) override { return base_.accountInGroup(group); }
  std::int64_t fileTimeNow() override { return base_.fileTimeNow(); }
  std::string errorText(int code) override { return base_.errorText(code); }
  std::string userName(std::uint32_t user) override { return base_.userName(user); }

 protected:
  FileSystem& base() { return base_; }
  // What the caller gets for a file that the base opened or created at path: the base's own
  // file, unless a wrapper puts one of its own around it.
  virtual std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& /*path*/) {
    return file;
  }

 private:
  int opened(int code, const std::string& path, std::unique_ptr<File>* file) {
    if (code == 0) *file = wrap(std::move(*file), path);
    return code;
  }

  FileSystem& base_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FORWARDING_FILE_SYSTEM_H_
