#include "text/work_file.h"

#include <cerrno>

#include "text/dos_name.h"
#include "text/record_file.h"

namespace dialmate {

WorkFile::WorkFile(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem), trap_(trap) {}

void WorkFile::fail(int number, int hostCode, const Where& where, const std::string& path) {
  const std::string& named = path.empty() ? path_ : path;
  trap_.raise(number, where, hostCode, openRefusalLine(fileSystem_, named, hostCode, false),
              named);
}

bool WorkFile::placeFor(WorkLock& lock, const TextField& name, std::string_view workSuffix,
                        std::string_view noteSuffix, const Where& where) {
  close();
  served_.clear();
  std::vector<std::string> clashes;
  const std::string hostPath = findHostPath(fileSystem_, name, &clashes);
  if (hostPath.empty()) return false;
  if (!clashes.empty()) trap_.raise(kOpenFailed, where, 0, sameNameLine(clashes), hostPath);
  placeAt(lock, hostPath, workSuffix, noteSuffix, where);
  return true;
}

void WorkFile::placeAt(WorkLock& lock, const std::string& hostPath, std::string_view workSuffix,
                       std::string_view noteSuffix, const Where& where) {
  // The file taken is the one the writer writes: for a name that is a symbolic link, the
  // link's target (a renamed link would leave the writer writing on where no later pass
  // reads).
  std::string served;
  std::string refusal;
  if (int code = findSiteFile(fileSystem_, hostPath, true, &served, &refusal); code != 0) {
    trap_.raise(kOpenFailed, where, code, refusal, hostPath);
  }
  lock.hold(served, trap_, kOpenFailed, where);
  placeBeside(served, workSuffix, noteSuffix);
}

void WorkFile::placeBeside(const std::string& served, std::string_view workSuffix,
                           std::string_view noteSuffix) {
  close();
  served_ = served;
  path_ = findCaseBlind(fileSystem_, served + std::string(workSuffix));
  notePath_ = path_.substr(0, path_.size() - workSuffix.size()) + std::string(noteSuffix);
}

bool WorkFile::servedIsThere() {
  FileStatus status;
  return fileSystem_.status(served_, false, &status) == 0 && status.exists &&
         status.type == FileType::Regular;
}

FileStatus WorkFile::status() {
  FileStatus status;
  if (fileSystem_.status(path_, false, &status) != 0) return FileStatus{};
  return status;
}

bool WorkFile::take(const Where& where) {
  int code = fileSystem_.renameNoReplace(served_, path_);
  if (code == EEXIST) return false;
  if (code == 0) code = fileSystem_.syncDirectory(directoryOf(path_));
  if (code != 0) fail(kOpenFailed, code, where, served_);
  return true;
}

bool WorkFile::completeInterruptedTake(const Where& where) {
  FileStatus taken;
  FileStatus work;
  if (fileSystem_.status(served_, false, &taken) != 0 || !taken.exists ||
      fileSystem_.status(path_, false, &work) != 0 || !work.exists ||
      !(taken.identity == work.identity)) {
    return false;
  }
  int code = fileSystem_.remove(served_);
  if (code == 0) code = fileSystem_.syncDirectory(directoryOf(path_));
  if (code != 0) fail(kRemovalFailed, code, where, served_);
  return true;
}

WorkFile::Opening WorkFile::open(const Where& where) {
  close();
  int code = fileSystem_.openExistingNoFollow(path_, &file_);
  if (code == ENOENT) return Opening::None;
  if (code != 0) fail(kOpenFailed, code, where, path_);
  // A writer that locks writes under this lock: once it is ours, no write of its is under way
  // in the file, and none starts.
  code = file_->lockExclusive();
  if (code == EAGAIN || code == EACCES) {
    close();
    return Opening::Busy;
  }
  // Any other refusal means the host keeps no such locks. The file locked must still have its
  // name: one that lost it was finished and removed (or replaced) after the open.
  std::uint64_t links = 0;
  if ((code = file_->linkCount(&links)) != 0) fail(kOpenFailed, code, where);
  if (links == 0) {
    close();
    return Opening::None;
  }
  return Opening::Opened;
}

FileIdentity WorkFile::identity(const Where& where) {
  FileIdentity identity;
  if (int code = file_->identity(&identity); code != 0) fail(kOpenFailed, code, where);
  return identity;
}

std::uint64_t WorkFile::size(const Where& where) {
  std::uint64_t size = 0;
  if (int code = file_->size(&size); code != 0) fail(kRemovalFailed, code, where);
  return size;
}

std::string_view WorkFile::bytesAt(std::uint64_t offset, char* data, std::size_t length,
                                   const Where& where) {
  std::size_t got = 0;
  if (int code = file_->readAt(offset, data, length, &got); code != 0) {
    fail(kRemovalFailed, code, where);
  }
  return {data, got};
}

bool WorkFile::followsLineEnd(std::uint64_t offset, const Where& where) {
  if (offset == 0) return true;
  if (offset > size(where)) return false;
  char before = 0;
  std::size_t got = 0;
  if (int code = file_->readAt(offset - 1, &before, 1, &got); code != 0) {
    fail(kRemovalFailed, code, where);
  }
  return got == 1 && before == '\n';
}

void WorkFile::close() {
  reader_.forget();
  if (file_) file_->close();
  file_.reset();
}

void WorkFile::removeWithNote(const Where& where) {
  // The work file goes first: a note without its work file is dropped before the next take,
  // a work file without its note would be worked through again from its start.
  int code = fileSystem_.remove(path_);
  if (code == 0) code = fileSystem_.syncDirectory(directoryOf(path_));
  if (code != 0) fail(kRemovalFailed, code, where);
  code = fileSystem_.remove(notePath_);
  if (code == 0 || code == ENOENT) code = fileSystem_.remove(notePath_ + ".new");
  if (code != 0 && code != ENOENT) fail(kRemovalFailed, code, where, notePath_);
}

void WorkFile::writeNote(std::string_view line, const Where& where) {
  const std::string fresh = notePath_ + ".new";
  // A file left by a write that a crash cut short.
  int code = fileSystem_.remove(fresh);
  if (code != 0 && code != ENOENT) fail(kShortWrite, code, where, notePath_);
  std::unique_ptr<File> file;
  if ((code = fileSystem_.createNew(fresh, &file)) != 0) fail(kShortWrite, code, where, notePath_);
  if ((code = file->writeAt(0, line.data(), line.size())) != 0 || (code = file->syncData()) != 0 ||
      (code = file->close()) != 0) {
    file.reset();
    fileSystem_.remove(fresh);
    fail(kShortWrite, code, where, notePath_);
  }
  if ((code = fileSystem_.rename(fresh, notePath_)) == 0) {
    code = fileSystem_.syncDirectory(directoryOf(notePath_));
  }
  if (code != 0) fail(kShortWrite, code, where, notePath_);
}

bool WorkFile::readNote(std::string* line, const Where& where) {
  std::unique_ptr<File> file;
  int code = fileSystem_.openExistingNoFollow(notePath_, &file);
  if (code == ENOENT) return false;
  if (code != 0) fail(kOpenFailed, code, where, notePath_);
  char text[kNoteCapacity];
  std::size_t got = 0;
  if ((code = file->readAt(0, text, sizeof text, &got)) != 0) {
    fail(kOpenFailed, code, where, notePath_);
  }
  line->assign(text, got);
  return true;
}

void WorkFile::dropNote(const Where& where) {
  int code = fileSystem_.remove(notePath_);
  if (code != 0 && code != ENOENT) fail(kRemovalFailed, code, where, notePath_);
}

}  // namespace dialmate
