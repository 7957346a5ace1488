// One copy of the program at work on a site file at a time.
//
// A copy that works on the RADIUS users file or the detail log holds an fcntl write lock on a
// small lock file beside it ("<file>.lock", links resolved first, found ignoring case as the
// work file is), from the first time it works on the file until the run ends. Copies started
// in different site directories meet there as long as they name the same file. The lock goes
// with the process, so a crash or a kill frees it at once; the lock file itself is removed at
// the end of the run (a crash leaves it, and the next run takes it over).
//
// A copy that finds the lock held by another process throws AnotherCopyAtWork before it has
// touched anything of the file; the driver shows the message and ends the run. Where the host
// keeps no such locks (some network file systems), the file is worked on without one rather
// than never.
#ifndef DIALMATE_TEXT_WORK_LOCK_H_
#define DIALMATE_TEXT_WORK_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "text/io_trap.h"

namespace dialmate {

// Thrown when another copy of the program works on the same file: a stop, caught by the driver.
struct AnotherCopyAtWork {
  std::int64_t holder = 0;  // the other process; 0 when the host cannot name it
  std::string file;         // the host path of the file that both would work on
};

class WorkLock {
 public:
  // fileSystem must outlive the lock.
  explicit WorkLock(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
  ~WorkLock() { release(); }
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  // Holds the lock for the host file `target` (links resolved): at once when it is held
  // already and its lock file is still under its name, after letting go of a lock held for
  // another file otherwise. Throws AnotherCopyAtWork when another process holds it. Returns 0,
  // or the host's code when the lock file cannot be made (its directory is missing or may not
  // be written, a link or a FIFO stands at its name): the file is not to be worked on then.
  int hold(const std::string& target);
  // hold(), with a lock file that cannot be made raised through the trap as error `number`,
  // naming the lock file (and what stands at its name when that is no regular file).
  void hold(const std::string& target, IoTrap& trap, int number,
            const SourcePlace& where = SourcePlace::current());
  // Removes the lock file (when it still has a name) and lets go of the lock.
  void release();
  // The lock file held, or the one that the last hold tried.
  const std::string& lockPath() const { return lockPath_; }

 private:
  FileSystem& fileSystem_;
  std::string target_;
  std::string lockPath_;
  std::unique_ptr<File> file_;
};

}  // namespace dialmate

#endif  // DIALMATE_TEXT_WORK_LOCK_H_
