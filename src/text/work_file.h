// A file taken from the program that writes it, to be worked through (the RADIUS detail log,
// taken as "<detail log>.work"), and the note beside it that says how far the work has come
// ("<detail log>.progress"): the text service through which the accounting pass reaches both.
// Failures are raised through the trap (io_trap.h).
#ifndef DIALMATE_TEXT_WORK_FILE_H_
#define DIALMATE_TEXT_WORK_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/byte_reader.h"
#include "text/io_trap.h"
#include "text/text_field.h"
#include "text/work_lock.h"

namespace dialmate {

class WorkFile {
 public:
  // Names the calling statement in an error's text; callers leave it at its default.
  using Where = SourcePlace;
  // The longest note that readNote gives whole.
  static constexpr std::size_t kNoteCapacity = 256;

  // fileSystem and trap must outlive the work file.
  WorkFile(FileSystem& fileSystem, IoTrap& trap);

  // Finds the host file that the name field stands for as a record file's OPEN would
  // (findHostPath), and places the work file beside it as placeAt does. Closes first. False for
  // a name that names no file. Errors: those of placeAt, and 03 for a name that several files
  // bear in cases of their own, with the line that names them.
  bool placeFor(WorkLock& lock, const TextField& name, std::string_view workSuffix,
                std::string_view noteSuffix, const Where& where = Where::current());
  // Finds the host file at hostPath where the program may rename and remove files
  // (findSiteFile: the chain of links followed by the link rule, no directory that others may
  // write in); has `lock` hold that file's one-copy lock (work_lock.h) before anything of it is
  // touched; and places the work file and its note beside it (placeBeside). Errors: 03 (a
  // refused link or directory, a lock file that cannot be made); AnotherCopyAtWork when another
  // copy holds the lock. The lock must outlive the work file.
  void placeAt(WorkLock& lock, const std::string& hostPath, std::string_view workSuffix,
               std::string_view noteSuffix, const Where& where = Where::current());
  // Places the work file and its note for the host file `served` (the file the writer
  // writes): `served` and the suffixes, found ignoring case as file names are, so that a work
  // file left while the served file is missing is found under the name it was given. Closes
  // first.
  void placeBeside(const std::string& served, std::string_view workSuffix,
                   std::string_view noteSuffix);
  const std::string& served() const { return served_; }
  const std::string& path() const { return path_; }
  const std::string& notePath() const { return notePath_; }

  // Whether a regular file stands at the served file's name.
  bool servedIsThere();
  // What stands at the work file's name (a link is not followed): exists false when nothing
  // does, or the host cannot tell.
  FileStatus status();
  // Whether anything stands at the work file's name (a link is not followed).
  bool exists() { return status().exists; }
  // Gives the served file the work file's name by a rename that never replaces: false, with
  // nothing taken, when something stands there. Where the file system cannot rename so, the
  // file is linked to the work file's name and its own name removed (a crash in between leaves
  // both, for completeInterruptedTake). Each step is on the disk (the directory synced) before
  // it returns. Error: 03.
  bool take(const Where& where = Where::current());
  // When the served file and the work file are one file (a take by link cut short), removes
  // the served file's name: true when it was so. Error: 30.
  bool completeInterruptedTake(const Where& where = Where::current());

  enum class Opening {
    Opened,  // open and locked, and still under its name
    None,    // no work file, or it lost its name before its lock was ours (it was finished)
    Busy,    // another process holds its lock: it is left for later
  };
  // Opens the work file, neither following a link nor waiting on a FIFO planted at its name,
  // and locks it (a non-blocking fcntl write lock on the whole file, which a writer that locks
  // also takes): while it is ours no such writer is under way in it, and another copy of the
  // program leaves it alone. A host that keeps no such locks (some network file systems) has
  // it read without one rather than never. Errors: 03 (with the line that names what
  // stands there when it is no regular file).
  Opening open(const Where& where = Where::current());
  bool isOpen() const { return file_ != nullptr; }
  // The open file's identity. Error: 03.
  FileIdentity identity(const Where& where = Where::current());
  // The open file's size. Error: 30.
  std::uint64_t size(const Where& where = Where::current());
  // Up to `length` bytes from the start of the open file. Error: 30.
  std::string_view firstBytes(char* data, std::size_t length,
                              const Where& where = Where::current()) {
    return bytesAt(0, data, length, where);
  }
  // Up to `length` bytes of the open file from the offset on (fewer only at its end), read
  // past the reader's buffer. Error: 30.
  std::string_view bytesAt(std::uint64_t offset, char* data, std::size_t length,
                           const Where& where = Where::current());
  // Whether the offset is 0, or lies within the open file right after a LF: where every record
  // ends. Error: 30.
  bool followsLineEnd(std::uint64_t offset, const Where& where = Where::current());
  // The open file's bytes from the position `at` on, which the cursor moves on (a windowed
  // source, record_bytes.h), read through the work file's one buffer (byte_reader.h, with its
  // error policy). The work file must stay open while it is used.
  ByteReader::Cursor cursor(std::uint64_t& at) { return {reader_, file_.get(), at}; }
  // The host's code of a read that failed every try (byte_reader.h), or 0.
  int readFailure() const { return reader_.failure(); }
  // Each read of the open file's bytes from the host is preceded by the console's keyboard
  // check, which may throw StopRequest (byte_reader.h). The console must outlive the work file.
  void checkBeforeReads(Console& console) { reader_.checkBeforeReads(&console); }
  // Closes the open file, quietly; its lock goes with it.
  void close();
  // Removes the work file, then its note and a new note that a crash left. Error: 30.
  void removeWithNote(const Where& where = Where::current());

  // Replaces the note with the line in one atomic step: the line goes to "<note>.new", is put
  // on the disk and takes the old note's place, and the directory is put on the disk. Error:
  // 08.
  void writeNote(std::string_view line, const Where& where = Where::current());
  // The note's first kNoteCapacity bytes in *line; false when there is no note (a link or FIFO
  // planted at its name is neither followed nor waited on). Error: 03 (named as open() does).
  bool readNote(std::string* line, const Where& where = Where::current());
  // Removes the note, when there is one. Error: 30.
  void dropNote(const Where& where = Where::current());

 private:
  // Raises the error, naming the file it is about (the work file when path is empty), with
  // the line of what stands there when it is no regular file.
  [[noreturn]] void fail(int number, int hostCode, const Where& where,
                         const std::string& path = {});

  FileSystem& fileSystem_;
  IoTrap& trap_;
  std::string served_;
  std::string path_;
  std::string notePath_;
  std::unique_ptr<File> file_;
  ByteReader reader_;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_WORK_FILE_H_
