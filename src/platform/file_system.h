// The host file system, as the record files and the converters see it. Every call of File and
// FileSystem returns 0 or the host's error code (an errno value), its outputs unspecified on
// failure; a call that a signal interrupts is retried, and a write finishes or fails with a code.
#ifndef DIALMATE_PLATFORM_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dialmate {

// The user and the group that the program's file accesses count as (its effective ids).
struct ProcessAccount {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

// What names one file on the host whatever the path it was reached by.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a name stands for.
enum class FileType { Regular, Directory, SymbolicLink, Fifo, Socket, CharacterDevice,
                      BlockDevice, Other };

// The type as the messages name it: "a regular file", "a directory", "a FIFO", ...
inline const char* fileTypeName(FileType type) {
  switch (type) {
    case FileType::Regular: return "a regular file";
    case FileType::Directory: return "a directory";
    case FileType::SymbolicLink: return "a symbolic link";
    case FileType::Fifo: return "a FIFO";
    case FileType::Socket: return "a socket";
    case FileType::CharacterDevice: return "a character device";
    case FileType::BlockDevice: return "a block device";
    case FileType::Other: break;
  }
  return "not a regular file";
}

struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;  // only when not following links
  FileType type = FileType::Regular;  // meaningful when exists
  std::uint64_t size = 0;
  FileIdentity identity;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // The last change of the contents (mtime) and of the contents or the status (ctime), in
  // nanoseconds since the epoch.
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};

// An open file. Offsets are bytes from the start of the file. The destructor closes
// quietly; call close() to learn whether closing failed.
class File {
 public:
  virtual ~File() = default;

  // Reads up to `length` bytes at `offset` into `data`; *bytesRead is 0 at end of file.
  // Returns fewer than asked only at end of file.
  virtual int readAt(std::uint64_t offset, char* data, std::size_t length,
                     std::size_t* bytesRead) = 0;
  // Writes all `length` bytes at `offset`.
  virtual int writeAt(std::uint64_t offset, const char* data, std::size_t length) = 0;
  // Writes all `length` bytes at the end of the file as found at the moment of writing
  // (O_APPEND): another program's appends in between are not overwritten. *endOffset (when
  // not null) receives the offset just after the bytes written.
  virtual int append(const char* data, std::size_t length, std::uint64_t* endOffset) = 0;
  virtual int size(std::uint64_t* size) = 0;
  // The identity of the open file, whatever name it has now.
  virtual int identity(FileIdentity* identity) = 0;
  // The status of the open file, whatever name it has now (exists is true).
  virtual int status(FileStatus* status) = 0;
  // Cuts (or extends with zeros) the file to `size` bytes.
  virtual int truncate(std::uint64_t size) = 0;
  // Puts the data written so far, and the size, on the disk.
  virtual int syncData() = 0;
  // Starts putting the bytes of the range on the disk and returns without waiting for it, so
  // that the syncData that follows finds most of the work done: a hint, which a host may
  // ignore; nothing is durable before syncData.
  virtual int startWriteback(std::uint64_t /*offset*/, std::uint64_t /*length*/) { return 0; }
  // Takes a non-blocking exclusive fcntl write lock on the whole file. Returns EAGAIN or
  // EACCES when another process holds a conflicting lock. The lock goes with the process:
  // closing any descriptor of the file in this process drops it.
  virtual int lockExclusive() = 0;
  virtual int unlock() = 0;
  // The process that holds a lock on the file that lockExclusive would meet (F_GETLK): *holder
  // receives its id, or 0 when none holds one now or the host cannot tell (a process of
  // another host on a network file system, or of another PID namespace).
  virtual int lockHolder(std::int64_t* holder) = 0;
  // How many names the open file has: 0 once every name of it was removed.
  virtual int linkCount(std::uint64_t* count) = 0;
  // Gives the open file (never a name, which another account could point elsewhere meanwhile)
  // the owner and the group; kUnchanged keeps either as it is. EPERM where this process may not
  // give them, and then neither is changed.
  static constexpr std::uint32_t kUnchanged = UINT32_MAX;
  virtual int setOwner(std::uint32_t owner, std::uint32_t group) = 0;
  // Gives the open file the permission bits (07777); after setOwner, which clears the set-id bits.
  virtual int setMode(std::uint32_t mode) = 0;
  // Closes; every later call fails with EBADF. Closing a closed file returns 0.
  virtual int close() = 0;
};

