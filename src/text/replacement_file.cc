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

std::string entryPath(const Directory& directory, const std::string& name) {
  const std::string& path = directory.path();
  return path.ends_with('/') ? path + name : path + "/" + name;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  discard();
  removeLeftover();
}

// A replacement that a crash left behind has no lock on it; the one that a running program is
// making has. Only a leftover is removed, so that crashes do not pile up copies of the file
// beside it. The lock is checked to be on the file still under the name (a replacement that
// its maker renamed into place meanwhile is the target now) and held through the removal.
// This replacement's own leftover (its removal failed) is taken again as it is.
int ReplacementFile::takeOver(Directory& directory, const std::string& name,
                              std::unique_ptr<File>* file) {
  if (leftover_.file && leftover_.name == name &&
      leftover_.directory->path() == directory.path() &&
      namesFile(directory, name, *leftover_.file)) {
    *file = std::move(leftover_.file);
    leftover_ = Leftover{};
    return (*file)->truncate(0);
  }
  std::unique_ptr<File> found;
  if (directory.openExistingNoFollow(name, &found) != 0) return EEXIST;
  const bool abandoned = found->lockExclusive() == 0 && namesFile(directory, name, *found) &&
                         directory.remove(name) == 0;
  found->close();
  return abandoned ? directory.createNew(name, file) : EEXIST;
}

int ReplacementFile::begin(const std::string& target, std::unique_ptr<File>* old) {
  discard();
  old->reset();
  std::unique_ptr<Directory> directory;
  int code = fileSystem_.openDirectory(directoryOf(target), &directory);
  if (code != 0) return code;
  // The rule of findSiteFile, looked at again on the directory held.
  FileStatus here;
  if ((code = directory->status(&here)) != 0) return code;
  if (othersMayWrite(here, fileSystem_.accountInGroup(here.group))) return EACCES;

  const std::string targetName = baseNameOf(target);
  std::unique_ptr<File> existing;
  FileStatus status;
  code = directory->openExistingNoFollow(targetName, &existing);
  if (code == 0) code = existing->status(&status);
  if (code == ENOENT) code = 0;
  if (code != 0) return code;

  std::unique_ptr<File> file;
  std::string name;
  for (int attempt = 0; attempt < kReplacementNames; ++attempt) {
    name = replacementName(targetName, attempt);
    code = directory->createNew(name, &file);
    if (code == EEXIST) code = takeOver(*directory, name, &file);
    if (code != EEXIST) break;
  }
  if (code == EEXIST) {
    code = directory->createUnique(replacementName(targetName, 0) + "-", &name, &file);
  }
  if (code != 0) return code;
  file->lockExclusive();
  // A leftover not taken again (the target differs now) is tried once more.
  removeLeftover();

  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  gathered_ = 0;
  writebackFrom_ = 0;
  digest_.reset();
  path_ = entryPath(*directory, name);
  directory_ = std::move(directory);
  file_ = std::move(file);
  name_ = std::move(name);
  targetName_ = targetName;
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

// Without the privilege to give the owner (an account of its own rather than root), the file
// stays the program's, with the old group where the account is one of its members, and the old
// mode: still readable by whoever could read the old one through the group. What is not kept
// is said once for the target, not every pass.
int ReplacementFile::keepOwnership() {
  FileStatus made;
  int code = file_->status(&made);
  if (code != 0) return code;
  const FileStatus& old = targetStatus_;
  bool ownerKept = true;
  bool groupKept = true;
  if (old.owner != made.owner || old.group != made.group) {
    code = file_->setOwner(old.owner, old.group);
    if (code == EPERM) {
      ownerKept = old.owner == made.owner;
      code = old.group == made.group ? 0 : file_->setOwner(File::kUnchanged, old.group);
      groupKept = code == 0;
      if (code == EPERM) code = 0;
    }
    if (code != 0) return code;
  }
  // After setOwner, which clears the set-id bits.
  if ((code = file_->setMode(old.mode)) != 0) return code;

  std::string note;
  if (!ownerKept || !groupKept) {
    const std::string owner = "its owner (user " + std::to_string(old.owner) + ")";
    const std::string group = "its group (group " + std::to_string(old.group) + ")";
    note = entryPath(*directory_, targetName_) + " keeps " +
           (groupKept ? "its group and mode" : "its mode") + " but not " +
           (!ownerKept && !groupKept ? owner + " nor " + group : ownerKept ? group : owner) +
           " -- this program's user may not give " + (!ownerKept && !groupKept ? "them" : "it") +
           "; the new file is user " + std::to_string(made.owner) + "'s" +
           (groupKept ? "" : ", group " + std::to_string(made.group)) + ".";
  }
  std::string& said = notesSaid_[entryPath(*directory_, targetName_)];
  if (note != said) note_ = note;
  said = std::move(note);
  return 0;
}

int ReplacementFile::commit(std::uint64_t end, std::unique_ptr<File>* file,
                            std::optional<std::uint64_t>* digest) {
  int code = flush();
  if (code == 0) code = file_->truncate(end);
  if (code == 0) code = file_->syncData();
  if (code == 0 && targetStatus_.exists) code = keepOwnership();
  // Another account that may write in the directory could have put something else under the
  // name since: that is not put in the target's place.
  if (code == 0 && !namesFile(*directory_, name_, *file_)) code = kNotOurs;
  // Locked until it is the target: another run would take an unlocked replacement for one
  // that a crash left, and remove it. Unlocked right after, so that readers of the target
  // meet no lock of ours.
  if (code == 0) code = directory_->rename(name_, targetName_);
  if (code != 0) return code;
  file_->unlock();
  digest->reset();
  if (digest_.inSequence() && digest_.length() == end) *digest = digest_.value();
  *file = std::move(file_);
  std::unique_ptr<Directory> directory = std::move(directory_);
  return directory->sync();
}

void ReplacementFile::restart() {
  gathered_ = 0;
  digest_.reset();
}

void ReplacementFile::discard() {
  if (!file_) return;
  gathered_ = 0;
  // Removed before its lock goes with the close: meanwhile another run could take it for a
  // leftover, remove it and make its own under the same name. What no longer has the name is
  // not ours to remove.
  std::unique_ptr<File> file = std::move(file_);
  std::unique_ptr<Directory> directory = std::move(directory_);
  if (namesFile(*directory, name_, *file) && directory->remove(name_) != 0) {
    removeLeftover();
    leftover_ = Leftover{std::move(directory), name_, std::move(file)};
    return;
  }
  file->close();
}

void ReplacementFile::removeLeftover() {
  if (!leftover_.file) return;
  if (namesFile(*leftover_.directory, leftover_.name, *leftover_.file)) {
    leftover_.directory->remove(leftover_.name);
  }
  leftover_.file->close();
  leftover_ = Leftover{};
}

}  // namespace dialmate
