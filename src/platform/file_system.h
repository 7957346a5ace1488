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
  // Closes; every later call fails with EBADF. Closing a closed file returns 0.
  virtual int close() = 0;
};

// Paths are host paths ('/' separated); the DOS name rules live above this layer. Nothing is
// denied to other programs (the only lock is File::lockExclusive's). Only regular files are
// opened: a FIFO, device or socket is opened without waiting for another end, found to be what
// it is, and closed again, so that nothing another program puts under a name makes a call wait.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading and writing. ENOENT when it does not exist,
  // EISDIR for a directory, ENXIO for any other kind of file (a FIFO, a device, a socket);
  // EACCES for a link that the link rule (linkMayBeFollowed) refuses.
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
  // The path that a chain of symbolic links ends at (the path itself when it is no link).
  // The final target need not exist; ELOOP on a loop. EACCES when the link rule
  // (linkMayBeFollowed) refuses a link of the chain: *target then receives that link's path.
  virtual int resolveLinks(const std::string& path, std::string* target) = 0;
  // What the symbolic link at path holds (one step: the text of the link, not followed).
  // EINVAL when path is no link.
  virtual int readLink(const std::string& path, std::string* contents) = 0;
  // Gives `path` the owner, group and permission bits of `status`. Where the owner cannot
  // be given (not privileged), the group and mode are still set and EPERM is returned.
  virtual int copyOwnership(const std::string& path, const FileStatus& status) = 0;
  // Whether the program runs as an account other than root that is a member of the group (by
  // its own group or a supplementary one): the way an operator lets it into a site's directories.
  virtual bool accountInGroup(std::uint32_t group) = 0;
  // Puts the directory's entries (a rename, a removal) on the disk.
  virtual int syncDirectory(const std::string& path) = 0;
  // The time now, as the times of FileStatus count it (the host's wall clock, nanoseconds
  // since the epoch): a file's age is fileTimeNow() - modified.
  virtual std::int64_t fileTimeNow() = 0;
};

// The host's file system, POSIX calls; tests wrap it to inject faults (forwarding_file_system.h),
// or use the in-memory one.
FileSystem& hostFileSystem();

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

// The link rule, which the calls that follow links themselves (openExisting, resolveLinks) keep
// whatever the host's setting, as the kernel's fs.protected_symlinks does: a link in a sticky
// directory that everyone may write in (such as /tmp) is followed only when root, the
// directory's owner or the follower owns it; otherwise EACCES, as the kernel's refusal. (Links in
// the directories of a path are the kernel's to follow, by its own setting.) Whether a symbolic
// link owned by linkOwner, standing in the directory, may be followed by a process of the user
// `follower`.
inline bool linkMayBeFollowed(const FileStatus& directory, std::uint32_t linkOwner,
                              std::uint32_t follower) {
  const bool sharedSticky = (directory.mode & 01000) != 0 && (directory.mode & 0002) != 0;
  return !sharedSticky || linkOwner == 0 || linkOwner == directory.owner || linkOwner == follower;
}

// The directory part of a host path: "." for a bare name, "/" for a name at the root.
inline std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_FILE_SYSTEM_H_