// A directory held open: its calls name entries of it (one component each, EINVAL for a name
// with a '/', "." or ".."), never following a link at the name, and stay in this directory
// whatever is renamed or put meanwhile on the path that reached it. The calls of FileSystem
// of the same names say what each does.
class Directory {
 public:
  virtual ~Directory() = default;

  // The status of the directory itself.
  virtual int status(FileStatus* status) = 0;
  // The status of the entry, a link itself when it is one; a missing entry is no failure
  // (exists false).
  virtual int entryStatus(const std::string& name, FileStatus* status) = 0;
  virtual int openExistingNoFollow(const std::string& name, std::unique_ptr<File>* file) = 0;
  virtual int createNew(const std::string& name, std::unique_ptr<File>* file) = 0;
  // *name receives the name made: `prefix` and six characters of the host's choosing.
  virtual int createUnique(const std::string& prefix, std::string* name,
                           std::unique_ptr<File>* file) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& name) = 0;
  // Puts the directory's entries (a rename, a removal) on the disk.
  virtual int sync() = 0;
  // The host path it was opened by, for messages and for the names of its entries.
  virtual const std::string& path() const = 0;
};

// Paths are host paths ('/' separated); the DOS name rules live above this layer. Nothing is
// denied to other programs (the only lock is File::lockExclusive's). Only regular files are
// opened: a FIFO, device or socket is opened without waiting for another end, found to be what
// it is, and closed again, so that nothing another program puts under a name makes a call wait.
//
// Every call walks its path itself, one directory at a time from the root or the working
// directory, each opened from the one before without following a link; a symbolic link met on
// the way (at any component, in any directory) is followed only when the link rule
// (linkMayBeFollowed) lets it, and is otherwise refused with EACCES. The file or directory at the
// end is then opened or changed from its directory's descriptor, again without following a link,
// so that nothing looked at is apart from what is used. A component that is not a directory is
// ENOTDIR, a chain of more than 40 links ELOOP.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading and writing, following a link at its name too.
  // ENOENT when it does not exist, EISDIR for a directory, ENXIO for any other kind of file (a
  // FIFO, a device, a socket); EACCES for a link that the link rule refuses.
  virtual int openExisting(const std::string& path, std::unique_ptr<File>* file) = 0;
  // The same for a file of the program's own (a work, progress or replacement file): a
  // symbolic link at the path's last component is not followed (ELOOP).
  virtual int openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Creates a new file with mode 0600 (before the umask), for reading and writing; EEXIST
  // when the name is taken.
  virtual int createNew(const std::string& path, std::unique_ptr<File>* file) = 0;
  // The same under a name that no file has: `prefix` followed by characters of the host's
  // choosing, which *path receives.
  virtual int createUnique(const std::string& prefix, std::string* path,
                           std::unique_ptr<File>* file) = 0;
  // Status of the path. A missing path is no error: it returns 0 with exists == false.
  // followLinks false reports a symbolic link itself.
  virtual int status(const std::string& path, bool followLinks, FileStatus* status) = 0;
  // The names in a directory, without "." and "..", in no particular order.
  virtual int listDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  // Puts `from` in the place of `to` in one atomic step, replacing what `to` named.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Gives the file `from` the name `to` only while `to` names nothing: EEXIST when it does,
  // and nothing is replaced. Where the file system cannot rename so, the file is linked to `to`
  // and `from` removed: a crash between the two leaves the file under both names.
  virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  // Opens the regular file at path for reading and writing, creating it (mode 0600 before the
  // umask) when missing; for the program's small files of its own, such as a lock file. A
  // symbolic link at path is never followed (ELOOP) and the open never waits; a directory
  // gives EISDIR, any other file that is not a regular one (a FIFO, a device) ENXIO.
  virtual int openOrCreate(const std::string& path, std::unique_ptr<File>* file) = 0;
  virtual int remove(const std::string& path) = 0;
  // The path at the end of the walk, every link on the way (at its name too) replaced by what it
  // names: the path itself when it holds none. What the path ends at need not exist (nor the
  // directories from the first missing one on). EACCES when the link rule refuses a link:
  // *target then receives that link's path, as walked.
  virtual int resolveLinks(const std::string& path, std::string* target) = 0;
  // What the symbolic link at path holds (one step: the text of the link, not followed).
  // EINVAL when path is no link.
  virtual int readLink(const std::string& path, std::string* contents) = 0;
  // Whether the program runs as an account other than root that is a member of the group (by
  // its own group or a supplementary one): the way an operator lets it into a site's directories.
  virtual bool accountInGroup(std::uint32_t group) = 0;
  // Puts the directory's entries (a rename, a removal) on the disk.
  virtual int syncDirectory(const std::string& path) = 0;
  // Holds the directory at path (a link at its name followed, as every link, by the rule):
  // ENOTDIR when it is none.
  virtual int openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) = 0;
  // The time now, as the times of FileStatus count it (the host's wall clock, nanoseconds
  // since the epoch): a file's age is fileTimeNow() - modified.
  virtual std::int64_t fileTimeNow() = 0;
  // The host's words for one of its codes, for the lines that tell an operator why ("No such
  // file or directory"): in English whatever the locale; "error N" for a code it has no text
  // for.
  virtual std::string errorText(int code) = 0;
  // The name of the host's user with that id ("root"), for the lines that say whose a file is;
  // the id in digits where it has none.
  virtual std::string userName(std::uint32_t user) = 0;
};

