#include "text/replacement_file.h"

#include <cerrno>

namespace dialmate {
namespace {

// How many names beside a target are tried for its new contents.
constexpr int kReplacementNames = 100;

std::string replacementName(const std::string& target, int attempt) {
  std::string name = target + ".new";
  if (attempt > 0) name += std::to_string(attempt);
  return name;
}

}  // namespace

// A replacement that a crash left behind has no lock on it; the one that a running program is
// making has. Only a leftover is removed, so that crashes do not pile up copies of the file
// beside it. The lock is checked to be on the file still under the name (a replacement that
// its maker renamed into place meanwhile is the target now) and held through the removal.
bool ReplacementFile::removeIfAbandoned(const std::string& path) {
  FileStatus status;
  if (fileSystem_.status(path, false, &status) != 0 || !status.exists ||
      status.type != FileType::Regular) {
    return false;
  }
  std::unique_ptr<File> leftover;
  if (fileSystem_.openExistingNoFollow(path, &leftover) != 0) return false;
  FileIdentity locked;
  FileStatus named;
  bool abandoned = leftover->lockExclusive() == 0 && leftover->identity(&locked) == 0 &&
                   fileSystem_.status(path, false, &named) == 0 && named.exists &&
                   named.identity == locked;
  abandoned = abandoned && fileSystem_.remove(path) == 0;
  leftover->close();
  return abandoned;
}

int ReplacementFile::begin(const std::string& target, std::unique_ptr<File>* old) {
  discard();
  old->reset();
  FileStatus status;
  int code = fileSystem_.status(target, false, &status);
  if (code != 0) return code;
  if (status.exists && status.type != FileType::Regular) {
    return status.isDirectory ? EISDIR : ENXIO;
  }
  std::unique_ptr<File> existing;
  if (status.exists) {
    if ((code = fileSystem_.openExistingNoFollow(target, &existing)) != 0) return code;
  }

  std::unique_ptr<File> file;
  std::string path;
  for (int attempt = 0; attempt < kReplacementNames; ++attempt) {
    path = replacementName(target, attempt);
    code = fileSystem_.createNew(path, &file);
    if (code == EEXIST && removeIfAbandoned(path)) code = fileSystem_.createNew(path, &file);
    if (code != EEXIST) break;
  }
  if (code == EEXIST) {
    code = fileSystem_.createUnique(replacementName(target, 0) + "-", &path, &file);
  }
  if (code != 0) return code;
  file->lockExclusive();

  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  gathered_ = 0;
  writebackFrom_ = 0;
  digest_.reset();
  file_ = std::move(file);
  path_ = std::move(path);
  target_ = target;
  targetStatus_ = status;
  *old = std::move(existing);
  return 0;
}

int ReplacementFile::flush() {
  std::size_t length = gathered_;
  gathered_ = 0;
  if (length == 0) return 0;
  digest_.add(gatheredStart_, buffer_.get(), length);
  if (int code = file_->writeAt(gatheredStart_, buffer_.get(), length); code != 0) return code;
  // The disk works on these while the next ones are made; a refusal is no failure, the sync
  // of the commit still puts everything on the disk.
  std::uint64_t end = gatheredStart_ + length;
  if (end >= writebackFrom_ + kWritebackStep) {
    file_->startWriteback(writebackFrom_, end - writebackFrom_);
    writebackFrom_ = end;
  }
  return 0;
}

char* ReplacementFile::room(std::uint64_t offset, std::size_t length, int* code) {
  *code = 0;
  if (length > kBufferSize) return nullptr;
  if (gathered_ > 0 && (offset != gatheredStart_ + gathered_ || gathered_ + length > kBufferSize)) {
    if ((*code = flush()) != 0) return nullptr;
  }
  if (gathered_ == 0) gatheredStart_ = offset;
  char* at = buffer_.get() + gathered_;
  gathered_ += length;
  return at;
}

// Written apart from the digest, which then knows nothing of the contents: a record of this
// size is none that the program makes.
int ReplacementFile::write(std::uint64_t offset, std::string_view bytes) {
  if (int code = flush(); code != 0) return code;
  return file_->writeAt(offset, bytes.data(), bytes.size());
}

int ReplacementFile::commit(std::uint64_t end, std::unique_ptr<File>* file,
                            std::optional<std::uint64_t>* digest) {
  int code = flush();
  if (code == 0) code = file_->truncate(end);
  if (code == 0) code = file_->syncData();
  // Given on the descriptor, never by name: by now the name could be another file's.
  if (code == 0 && targetStatus_.exists) {
    code = file_->setOwner(targetStatus_.owner, targetStatus_.group);
    // Without the privilege to give the owner, the file stays ours with the old group and
    // mode: still readable by whoever could read the old one through the group.
    if (code == EPERM) {
      file_->setOwner(File::kUnchanged, targetStatus_.group);
      code = 0;
    }
    if (code == 0) code = file_->setMode(targetStatus_.mode);
  }
  // Locked until it is the target: another run would take an unlocked replacement for one
  // that a crash left, and remove it. Unlocked right after, so that readers of the target
  // meet no lock of ours.
  if (code == 0) code = fileSystem_.rename(path_, target_);
  if (code != 0) return code;
  file_->unlock();
  digest->reset();
  if (digest_.inSequence() && digest_.length() == end) *digest = digest_.value();
  *file = std::move(file_);
  return fileSystem_.syncDirectory(directoryOf(target_));
}

void ReplacementFile::restart() {
  gathered_ = 0;
  digest_.reset();
}

void ReplacementFile::discard() {
  if (!file_) return;
  gathered_ = 0;
  // Removed before its lock goes with the close: meanwhile another run could take it for a
  // leftover, remove it and make its own under the same name.
  fileSystem_.remove(path_);
  file_->close();
  file_.reset();
}

}  // namespace dialmate
