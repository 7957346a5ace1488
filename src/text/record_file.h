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
// it exactly. There is no length cut.
//
// Sharing: nothing is denied to other programs. Exclusive use before a removal is a
// non-blocking fcntl write lock on the whole file; a lock held by another program makes the
// removal fail with error 30.
//
// A prepared file is replaced whole: records written after PREP go to a new file beside the
// target, and WEOF puts it in the target's place in one atomic step (the file a symbolic link
// names is replaced, the link stays; owner, group and mode are kept; a new file gets 0600).
// Until WEOF the target keeps its old contents; CLOSE after writes without WEOF discards the
// new file; PREP then CLOSE with nothing read or written removes the target.
//
// Durability: data is on the disk (fdatasync) when a written file is ended or closed, and at
// COMMIT.
#ifndef DIALMATE_TEXT_RECORD_FILE_H_
#define DIALMATE_TEXT_RECORD_FILE_H_

#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "text/io_trap.h"
#include "text/text_field.h"

namespace dialmate {

class FileSystem;

enum RecordNumber : int { Sequential = -1, AtEnd = -3 };

struct LogicalOnlyMarker {};
// In a WRITE list: every field after it is written in logical form (its active part).
inline constexpr LogicalOnlyMarker LogicalOnly{};

// One item of a WRITE list: literal text, a field, or LogicalOnly.
class WriteItem {
 public:
  WriteItem(std::string_view text) : text_(text) {}                    // NOLINT
  WriteItem(const char* text) : text_(text) {}                         // NOLINT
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

class RecordFile {
 public:
  using Where = std::source_location;

  // fileSystem and trap must outlive the RecordFile.
  RecordFile(FileSystem& fileSystem, IoTrap& trap);
  ~RecordFile();  // closes quietly, raising nothing
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing. Closes first if open.
  // Errors: 11 null name, 03 missing or refused, 30 from the closing of an untouched prepared file.
  void OPEN(const TextField& name, const Where& where = Where::current());
  // Takes a file for replacement (see above). Errors: 11, 10, 30 (closing first).
  void PREP(const TextField& name, const Where& where = Where::current());
  // Reads the next record into the field; sets Over at end of file.
  // Clears Equal, Less and Over first. Error: 05 not open.
  void READ(RecordNumber number, TextField& field, const Where& where = Where::current());
  // Writes one record and its CR LF. Clears Equal, Less and Over first. Errors: 05, 08.
  void WRITE(RecordNumber number, std::initializer_list<WriteItem> items,
             const Where& where = Where::current());
  // Ends the file right after the last record written. Errors: 05, 08.
  void WEOF(RecordNumber number, const Where& where = Where::current());
  // Closes; a closed file is no error. Errors: 09, 30 (the file is closed all the same).
  void CLOSE(const Where& where = Where::current());

  bool isOpen() const;
  // The system's name built from the last name field (drive, ':', name), and the host path.
  const std::string& path() const;
  const std::string& hostPath() const;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_RECORD_FILE_H_
