#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/retry_interrupted.h"

namespace dialmate {
namespace {

// The number of symbolic links followed before a chain counts as a loop.
constexpr int kMaxLinks = 40;

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::SymbolicLink;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode)) return FileType::CharacterDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  return FileType::Other;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fill(const struct stat& info, FileStatus* status) {
  *status = FileStatus{};
  status->exists = true;
  status->type = typeOf(info.st_mode);
  status->isDirectory = status->type == FileType::Directory;
  status->isSymbolicLink = status->type == FileType::SymbolicLink;
  status->size = std::uint64_t(info.st_size);
  status->identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
  status->mode = info.st_mode & 07777;
  status->owner = info.st_uid;
  status->group = info.st_gid;
  status->modified = nanoseconds(info.st_mtim);
  status->changed = nanoseconds(info.st_ctim);
}

class PosixFile : public File {
 public:
  explicit PosixFile(int descriptor) : descriptor_(descriptor) {}
  ~PosixFile() override { close(); }

  int readAt(std::uint64_t offset, char* data, std::size_t length,
             std::size_t* bytesRead) override {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = retryInterrupted(
          [&] { return ::pread(descriptor_, data + done, length - done, off_t(offset + done)); });
      if (n < 0) return errno;
      if (n == 0) break;
      done += std::size_t(n);
    }
    *bytesRead = done;
    return 0;
  }

  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    // On Linux O_APPEND would send a positioned write to the end too.
    if (int code = setAppending(false); code != 0) return code;
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = retryInterrupted(
          [&] { return ::pwrite(descriptor_, data + done, length - done, off_t(offset + done)); });
      if (n < 0) return errno;
      // A write that takes nothing would loop for ever; the disk is full for it.
      if (n == 0) return ENOSPC;
      done += std::size_t(n);
    }
    return 0;
  }

  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    // O_APPEND is set at the first append and stays until a positioned write: a log that only
    // gets appends costs one write per append. The descriptor stays the same, so no fcntl lock
    // is lost.
    if (int code = setAppending(true); code != 0) return code;
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = retryInterrupted([&] { return ::write(descriptor_, data + done, length - done); });
      if (n < 0) return errno;
      if (n == 0) return ENOSPC;
      done += std::size_t(n);
    }
    if (endOffset != nullptr) {
      off_t end = ::lseek(descriptor_, 0, SEEK_CUR);
      if (end < 0) return errno;
      *endOffset = std::uint64_t(end);
    }
    return 0;
  }

  int size(std::uint64_t* size) override {
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) return errno;
    *size = std::uint64_t(info.st_size);
    return 0;
  }

  int identity(FileIdentity* identity) override {
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) return errno;
    *identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    return 0;
  }

  int status(FileStatus* status) override {
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) return errno;
    fill(info, status);
    return 0;
  }

  int truncate(std::uint64_t size) override {
    if (retryInterrupted([&] { return ::ftruncate(descriptor_, off_t(size)); }) != 0) return errno;
    return 0;
  }

  int syncData() override {
    if (retryInterrupted([&] { return ::fdatasync(descriptor_); }) != 0) return errno;
    return 0;
  }

  // Writeback of the range begun, not waited for (SYNC_FILE_RANGE_WRITE alone).
  int startWriteback(std::uint64_t offset, std::uint64_t length) override {
    if (retryInterrupted([&] {
          return ::sync_file_range(descriptor_, off64_t(offset), off64_t(length),
                                   SYNC_FILE_RANGE_WRITE);
        }) != 0) {
      return errno;
    }
    return 0;
  }

  int lockExclusive() override { return setLock(F_WRLCK); }
  int unlock() override { return setLock(F_UNLCK); }

  int lockHolder(std::int64_t* holder) override {
    struct flock lock = wholeFile(F_WRLCK);
    if (retryInterrupted([&] { return ::fcntl(descriptor_, F_GETLK, &lock); }) != 0) return errno;
    *holder = lock.l_type == F_UNLCK ? 0 : std::int64_t(lock.l_pid);
    return 0;
  }

  int linkCount(std::uint64_t* count) override {
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) return errno;
    *count = std::uint64_t(info.st_nlink);
    return 0;
  }

  int close() override {
    if (descriptor_ < 0) return 0;
    int descriptor = descriptor_;
    descriptor_ = -1;
    // close is not retried on EINTR: on Linux the descriptor is gone whatever it returns.
    if (::close(descriptor) != 0 && errno != EINTR) return errno;
    return 0;
  }

 private:
  static struct flock wholeFile(short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    return lock;
  }

  int setAppending(bool on) {
    if (appending_ == on) return 0;
    int flags = retryInterrupted([&] { return ::fcntl(descriptor_, F_GETFL); });
    if (flags < 0) return errno;
    flags = on ? flags | O_APPEND : flags & ~O_APPEND;
    if (retryInterrupted([&] { return ::fcntl(descriptor_, F_SETFL, flags); }) < 0) return errno;
    appending_ = on;
    return 0;
  }

  int setLock(short type) {
    struct flock lock = wholeFile(type);
    if (retryInterrupted([&] { return ::fcntl(descriptor_, F_SETLK, &lock); }) != 0) return errno;
    return 0;
  }

  int descriptor_;
  bool appending_ = false;  // O_APPEND is set
};

}  // namespace