// Whether others than the directory's owner and root's group may write in it (world-writable,
// or writable by a group other than root's): a directory in which, as logrotate holds, the
// program renames, replaces and removes nothing. A program that runs as an account of its own
// may also work where one of its own groups may write (accountInGroup), as logrotate's `su`
// lets it: that is how the operator shares FreeRADIUS's directories with it (group `freerad`),
// and the group's members can do there all that the program could.
inline bool othersMayWrite(const FileStatus& directory, bool accountInGroup) {
  return (directory.mode & 0002) != 0 ||
         ((directory.mode & 0020) != 0 && directory.group != 0 && !accountInGroup);
}

// The link rule, which every call keeps on every component of a path, whatever the host's
// setting and whatever the directory's mode: the kernel's fs.protected_symlinks, applied
// everywhere and not only in sticky directories, since the accounts beside the program own the
// directories it works in outright. Whether a symbolic link owned by linkOwner may be followed
// by a process of the user `follower` (its effective user): only when root or that user owns
// it. (A link of another account's could lead the program to any file on the host.)
inline bool linkMayBeFollowed(std::uint32_t linkOwner, std::uint32_t follower) {
  return linkOwner == 0 || linkOwner == follower;
}

// The directory part of a host path: "." for a bare name, "/" for a name at the root.
inline std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last component of a host path: the name of its entry in directoryOf(path).
inline std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the entry `name` of the directory is the open file still (both identities as the host
// gives them for the file itself, by name and by descriptor): false once another program put
// something else under the name, or cannot be told.
inline bool namesFile(Directory& directory, const std::string& name, File& file) {
  FileIdentity open;
  FileStatus named;
  return file.identity(&open) == 0 && directory.entryStatus(name, &named) == 0 && named.exists &&
         named.identity == open;
}

// The components of a host path in order, without empty ones and "." (".." kept: the walk
// takes it as the kernel does).
inline std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) {
      components.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

// Whether the name stands for one entry of a directory, as Directory's calls take it.
inline bool isEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_FILE_SYSTEM_H_
