// Text record files: every file access of the program goes through a RecordFile.
//
// A file is a sequence of records ended by CR LF; on reading, a LF alone also ends a record
// (files made on this host). Every operation that fails raises its I/O error through the
// program's IoTrap (see io_trap.h), never returns an error code; the `where` argument names
// the calling statement in the error text and is left at its default by callers.
//
// Names: the active part of a name field is a DOS name (drive, '\' directories, the stop
// characters, '/' as '.', ".TXT" added) mapped onto this host: a drive letter names no tree of
// its own, '\' separates directories, a leading '\' starts at the root, anything else at the
// current directory, and each component is matched ignoring ASCII case when no entry bears
// it exactly. There is no length cut. A name with nothing taken (one that begins with a
// blank) names no file: OPEN raises 03 and PREP 10, rather than use a file called ".TXT".
//
// Sharing: nothing is denied to other programs. Exclusive use before a removal is a
// non-blocking fcntl write lock on the whole file; a lock held by another program makes the
// removal fail with error 30.
//
// A prepared file is replaced whole: records written after PREP go to a new file beside the
// target, and WEOF puts it in the target's place in one atomic step (the file a symbolic link
// names is replaced, the link stays; owner, group and mode are kept; a new file gets 0600).
// The new file is "<target>.new" (".new1" to ".new99" when that name is taken, then a name of
// the host's making, "<target>.new-" and six characters). Nothing is replaced in a directory
// that others may write in (findSiteFile). Until WEOF the
// target keeps its old contents; CLOSE after writes without WEOF discards the new file; PREP
// then CLOSE with nothing read or written removes the target (the file a link names: a link
// left to the old data would have it read again).
//
// One copy of the program at a time (work_lock.h): a RecordFile told so holds the work lock
// of every file it prepares from the PREP on, before the file is touched, and a RecordFile
// may hold the lock of a file that it works on otherwise (the detail log); the lock is held
// until the RecordFile ends. The new file of a prepared target stays locked (fcntl) until WEOF
// has put it in the target's place, so that another run never takes it for a leftover.
//
// Durability: data is on the disk (fdatasync) when a written file is ended or closed, and at
// COMMIT.
//
// Reading goes through one fixed buffer allocated with the RecordFile (text/byte_reader.h, with
// its error policy: a read error is the end of the data); end of file is decided by the file's
// contents when the reader gets there, so records appended by another program are read.
#ifndef DIALMATE_TEXT_RECORD_FILE_H_
#define DIALMATE_TEXT_RECORD_FILE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "text/byte_reader.h"
#include "text/content_digest.h"
#include "text/io_trap.h"
#include "text/text_field.h"
#include "text/work_lock.h"

// The C library's wide-character headers define WEOF as a macro, which would swallow the
// operation's name. Both are pulled in here, so their guards keep them from defining it again
// in any file that includes this header, and the macro is dropped.
#include <cwchar>
#include <cwctype>
#undef WEOF

namespace dialmate {

enum RecordNumber : int { Sequential = -1, AtEnd = -3 };

struct LogicalOnlyMarker {};
// In a WRITE list: every field after it is written in logical form (its active part).
inline constexpr LogicalOnlyMarker LogicalOnly{};

// One item of a WRITE list: literal text, a field, or LogicalOnly.
class WriteItem {
 public:
  WriteItem(std::string_view text) : text_(text) {}                    // NOLINT
  WriteItem(const char* text) : text_(text) {}                         // NOLINT
  WriteItem(const std::string& text) : text_(text) {}                  // NOLINT
  WriteItem(const TextField& field) : field_(&field) {}                // NOLINT
  WriteItem(LogicalOnlyMarker) : logicalOnly_(true) {}                 // NOLINT
  const TextField* field() const { return field_; }
  std::string_view text() const { return text_; }
  bool isLogicalOnly() const { return logicalOnly_; }