namespace {

// Opened without waiting (a FIFO would wait for its other end, a device for its line) and
// without becoming the controlling terminal; kept only when it is a regular file, which then
// reads and writes as usual.
int openRegular(const std::string& path, int extraFlags, std::unique_ptr<File>* file) {
  int descriptor = retryInterrupted([&] {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  });
  if (descriptor < 0) return errno;
  struct stat info;
  int code = ::fstat(descriptor, &info) != 0 ? errno : 0;
  if (code == 0 && !S_ISREG(info.st_mode)) code = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  int flags = code == 0 ? ::fcntl(descriptor, F_GETFL) : -1;
  if (code == 0 && (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    code = errno;
  }
  if (code != 0) {
    ::close(descriptor);
    return code;
  }
  *file = std::make_unique<PosixFile>(descriptor);
  return 0;
}

}  // namespace

int PosixFileSystem::openExisting(const std::string& path, std::unique_ptr<File>* file) {
  // The links are followed here, by the link rule, and the file at their end is opened
  // without following a link that was put there meanwhile.
  std::string target;
  if (int code = resolveLinks(path, &target); code != 0) return code;
  return openRegular(target, O_NOFOLLOW, file);
}

int PosixFileSystem::openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) {
  return openRegular(path, O_NOFOLLOW, file);
}

int PosixFileSystem::createNew(const std::string& path, std::unique_ptr<File>* file) {
  // O_EXCL already refuses a name that is a symbolic link; O_NOFOLLOW says so again.
  int descriptor = retryInterrupted([&] {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (descriptor < 0) return errno;
  *file = std::make_unique<PosixFile>(descriptor);
  return 0;
}

int PosixFileSystem::createUnique(const std::string& prefix, std::string* path,
                                  std::unique_ptr<File>* file) {
  std::string name = prefix + "XXXXXX";
  // mkostemp makes the name with O_CREAT | O_EXCL and mode 0600, so it follows no link.
  int descriptor = retryInterrupted([&] { return ::mkostemp(name.data(), O_CLOEXEC); });
  if (descriptor < 0) return errno;
  *path = name;
  *file = std::make_unique<PosixFile>(descriptor);
  return 0;
}

int PosixFileSystem::status(const std::string& path, bool followLinks, FileStatus* status) {
  struct stat info;
  int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  *status = FileStatus{};
  if (result != 0) {
    // A missing file, or a path through a missing directory, is an answer, not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return errno;
  }
  fill(info, status);
  return 0;
}

int PosixFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return errno;
  names->clear();
  int result = 0;
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  ::closedir(directory);
  return result;
}

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int PosixFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system knows no such rename; ENOSYS: nor does the kernel.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

int PosixFileSystem::openOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  int descriptor = retryInterrupted([&] {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  });
  if (descriptor < 0) return errno;
  auto opened = std::make_unique<PosixFile>(descriptor);
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return ENXIO;
  *file = std::move(opened);
  return 0;
}

int PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno;
  return 0;
}

int PosixFileSystem::resolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        *target = current;
        return 0;
      }
      return errno;
    }
    if (!S_ISLNK(info.st_mode)) {
      *target = current;
      return 0;
    }
    // The kernel's fs.protected_symlinks rule, kept here whatever the host's setting, since
    // these links are followed by this code and not by the kernel.
    struct stat directory;
    if (::stat(directoryOf(current).c_str(), &directory) != 0) return errno;
    FileStatus holder;
    fill(directory, &holder);
    if (!linkMayBeFollowed(holder, info.st_uid, ::geteuid())) {
      *target = current;
      return EACCES;
    }
    std::string next;
    if (int code = readLink(current, &next); code != 0) return code;
    // A relative link is relative to the directory that holds the link.
    if (next.empty() || next[0] != '/') {
      std::string linkDirectory = directoryOf(current);
      next = (linkDirectory == "/" ? "/" : linkDirectory + "/") + next;
    }
    current = next;
  }
  return ELOOP;
}

int PosixFileSystem::readLink(const std::string& path, std::string* contents) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return errno;
  contents->assign(buffer, std::size_t(n));
  return 0;
}

int PosixFileSystem::copyOwnership(const std::string& path, const FileStatus& status) {
  int result = 0;
  if (::chown(path.c_str(), status.owner, status.group) != 0) {
    result = errno;
    // Without the privilege to give the owner, the group may still be ours to give.
    if (::chown(path.c_str(), uid_t(-1), status.group) != 0) {
      // The group is not ours either; the mode is still kept below.
    }
  }
  // chmod after chown: chown clears the set-id bits.
  if (::chmod(path.c_str(), status.mode & 07777) != 0) return errno;
  return result;
}

int PosixFileSystem::syncDirectory(const std::string& path) {
  int descriptor =
      retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (descriptor < 0) return errno;
  int result = 0;
  if (retryInterrupted([&] { return ::fsync(descriptor); }) != 0) result = errno;
  ::close(descriptor);
  return result;
}

bool PosixFileSystem::accountInGroup(std::uint32_t group) {
  if (::geteuid() == 0) return false;
  if (::getegid() == group) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::int64_t PosixFileSystem::fileTimeNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

FileSystem& hostFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace dialmate
