// A text log that this program and others append lines to (the IPAD billing log): the one
// service through which lines reach it. Failures are raised through the trap (io_trap.h).
#ifndef DIALMATE_TEXT_APPEND_LOG_H_
#define DIALMATE_TEXT_APPEND_LOG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/text_field.h"

namespace dialmate {

class AppendLog {
 public:
  // Names the calling statement in an error's text; callers leave it at its default.
  using Where = SourcePlace;
  // The lines of one append go out in one write: a page at a time, they cost a page's
  // allocation and a call each. A kill stops the host's write at a page boundary of the file,
  // so it may leave the first part of one line at the end, whatever the size of the write;
  // after the whole lines before it, that part is what a restart looks for and finishes
  // (billing_recovery.h).
  // Each step of bytes appended is started on its way to the disk at once
  // (File::startWriteback), so that the batch's sync waits for the last part only.
  static constexpr std::uint64_t kWritebackStep = 1024 * 1024;

  // fileSystem and trap must outlive the log.
  AppendLog(FileSystem& fileSystem, IoTrap& trap);
  ~AppendLog();  // closes quietly
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;

  // Opens the existing log that the name field names, as RecordFile::OPEN opens a file (the
  // DOS name rules, only a regular file, nothing denied to others); closes first (ignoring a
  // refusal) if open. Errors: 11, 03 (as RecordFile::OPEN).
  void OPEN(const TextField& name, const Where& where = Where::current());
  // Closes; a closed log is no error. Error: 09 (the log is closed all the same).
  void CLOSE(const Where& where = Where::current());
  void closeQuietly();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& hostPath() const { return hostPath_; }

  // Where the next lines go, found anew before every batch, since another program may have
  // lengthened the log: its end, or over a closing 0x1A (findTextEnd). Error: 08.
  TextEnd end(const Where& where = Where::current());
  // The log's size now. Error: 08.
  std::uint64_t size(const Where& where = Where::current());
  // Reads up to length bytes at offset; the count read (fewer only at the end). Error: 08.
  std::size_t read(std::uint64_t offset, char* data, std::size_t length,
                   const Where& where = Where::current());
  // Hands the log's bytes from the offset to its end to `piece`, a piece at a time, in order,
  // until it returns false: a log that may be years long is never held whole. Error: 08.
  void scan(std::uint64_t from, const std::function<bool(std::string_view)>& piece,
            const Where& where = Where::current());
  // Where the last line of the log that is `line` (its LF included) starts; nothing when there
  // is none. Read backwards a piece at a time. Error: 08.
  std::optional<std::uint64_t> lastLineStart(std::string_view line,
                                             const Where& where = Where::current());
  // Appends lines (whole ones, each ended by its LF) at the end of the file as the host finds it
  // at the moment of writing, so that another program's lines before them are never
  // overwritten; with `end` over a closing 0x1A they are written over that byte. Error: 08 (a
  // full disk can cut the write anywhere; its first bytes are then cut off again when the log
  // ends in exactly them).
  void append(std::string_view lines, const TextEnd& end, const Where& where = Where::current());
  // The same at the end as the host finds it, for bytes that finish a line already there.
  void append(std::string_view bytes, const Where& where = Where::current());
  // Puts what was appended on the disk (its writeback begun on the way). Error: 08.
  void sync(const Where& where = Where::current());

  // Whether the log's name names the file open, looked up anew: false when it names another file
  // (a log that its owner rotated meanwhile) or none, or cannot be looked at. Both identities come
  // from open files: some file systems report another device for a path than for an open file.
  bool stillNamed();
  // Raises 03 for the log that is not still named (with the host's code that stillNamed met).
  [[noreturn]] void refuseNotNamed(const Where& where = Where::current());
  // Error 08 when the file open has no name left (it was removed meanwhile), or cannot be
  // looked at.
  void checkHasName(const Where& where = Where::current());

 private:
  // Raises the error, naming the log.
  [[noreturn]] void fail(int number, const Where& where, int hostCode);
  void cutFragment(std::uint64_t start, std::string_view lines);
  void startWriteback(std::uint64_t start, std::uint64_t end);

  FileSystem& fileSystem_;
  IoTrap& trap_;
  std::unique_ptr<File> file_;
  std::string path_;
  std::string hostPath_;
  int notNamedCode_ = 0;
  // Where the bytes appended whose writeback is not yet begun start; kNone before the first
  // piece of the log open.
  static constexpr std::uint64_t kNone = UINT64_MAX;
  std::uint64_t writebackFrom_ = kNone;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_APPEND_LOG_H_