 private:
  std::string_view text_;
  const TextField* field_ = nullptr;
  bool logicalOnly_ = false;
};

// The length of the record that a WRITE list makes, CR LF included: items in list order,
// fields full width (the leading part padded with blanks to the capacity) until the first
// LogicalOnly, from there on their active part.
std::size_t recordLength(std::initializer_list<WriteItem> items);
// Puts that record's bytes at out, which has room for recordLength(items).
void composeRecord(std::initializer_list<WriteItem> items, char* out);

// Where a record appended to a text file goes: the file's end, or the place of a closing
// 0x1A, which the record then writes over so that the file does not end twice. Returns the
// host's error code, or 0.
struct TextEnd {
  std::uint64_t at = 0;
  bool overEndByte = false;
};
int findTextEnd(File& file, TextEnd* end);

// The line that a route's message adds when a site's file is not a regular file: it names
// the file and what it is. Such lines (these and findSiteFile's) are broken at blanks to fit
// the 80 columns of the screen, CR LF between the parts.
std::string notRegularLine(const std::string& path, FileType type);
// That line for an open of the path that failed with the host's code, when the code says that
// something else than a regular file stands there (EISDIR, ENXIO, ELOOP); empty otherwise.
std::string openRefusalLine(FileSystem& fileSystem, const std::string& path, int code,
                            bool followLinks = true);

// Where a site's file is, by the rules that the site's neighbours keep (see README, Files):
// the file that the name's chain of symbolic links ends at, a link being followed only as
// fs.protected_symlinks allows (platform/file_system.h); and when the program is to rename,
// replace or remove files there (changes), in a directory that no one but its owner and
// root's group may write in, as logrotate holds, reached through links that are root's or the
// directory owner's only (so that no user can have a file changed in a directory not theirs).
// Returns 0 with *target set, or the host's code; a refusal by one of the rules is EACCES with
// *refusal the line that names the link or the directory (empty otherwise).
int findSiteFile(FileSystem& fileSystem, const std::string& path, bool changes,
                 std::string* target, std::string* refusal);

// Opens the existing regular file that a name field names, as OPEN does (the DOS name rules,
// the case-blind lookup, the chain of links by findSiteFile). *path and *hostPath receive the
// system's name and the host path, also when the open then fails. Errors (raised through the
// trap): 11 null name, 03 as OPEN.
std::unique_ptr<File> openNamedFile(FileSystem& fileSystem, IoTrap& trap, const TextField& name,
                                    std::string* path, std::string* hostPath,
                                    const SourcePlace& where);

class RecordFile {
 public:
  using Where = SourcePlace;

  // fileSystem and trap must outlive the RecordFile.
  RecordFile(FileSystem& fileSystem, IoTrap& trap);
  ~RecordFile();  // closes quietly, raising nothing
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing (the file that a chain of links ends at,
  // found by findSiteFile). Closes first if open, as CLOSE does but ignoring a refusal to
  // close. Errors: 11 null name, 03 missing, refused, not a regular file (a directory, a FIFO,
  // a device, a socket), a link that the link rule refuses (the error's explanation names
  // them), or a name with nothing taken; from the closing first, 30 (and 08 or 09 when
  // buffered appends or the sync fail).
  void OPEN(const TextField& name, const Where& where = Where::current());
  // Takes a file for replacement (see above): the target, when it exists, is opened for
  // reading and the new file is created beside it at once. Errors: 11, 10 (the target cannot
  // be opened or is not a regular file, a link to it is refused, its directory may be written
  // by others, or the new file cannot be created), and those of the closing first as OPEN.
  void PREP(const TextField& name, const Where& where = Where::current());
  // Whether the last READ dropped characters of a record longer than its field.
  bool lastReadCut() const { return lastReadCut_; }
  // Reads the next record into the field; sets Over at end of file. A prepared file is read
  // from its old contents. Clears Equal, Less and Over first. Error: 05 not open.
  void READ(RecordNumber number, TextField& field, const Where& where = Where::current());
  // Writes one record and its CR LF: Sequential at position(), AtEnd at the end of the file
  // found anew (over a last 0x1A). A prepared file's records go to its new contents.
  // The record is in the file when WRITE returns, unless append buffering holds it; records
  // of a prepared file, which no other program sees before WEOF, are gathered in a fixed
  // buffer and written in large writes (a failure then raises 08 at a later WRITE or WEOF).
  // Clears Equal, Less and Over first. Errors: 05, 08 (the bytes written stay).
  void WRITE(RecordNumber number, std::initializer_list<WriteItem> items,
             const Where& where = Where::current());
  // Writes records already made: the bytes of whole records, each ended by CR LF, as the
  // WRITEs Sequential of their lists would write them one after another, in one operation
  // (one WRITE's flags, errors and position afterwards).
  void writeRecords(std::string_view records, const Where& where = Where::current());
  // Ends the file right after the last record written and puts it on the disk; a prepared
  // file's new contents take the target's place here. Errors: 05, 08 (a prepared target then
  // keeps its old contents).
  void WEOF(RecordNumber number, const Where& where = Where::current());
  // Closes; a closed file is no error. Buffered appends are written and the data put on the
  // disk first (a failure there raises 08, or 09 when the disk refuses the sync). Errors: 09,
  // 30, 08 (the file is closed all the same).
  void CLOSE(const Where& where = Where::current());
  // Puts what was written on the disk (buffered appends first). No flags. Errors: 05, 08.
  void COMMIT(const Where& where = Where::current());

  // Closes raising nothing (the stop): buffered appends are still written, a prepared file's
  // unfinished replacement is discarded, and an untouched prepared target stays as it was.
  void closeQuietly();

  // When on, WRITE AtEnd records are gathered in one fixed buffer and appended in large
  // appends when it is full, at COMMIT, at CLOSE and before any other operation on the file.
  // Until then they are not in the file. Turning it off writes what is gathered (errors: 08).
  void setAppendBuffering(bool on, const Where& where = Where::current());

  // From now on PREP holds the work lock of its target (links resolved) before anything else;
  // PREP then throws AnotherCopyAtWork when another copy holds it, and raises 10 when the lock
  // file cannot be made.
  void keepToOneCopy() { oneCopy_ = true; }
  // Holds the work lock of the host file `target` (links resolved) until the RecordFile ends
  // or holds another one. Throws AnotherCopyAtWork when another copy holds it; a lock file
  // that cannot be made raises error `number`.
  void holdWorkLock(const std::string& target, int number, const Where& where = Where::current());

  // Takes the non-blocking fcntl write lock on the whole open file; false when another
  // process holds a lock on it, or the file is not open. Released by CLOSE.
  bool lockExclusive();

  bool isOpen() const;
  // The system's name built from the last name field (drive, ':', name), and the host path.
  const std::string& path() const;
  const std::string& hostPath() const;

  FileSystem& fileSystem() { return fileSystem_; }
  // The host path that OPEN of this name would open: the DOS name rules and the case-blind
  // lookup. Empty for a null name, or a name with nothing taken.
  std::string hostPathFor(const TextField& name) const;

  // Byte offset of the next READ (and of the next WRITE Sequential).
  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t offset);
  // Size of the open file as the host reports it now, buffered appends included; 0 when not
  // open.
  std::uint64_t size();
  // The open file's identity on the host (zeros when not open). For a prepared file before
  // WEOF, the identity of the file being replaced (zeros when it did not exist).
  FileIdentity identity();
  // The digest (content_digest.h) of the contents that the last WEOF of a prepared file put in
  // the target's place. None when no WEOF has replaced the target since the last OPEN or PREP,
  // or when its records did not go in one sequence from the start (then nothing is known).
  std::optional<std::uint64_t> replacedDigest() const { return replacedDigest_; }

