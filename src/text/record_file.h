// Text record files, records ended by CR LF (on reading, by a LF alone too): DIALMATE.CFG, the
// IPAD user file and the RADIUS users file (the billing log and the detail log have services of
// their own: append_log.h, work_file.h). Failures are raised through the IoTrap (io_trap.h),
// never returned.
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
#include "text/io_trap.h"
#include "text/replacement_file.h"
#include "text/text_field.h"
#include "text/work_lock.h"

// The C library's wide-character headers define WEOF as a macro, which would swallow the
// operation's name. Both are pulled in here, so their guards keep them from defining it again
// in any file that includes this header, and the macro is dropped.
#include <cwchar>
#include <cwctype>
#undef WEOF

namespace dialmate {

// The record a READ, WRITE or WEOF works on: the one at position() (for READ the next record
// of the file, for WRITE the next after those written).
enum RecordNumber : int { Sequential = -1 };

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
// the screen (screenLines, console.h).
std::string notRegularLine(const std::string& path, FileType type);
// The line that a route's message adds when the DOS name stands for several files, which
// differ in case only (dos_name.h): it names each of them.
std::string sameNameLine(const std::vector<std::string>& paths);
// That line for an open of the path that failed with the host's code, when the code says that
// something else than a regular file stands there (EISDIR, ENXIO, ELOOP), or that the link
// rule refused a link on the way (EACCES: the line names the link and its owner); empty
// otherwise.
std::string openRefusalLine(FileSystem& fileSystem, const std::string& path, int code,
                            bool followLinks = true);

// That line for a directory in which others than its owner and root's group may write
// (othersMayWrite, platform/file_system.h), where nothing is renamed or removed.
std::string sharedDirectoryLine(const std::string& directory);

// Where a site's file is, by the rules that the site's neighbours keep (see README, Files):
// the file that the path ends at once every link on the way is followed, a link being followed
// only when root or the program's own user owns it (the link rule, platform/file_system.h); and
// when the program is to rename, replace or remove files there (changes), in a directory that
// no one but its owner and root's group may write in, as logrotate holds. Returns 0 with *target
// set (the path with its links replaced), or the host's code; a refusal by one of the rules is
// EACCES with *refusal the line that names the link or the directory (empty otherwise).
int findSiteFile(FileSystem& fileSystem, const std::string& path, bool changes,
                 std::string* target, std::string* refusal);

// Opens the existing regular file that a name field names, as OPEN does (the DOS name rules,
// the case-blind lookup, the chain of links by findSiteFile). *path and *hostPath receive the
// system's name and the host path, also when the open then fails. Errors (raised through the
// trap): 11 null name, 03 as OPEN (a name of several files among them, with sameNameLine).
std::unique_ptr<File> openNamedFile(FileSystem& fileSystem, IoTrap& trap, const TextField& name,
                                    std::string* path, std::string* hostPath,
                                    const SourcePlace& where);

class RecordFile {
 public:
  // Names the calling statement in an error's text; callers leave it at its default.
  using Where = SourcePlace;

