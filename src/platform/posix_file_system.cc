#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "platform/host_account.h"
#include "platform/host_error.h"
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

  int setOwner(std::uint32_t owner, std::uint32_t group) override {
    if (::fchown(descriptor_, uid_t(owner), gid_t(group)) != 0) return errno;
    return 0;
  }

  int setMode(std::uint32_t mode) override {
    if (::fchmod(descriptor_, mode_t(mode & 07777)) != 0) return errno;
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

// A descriptor, closed with its holder.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  int release() {
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }
  void reset(int descriptor = -1) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = -1;
};

// "a" and "b" as one path: "a/b", "/b" at the root, "b" when a is empty (the working
// directory).
std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Where a walk ended: the directory that holds the last component, open (O_PATH), the
// component's name in it ("." when the path names a directory by "." or ".." or none), and the
// directory's path as walked (links replaced by what they name).
struct Place {
  Descriptor directory;
  std::string name;
  std::string walked;
  std::string path() const {
    if (name != ".") return joined(walked, name);
    return walked.empty() ? "." : walked;
  }
};

// Where a walk starts: the root, or the working directory.
int openStart(bool atRoot) {
  return retryInterrupted(
      [&] { return ::open(atRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// The walk of file_system.h: from the root or the working directory, each directory opened
// from the one before with O_PATH | O_NOFOLLOW and looked at on its descriptor; a link is
// followed (its text read from the link's own descriptor, so that the link whose owner was
// checked is the one followed) only when the link rule lets it. The last component is followed
// too when followLast, and left for the caller otherwise (who uses it without following a link,
// so that a link put there after the walk is refused, not followed). A missing last component is
// no failure: the caller finds it missing. *refused receives the path of a refused link.
int walk(const std::string& path, bool followLast, Place* place, std::string* refused = nullptr) {
  if (path.empty()) return ENOENT;
  const bool absolute = path[0] == '/';
  const std::vector<std::string> components = pathComponents(path);
  std::deque<std::string> rest(components.begin(), components.end());
  Descriptor directory(openStart(absolute));
  if (!directory.valid()) return errno;
  std::string walked = absolute ? "/" : "";
  const uid_t follower = ::geteuid();
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    if (name == "..") {
      Descriptor parent(retryInterrupted(
          [&] { return ::openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
      if (!parent.valid()) return errno;
      directory = std::move(parent);
      if (walked.empty() || walked == ".." || walked.ends_with("/..")) {
        walked = joined(walked, "..");
      } else if (walked != "/") {
        walked = directoryOf(walked);
        if (walked == ".") walked.clear();
      }
      continue;
    }
    if (last && !followLast) {
      place->directory = std::move(directory);
      place->name = std::move(name);
      place->walked = std::move(walked);
      return 0;
    }
    Descriptor entry(retryInterrupted([&] {
      return ::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!entry.valid()) {
      if (errno != ENOENT || !last) return errno;
      rest.push_front(std::move(name));
      break;
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
      if (!linkMayBeFollowed(info.st_uid, follower)) {
        if (refused != nullptr) *refused = joined(walked, name);
        return EACCES;
      }
      if (++links > kMaxLinks) return ELOOP;
      char text[PATH_MAX];
      ssize_t length = ::readlinkat(entry.get(), "", text, sizeof text);
      if (length < 0) return errno;
      if (length == 0) return ENOENT;
      if (std::size_t(length) == sizeof text) return ENAMETOOLONG;
      const std::string target(text, std::size_t(length));
      const std::vector<std::string> more = pathComponents(target);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (target[0] == '/') {
        directory.reset(openStart(true));
        if (!directory.valid()) return errno;
        walked = "/";
      }
      // A link to "." or to a directory that ends the path: the directory itself.
      if (rest.empty()) break;
      continue;
    }
    if (last) {
      rest.push_front(std::move(name));
      break;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    directory = std::move(entry);
    walked = joined(walked, name);
  }
  place->directory = std::move(directory);
  place->name = rest.empty() ? "." : std::move(rest.front());
  place->walked = std::move(walked);
  return 0;
}

// Opened without waiting (a FIFO would wait for its other end, a device for its line), without
// following a link at the name and without becoming the controlling terminal; kept only when it
// is a regular file, which then reads and writes as usual.
int openRegularAt(int directory, const std::string& name, std::unique_ptr<File>* file) {
  int descriptor = retryInterrupted([&] {
    return ::openat(directory, name.c_str(),
                    O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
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

// O_EXCL already refuses a name that is a symbolic link; O_NOFOLLOW says so again.
int createAt(int directory, const std::string& name, std::unique_ptr<File>* file) {
  int descriptor = retryInterrupted([&] {
    return ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  });
  if (descriptor < 0) return errno;
  *file = std::make_unique<PosixFile>(descriptor);
  return 0;
}

int createUniqueAt(int directory, const std::string& prefix, std::string* name,
                   std::unique_ptr<File>* file) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return errno;
    std::string candidate = prefix;
    for (unsigned char byte : random) candidate += kLetters[byte % (sizeof kLetters - 1)];
    int code = createAt(directory, candidate, file);
    if (code == EEXIST) continue;
    if (code == 0) *name = candidate;
    return code;
  }
  return EEXIST;
}

int statusAt(int directory, const std::string& name, FileStatus* status) {
  struct stat info;
  *status = FileStatus{};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  fill(info, status);
  return 0;
}

int syncAt(int directory, const std::string& name) {
  Descriptor opened(retryInterrupted([&] {
    return ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!opened.valid()) return errno;
  if (retryInterrupted([&] { return ::fsync(opened.get()); }) != 0) return errno;
  return 0;
}

// How often a call that follows the link at a path's end walks it again when, between its walk
// and its use, a link was put there (the use refuses it with ELOOP).
constexpr int kWalks = 4;

// Runs use(directory, name) at the end of the walk of path, following a link at its end by the
// rule.
template <class Use>
int atFollowedEnd(const std::string& path, Use use) {
  int code = ELOOP;
  for (int attempt = 0; attempt < kWalks && code == ELOOP; ++attempt) {
    Place place;
    if ((code = walk(path, true, &place)) != 0) return code;
    code = use(place.directory.get(), place.name);
  }
  return code;
}

// Runs use(directory, name) at the end of the walk of path, the name itself not followed.
template <class Use>
int atEnd(const std::string& path, Use use) {
  Place place;
  if (int code = walk(path, false, &place); code != 0) return code;
  return use(place.directory.get(), place.name);
}

class PosixDirectory : public Directory {
 public:
  PosixDirectory(Descriptor descriptor, std::string path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

  int status(FileStatus* status) override {
    struct stat info;
    if (::fstat(descriptor_.get(), &info) != 0) return errno;
    fill(info, status);
    return 0;
  }
  int entryStatus(const std::string& name, FileStatus* status) override {
    if (!isEntryName(name)) return EINVAL;
    return statusAt(descriptor_.get(), name, status);
  }
  int openExistingNoFollow(const std::string& name, std::unique_ptr<File>* file) override {
    if (!isEntryName(name)) return EINVAL;
    return openRegularAt(descriptor_.get(), name, file);
  }
  int createNew(const std::string& name, std::unique_ptr<File>* file) override {
    if (!isEntryName(name)) return EINVAL;
    return createAt(descriptor_.get(), name, file);
  }
  int createUnique(const std::string& prefix, std::string* name,
                   std::unique_ptr<File>* file) override {
    if (prefix.find('/') != std::string::npos) return EINVAL;
    return createUniqueAt(descriptor_.get(), prefix, name, file);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (!isEntryName(from) || !isEntryName(to)) return EINVAL;
    if (::renameat(descriptor_.get(), from.c_str(), descriptor_.get(), to.c_str()) != 0) {
      return errno;
    }
    return 0;
  }
  int remove(const std::string& name) override {
    if (!isEntryName(name)) return EINVAL;
    if (::unlinkat(descriptor_.get(), name.c_str(), 0) != 0) return errno;
    return 0;
  }
  int sync() override { return syncAt(descriptor_.get(), "."); }
  const std::string& path() const override { return path_; }

 private:
  Descriptor descriptor_;
  std::string path_;
};

}  // namespace

int PosixFileSystem::openExisting(const std::string& path, std::unique_ptr<File>* file) {
  return atFollowedEnd(path, [&](int directory, const std::string& name) {
    return openRegularAt(directory, name, file);
  });
}

int PosixFileSystem::openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) {
  return atEnd(path, [&](int directory, const std::string& name) {
    return openRegularAt(directory, name, file);
  });
}

int PosixFileSystem::createNew(const std::string& path, std::unique_ptr<File>* file) {
  return atEnd(path, [&](int directory, const std::string& name) {
    return createAt(directory, name, file);
  });
}

int PosixFileSystem::createUnique(const std::string& prefix, std::string* path,
                                  std::unique_ptr<File>* file) {
  std::unique_ptr<Directory> directory;
  if (int code = openDirectory(directoryOf(prefix), &directory); code != 0) return code;
  const std::string start = baseNameOf(prefix);
  std::string name;
  if (int code = directory->createUnique(start, &name, file); code != 0) return code;
  *path = prefix + name.substr(start.size());
  return 0;
}

int PosixFileSystem::status(const std::string& path, bool followLinks, FileStatus* status) {
  *status = FileStatus{};
  Place place;
  int code = ELOOP;
  for (int attempt = 0; attempt < kWalks && code == ELOOP; ++attempt) {
    code = walk(path, followLinks, &place);
    // A missing file, or a path through a missing directory, is an answer, not a failure.
    if (code == ENOENT || code == ENOTDIR) return 0;
    if (code != 0) return code;
    code = statusAt(place.directory.get(), place.name, status);
    // A link put at the name after the walk followed it is walked again.
    if (code == 0 && followLinks && status->isSymbolicLink) code = ELOOP;
  }
  if (code != 0) *status = FileStatus{};
  return code;
}

int PosixFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  return atFollowedEnd(path, [&](int at, const std::string& name) {
    int descriptor = retryInterrupted([&] {
      return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (descriptor < 0) return errno;
    DIR* directory = ::fdopendir(descriptor);
    if (directory == nullptr) {
      int code = errno;
      ::close(descriptor);
      return code;
    }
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
  });
}

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
  Place source, destination;
  if (int code = walk(from, false, &source); code != 0) return code;
  if (int code = walk(to, false, &destination); code != 0) return code;
  if (::renameat(source.directory.get(), source.name.c_str(), destination.directory.get(),
                 destination.name.c_str()) != 0) {
    return errno;
  }
  return 0;
}

int PosixFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  Place source, destination;
  if (int code = walk(from, false, &source); code != 0) return code;
  if (int code = walk(to, false, &destination); code != 0) return code;
  const int fromDirectory = source.directory.get();
  const int toDirectory = destination.directory.get();
  const char* fromName = source.name.c_str();
  const char* toName = destination.name.c_str();
  if (::renameat2(fromDirectory, fromName, toDirectory, toName, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system knows no such rename; ENOSYS: nor does the kernel.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(fromDirectory, fromName, toDirectory, toName, 0) != 0) return errno;
  if (::unlinkat(fromDirectory, fromName, 0) != 0) return errno;
  return 0;
}

int PosixFileSystem::openOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  return atEnd(path, [&](int directory, const std::string& name) {
    int descriptor = retryInterrupted([&] {
      return ::openat(directory, name.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    });
    if (descriptor < 0) return errno;
    auto opened = std::make_unique<PosixFile>(descriptor);
    struct stat info;
    if (::fstat(descriptor, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return ENXIO;
    *file = std::move(opened);
    return 0;
  });
}

int PosixFileSystem::remove(const std::string& path) {
  return atEnd(path, [](int directory, const std::string& name) {
    return ::unlinkat(directory, name.c_str(), 0) != 0 ? errno : 0;
  });
}

int PosixFileSystem::resolveLinks(const std::string& path, std::string* target) {
  Place place;
  std::string refused;
  int code = walk(path, true, &place, &refused);
  if (code == EACCES && !refused.empty()) {
    *target = refused;
    return code;
  }
  // The walk stops at the first missing directory: the rest of the path is unchanged.
  if (code == ENOENT || code == ENOTDIR) {
    *target = path;
    return 0;
  }
  if (code != 0) return code;
  *target = place.path();
  return 0;
}

int PosixFileSystem::readLink(const std::string& path, std::string* contents) {
  return atEnd(path, [&](int directory, const std::string& name) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlinkat(directory, name.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return errno;
    contents->assign(buffer, std::size_t(n));
    return 0;
  });
}

int PosixFileSystem::syncDirectory(const std::string& path) {
  return atFollowedEnd(path, [](int directory, const std::string& name) {
    return syncAt(directory, name);
  });
}

int PosixFileSystem::openDirectory(const std::string& path,
                                   std::unique_ptr<Directory>* directory) {
  return atFollowedEnd(path, [&](int at, const std::string& name) {
    Descriptor held(retryInterrupted([&] {
      return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!held.valid()) return errno;
    *directory = std::make_unique<PosixDirectory>(std::move(held), path);
    return 0;
  });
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

std::string PosixFileSystem::errorText(int code) { return hostErrorText(code); }

std::string PosixFileSystem::userName(std::uint32_t user) { return hostUserName(user); }

}  // namespace dialmate