  // The size of the one read buffer and of the one append buffer.
  static constexpr std::size_t kBufferSize = 64 * 1024;

 private:
  // The file records are read from, and the one they are written to (a prepared file's
  // replacement until WEOF); null where there is none.
  File* readFile() const { return file_.get(); }
  File* writeFile() const { return prepared_ ? replacement_.get() : file_.get(); }
  // Clears the flags, checks the file is open, and writes gathered appends unless the
  // operation is one more of them.
  void startOperation(const Where& where, bool keepAppends = false);
  void closeFile(bool quiet, bool ignoreCloseRefusal, const Where& where);
  int flushAppends();
  int flushPending();
  int appendAtEnd(const char* data, std::size_t length);
  void compose(std::initializer_list<WriteItem> items);
  // Room for length more bytes of a prepared file's new contents at position(), in the
  // gathering buffer; null when they do not fit in it. position() moves past them.
  char* gatheringRoom(std::size_t length, const Where& where);
  // Writes bytes at position() (a prepared file's gathered records first), moving it.
  void writeAtPosition(std::string_view bytes, const Where& where);
  int removeExclusively(const std::string& target);
  bool removeIfAbandoned(const std::string& path);
  [[noreturn]] void raise(int number, const Where& where, int hostCode,
                          std::string explanation = {});

  FileSystem& fileSystem_;
  IoTrap& trap_;
  WorkLock workLock_;
  bool oneCopy_ = false;

  bool open_ = false;
  std::unique_ptr<File> file_;         // the open file; for a prepared file, the old target
  std::unique_ptr<File> replacement_;  // a prepared file's new contents until WEOF
  bool prepared_ = false;              // a replacement is pending
  bool preparedUntouched_ = false;
  bool written_ = false;               // written since the data was last put on the disk
  std::string path_;
  std::string hostPath_;
  std::string target_;           // prepared: the final file that WEOF replaces
  std::string replacementPath_;  // prepared: where the new contents are
  FileStatus targetStatus_;      // prepared: the old target's status (exists false if none)

  std::uint64_t position_ = 0;
  bool lastReadCut_ = false;
  std::uint64_t replacementEnd_ = 0;  // prepared: the end of the last record written
  ContentDigest newContents_;         // prepared: the bytes written to the new contents
  std::optional<std::uint64_t> replacedDigest_;

  ByteReader reader_;

  bool appendBuffering_ = false;
  std::unique_ptr<char[]> appendBuffer_;
  std::size_t appendLength_ = 0;

  // A prepared file's records not yet written to its new contents, from pendingStart_ on.
  std::unique_ptr<char[]> pendingBuffer_;
  std::uint64_t pendingStart_ = 0;
  std::size_t pendingLength_ = 0;

  std::vector<char> record_;  // one record being composed, CR LF included
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_RECORD_FILE_H_