  // fileSystem and trap must outlive the RecordFile.
  RecordFile(FileSystem& fileSystem, IoTrap& trap);
  ~RecordFile();  // closes quietly, raising nothing
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing, denying nothing to other programs: the
  // file that the name field's DOS name (README, File names) and its chain of links
  // (findSiteFile) end at. Closes first if open, as CLOSE does but ignoring a refusal to
  // close. Errors: 11 null name, 03 missing, refused, not a regular file (a directory, a FIFO,
  // a device, a socket), a link that the link rule refuses, a name that several files bear in
  // cases of their own (the error's explanation names them), or a name with nothing taken;
  // from the closing first, 09 when the sync fails.
  void OPEN(const TextField& name, const Where& where = Where::current());
  // Takes a file for replacement whole: the target, when it exists, is opened for reading, and
  // new contents are begun beside it at once (replacement_file.h: their name and lock, the
  // owner and mode kept, a new file 0600), which the WRITEs fill and WEOF puts in its place.
  // Until then the target keeps its old contents. Errors: 11, 10 (the target cannot be opened
  // or is not a regular file, a link to it is refused, its directory may be written by others,
  // the new contents cannot be created, the name has nothing taken, or several files bear it
  // in cases of their own, so that none is taken nor one created beside them), and those of the
  // closing first as OPEN.
  void PREP(const TextField& name, const Where& where = Where::current());
  // A reading of the whole open file that another program may change meanwhile (IPAD rewrites
  // its user file in place: it cuts it, then writes it anew): statusBeforeReading notes the
  // open file as it stands (exists false when the host cannot tell); after READ met the end
  // of the file, checkReading says what the reading saw. Whole: the file as it stood, the
  // same identity, size and times throughout, the name still naming it, and the reading ended
  // at that size (or at a 0x1A before it). Failed: the host refused a read of the file (which
  // READ took as its end) or a look at it, the name gone aside: readFailure() holds its code,
  // and raiseReadFailure() raises it. Changed: anything else, the name no longer naming the
  // file included; the file is to be read again. JustChanged: unchanged during the reading, but changed
  // less than kSettleTime before its end, so that its writer may have cut it and be between two
  // of its writes, or empty and not yet seen so by an earlier reading (the host may show a cut
  // file's new size before its new times); to be read again after a pause. (A file stamped
  // later than kSettleTime after the end, as on a share whose clock is ahead, is judged by its
  // changes alone.) Costs a few calls to the host, no second reading.
  enum class Reading { Whole, Changed, JustChanged, Failed };
  static constexpr std::int64_t kSettleTime = 250'000'000;  // nanoseconds
  FileStatus statusBeforeReading();
  Reading checkReading(const FileStatus& before);
  // The host's code of the first read or look at the open file that it refused since the
  // OPEN (a READ takes such a read as the end of the file); 0 when none.
  int readFailure() const { return readFailure_; }
  // Raises error 04 with that code, the file's host path, and a line that names both.
  [[noreturn]] void raiseReadFailure(const Where& where = Where::current());
  // For a prepared file: forgets every record written since PREP, so that the new contents
  // start again from nothing (the target still untouched). No flags, no errors.
  void discardWritten();
  // Whether the last READ dropped characters of a record longer than its field.
  bool lastReadCut() const { return lastReadCut_; }
  // Reads the next record into the field; sets Over at end of file. A prepared file is read from
  // its old contents. The end is where the file ends when the reading gets there, so records that
  // another program appends are read; a read error counts as the end (byte_reader.h), and is
  // kept for readFailure(). Reads
  // through one fixed buffer made with the RecordFile. Clears Equal, Less and Over first. Error:
  // 05 not open.
  void READ(RecordNumber number, TextField& field, const Where& where = Where::current());
  // Writes one record and its CR LF at position(). The record is in the file when WRITE
  // returns, except that the records of a prepared file, which no other program sees before
  // WEOF, are gathered in a fixed buffer and written in large writes (a failure then raises 08
  // at a later WRITE or at WEOF). Clears Equal, Less and Over first. Errors: 05, 08 (the bytes
  // written stay).
  void WRITE(RecordNumber number, std::initializer_list<WriteItem> items,
             const Where& where = Where::current());
  // Writes records already made: the bytes of whole records, each ended by CR LF, as the
  // WRITEs Sequential of their lists would write them one after another, in one operation
  // (one WRITE's flags, errors and position afterwards).
  void writeRecords(std::string_view records, const Where& where = Where::current());
  // Ends the file right after the last record written and puts it on the disk (fdatasync); a
  // prepared file's new contents take the target's place here in one atomic step (where the
  // target is a symbolic link, the file it names is replaced and the link stays), with its
  // owner, group and mode. Errors: 05, 08 (a prepared target then keeps its old contents; with
  // a line when the new contents' name was given to something else meanwhile).
  void WEOF(RecordNumber number, const Where& where = Where::current());
  // After the WEOF of a prepared file: the line that says what of the old target's owner, group
  // and mode its new contents could not keep (replacement_file.h), once a run for each target;
  // empty otherwise.
  std::string ownershipNote() { return replacement_.ownershipNote(); }
  // Closes; a closed file is no error. What was written is put on the disk first (09 when the
  // disk refuses the sync); a prepared file's new contents that no WEOF put in place are
  // discarded, also when nothing was written, and its target stays as it was. Error: 09 (the
  // file is closed all the same).
  void CLOSE(const Where& where = Where::current());

  // Closes raising nothing (the stop): a prepared file's new contents that no WEOF put in
  // place are discarded, and its target stays as it was.
  void closeQuietly();

  // One copy of the program at a time (work_lock.h): from now on PREP holds the work lock of
  // its target (links resolved) before it touches the file, until the RecordFile ends or holds
  // another one; PREP then throws AnotherCopyAtWork when another copy holds it, and raises 10
  // when the lock file cannot be made.
  void keepToOneCopy() { oneCopy_ = true; }

  bool isOpen() const;
  // The system's name built from the last name field (drive, ':', name), and the host path.
  const std::string& path() const;
  const std::string& hostPath() const;

  FileSystem& fileSystem() { return fileSystem_; }

  // Byte offset of the next READ (and of the next WRITE Sequential).
  std::uint64_t position() const { return position_; }
  // The digest (content_digest.h) of the contents that the last WEOF of a prepared file put in
  // the target's place. None when no WEOF has replaced the target since the last OPEN or PREP,
  // or when its records did not go in one sequence from the start (then nothing is known).
  std::optional<std::uint64_t> replacedDigest() const { return replacedDigest_; }

 private:
  bool prepared() const { return replacement_.pending(); }
  void compose(std::initializer_list<WriteItem> items);
  // Clears the flags and checks the file is open.
  void startOperation(const Where& where);
  void closeFile(bool quiet, bool ignoreCloseRefusal, const Where& where);
  // Room for length more bytes of a prepared file's new contents at position(), in the
  // gathering buffer; null when there is none (not prepared, or too long). position() moves
  // past them.
  char* gatheringRoom(std::size_t length, const Where& where);
  // Writes bytes at position() at once and moves it past them.
  void writeAtPosition(std::string_view bytes, const Where& where);
  [[noreturn]] void raise(int number, const Where& where, int hostCode,
                          std::string explanation = {});

  FileSystem& fileSystem_;
  IoTrap& trap_;
  WorkLock workLock_;
  bool oneCopy_ = false;

  bool open_ = false;
  std::unique_ptr<File> file_;  // the open file; for a prepared file, the old target (or none)
  ReplacementFile replacement_;  // a prepared file's new contents until WEOF
  bool written_ = false;         // written since the data was last put on the disk
  std::string path_;
  std::string hostPath_;

  std::uint64_t position_ = 0;
  bool lastReadCut_ = false;
  int readFailure_ = 0;
  FileStatus lastEmpty_;  // the status of the last empty file that checkReading saw
  std::uint64_t replacementEnd_ = 0;  // prepared: the end of the last record written
  std::optional<std::uint64_t> replacedDigest_;

  ByteReader reader_;

  std::vector<char> record_;  // one record being composed, CR LF included
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_RECORD_FILE_H_
