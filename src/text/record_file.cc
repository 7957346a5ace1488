#include "text/record_file.h"

#include <cerrno>
#include <cstring>

#include "text/dos_name.h"
#include "text/record_bytes.h"

namespace dialmate {
namespace {

// How many names beside a target are tried for its new contents.
constexpr int kReplacementNames = 100;
constexpr std::size_t kRecordReserve = 4096;
// As many links as the host follows in one chain.
constexpr int kMaxChainLinks = 40;

std::string replacementName(const std::string& target, int attempt) {
  std::string name = target + ".new";
  if (attempt > 0) name += std::to_string(attempt);
  return name;
}

// The host's codes of an open that found something else than a regular file.
bool notRegularCode(int code) { return code == EISDIR || code == ENXIO || code == ELOOP; }

// The width of the screen, which cuts what passes its edge.
constexpr std::size_t kScreenWidth = 80;

// The text broken into lines that fit the screen, at blanks where a line has one (a long name
// is broken where it must), CR LF between them.
std::string screenLines(std::string text) {
  std::string lines;
  std::string_view rest = text;
  while (rest.size() > kScreenWidth) {
    std::size_t blank = rest.rfind(' ', kScreenWidth);
    std::size_t cut = blank == std::string_view::npos || blank == 0 ? kScreenWidth : blank;
    lines.append(rest.substr(0, cut)).append("\r\n");
    rest.remove_prefix(cut);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return lines.append(rest);
}

}  // namespace

std::string notRegularLine(const std::string& path, FileType type) {
  return screenLines(path + " is " + fileTypeName(type) + ", not a regular file -- left alone.");
}

std::string openRefusalLine(FileSystem& fileSystem, const std::string& path, int code,
                            bool followLinks) {
  if (!notRegularCode(code)) return {};
  FileStatus status;
  if (fileSystem.status(path, followLinks, &status) != 0 || !status.exists ||
      status.type == FileType::Regular) {
    return {};
  }
  return notRegularLine(path, status.type);
}

namespace {

std::string refusedLinkLine(const std::string& link) {
  return screenLines(link + " is a link that neither root nor the owner of " + directoryOf(link) +
                     " owns -- not followed.");
}

std::string sharedDirectoryLine(const std::string& directory) {
  return screenLines(directory +
                     " may be written by other users -- nothing is renamed or removed there.");
}

// The links of the chain from path, each checked to be root's or owned by `owner`: a link of
// another user's could have the program change a file in a directory that is not theirs. An
// empty text when they are; else the line naming the first one that is not.
std::string foreignLinkLine(FileSystem& fileSystem, const std::string& path,
                            std::uint32_t owner, const std::string& directory) {
  std::string current = path;
  for (int links = 0; links < kMaxChainLinks; ++links) {
    FileStatus status;
    std::string next;
    if (fileSystem.status(current, false, &status) != 0 || !status.isSymbolicLink ||
        fileSystem.readLink(current, &next) != 0) {
      return {};
    }
    if (status.owner != 0 && status.owner != owner) {
      return screenLines(current + " is a link that neither root nor the owner of " + directory +
                         " owns -- nothing is changed through it.");
    }
    if (next.empty() || next[0] != '/') {
      const std::string holder = directoryOf(current);
      next = (holder == "/" ? "/" : holder + "/") + next;
    }
    current = next;
  }
  return {};
}

}  // namespace

int findSiteFile(FileSystem& fileSystem, const std::string& path, bool changes,
                 std::string* target, std::string* refusal) {
  refusal->clear();
  int code = fileSystem.resolveLinks(path, target);
  if (code == EACCES) {
    *refusal = refusedLinkLine(*target);
    return code;
  }
  if (code != 0 || !changes) return code;
  // The directory as the kernel reaches it; one that cannot be looked at fails the change
  // itself, with the host's code.
  FileStatus directory;
  const std::string where = directoryOf(*target);
  if (fileSystem.status(where, true, &directory) != 0 || !directory.exists) return 0;
  if (othersMayWrite(directory)) {
    *refusal = sharedDirectoryLine(where);
    return EACCES;
  }
  if (*target != path) {
    *refusal = foreignLinkLine(fileSystem, path, directory.owner, where);
    if (!refusal->empty()) return EACCES;
  }
  return 0;
}

// A replacement that a crash left behind has no lock on it; the one that a running program is
// making has. Only a leftover is removed, so that crashes do not pile up copies of the users
// file beside it. The lock is checked to be on the file still under the name (a replacement
// that its maker renamed into place meanwhile is the users file now) and held through the
// removal.
bool RecordFile::removeIfAbandoned(const std::string& path) {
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

RecordFile::RecordFile(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem),
      trap_(trap),
      workLock_(fileSystem) {
  record_.reserve(kRecordReserve);
}

RecordFile::~RecordFile() { closeQuietly(); }

void RecordFile::raise(int number, const Where& where, int hostCode, std::string explanation) {
  trap_.raise(number, where, hostCode, std::move(explanation), hostPath_);
}

bool RecordFile::isOpen() const { return open_; }
const std::string& RecordFile::path() const { return path_; }
const std::string& RecordFile::hostPath() const { return hostPath_; }

std::string RecordFile::hostPathFor(const TextField& name) const {
  if (name.isNull()) return {};
  return findCaseBlind(fileSystem_, hostPathOf(buildDosName(name.activePart())));
}

std::unique_ptr<File> openNamedFile(FileSystem& fileSystem, IoTrap& trap, const TextField& name,
                                    std::string* path, std::string* hostPath,
                                    const SourcePlace& where) {
  if (name.isNull()) trap.raise(kNullName, where, 0);
  DosName dosName = buildDosName(name.activePart());
  *path = dosName.path();
  *hostPath = findCaseBlind(fileSystem, hostPathOf(dosName));
  if (hostPath->empty()) trap.raise(kOpenFailed, where, ENOENT);
  std::string target;
  std::string refusal;
  int code = findSiteFile(fileSystem, *hostPath, false, &target, &refusal);
  if (code != 0) trap.raise(kOpenFailed, where, code, refusal);
  FileStatus status;
  code = fileSystem.status(target, false, &status);
  if (code == 0 && !status.exists) code = ENOENT;
  // Only a regular file is opened: a FIFO would hang the cycle, a directory or device holds
  // no records. (The open itself refuses them too, for a file swapped in meanwhile.)
  if (code == 0 && status.type != FileType::Regular) {
    trap.raise(kOpenFailed, where, status.isDirectory ? EISDIR : ENXIO,
               notRegularLine(target, status.type));
  }
  std::unique_ptr<File> file;
  if (code == 0) code = fileSystem.openExisting(target, &file);
  if (code != 0) {
    trap.raise(kOpenFailed, where, code, openRefusalLine(fileSystem, target, code));
  }
  return file;
}

void RecordFile::OPEN(const TextField& name, const Where& where) {
  closeFile(false, true, where);
  file_ = openNamedFile(fileSystem_, trap_, name, &path_, &hostPath_, where);
  open_ = true;
  position_ = 0;
  reader_.forget();
  replacedDigest_.reset();
}

void RecordFile::PREP(const TextField& name, const Where& where) {
  closeFile(false, true, where);
  if (name.isNull()) raise(kNullName, where, 0);
  DosName dosName = buildDosName(name.activePart());
  path_ = dosName.path();
  hostPath_ = findCaseBlind(fileSystem_, hostPathOf(dosName));
  if (hostPath_.empty()) raise(kPrepareFailed, where, ENOENT);

  // The file that a chain of links ends at is the one replaced; the links stay. Nothing is
  // replaced in a directory that others may write in.
  std::string target;
  std::string refusal;
  int code = findSiteFile(fileSystem_, hostPath_, true, &target, &refusal);
  if (code != 0) raise(kPrepareFailed, where, code, refusal);
  if (oneCopy_) holdWorkLock(target, kPrepareFailed, where);
  FileStatus status;
  if (code == 0) code = fileSystem_.status(target, false, &status);
  if (code == 0 && status.exists && status.type != FileType::Regular) {
    raise(kPrepareFailed, where, status.isDirectory ? EISDIR : ENXIO,
          notRegularLine(target, status.type));
  }
  std::unique_ptr<File> old;
  if (code == 0 && status.exists) code = fileSystem_.openExistingNoFollow(target, &old);
  if (code != 0) {
    raise(kPrepareFailed, where, code, openRefusalLine(fileSystem_, target, code, false));
  }

  // The new contents are made beside the target, so that one rename puts them in its place.
  std::unique_ptr<File> replacement;
  std::string replacementPath;
  for (int attempt = 0; attempt < kReplacementNames; ++attempt) {
    replacementPath = replacementName(target, attempt);
    code = fileSystem_.createNew(replacementPath, &replacement);
    if (code == EEXIST && removeIfAbandoned(replacementPath)) {
      code = fileSystem_.createNew(replacementPath, &replacement);
    }
    if (code != EEXIST) break;
  }
  // Every name taken by what is no leftover of a run (directories, links, FIFOs, files that
  // another process holds locked): a name of the host's making, so that no file planted
  // beside the target can stop every update.
  if (code == EEXIST) {
    code = fileSystem_.createUnique(replacementName(target, 0) + "-", &replacementPath,
                                    &replacement);
  }
  if (code != 0) raise(kPrepareFailed, where, code);
  // Held while the new contents are made, so that another run tells them from a leftover.
  replacement->lockExclusive();

  if (!pendingBuffer_) pendingBuffer_.reset(new char[kBufferSize]);
  pendingLength_ = 0;
  file_ = std::move(old);
  replacement_ = std::move(replacement);
  target_ = std::move(target);
  replacementPath_ = std::move(replacementPath);
  targetStatus_ = status;
  open_ = true;
  prepared_ = true;
  preparedUntouched_ = true;
  written_ = false;
  position_ = 0;
  replacementEnd_ = 0;
  reader_.forget();
  newContents_.reset();
  replacedDigest_.reset();
}

void RecordFile::startOperation(const Where& where, bool keepAppends) {
  flags.equal = false;
  flags.less = false;
  flags.over = false;
  if (!open_) raise(kNotOpen, where, 0);
  preparedUntouched_ = false;
  // Records gathered for appending go first, so that the file sees every operation in order.
  if (appendLength_ > 0 && !keepAppends) {
    if (int code = flushAppends(); code != 0) raise(kShortWrite, where, code);
  }
}

void RecordFile::READ(RecordNumber, TextField& field, const Where& where) {
  startOperation(where);
  // A read error counts as the end of the data (byte_reader.h).
  ByteReader::Cursor source(reader_, readFile(), position_);
  RecordRead read = readRecord(source, field.buffer(), field.capacity());
  if (read.stored < field.capacity()) {
    std::memset(field.buffer() + read.stored, ' ', field.capacity() - read.stored);
  }
  field.setPointers(read.stored == 0 ? 0 : 1, read.stored);
  flags.over = read.endOfFile;
  lastReadCut_ = read.cut;
}

std::size_t recordLength(std::initializer_list<WriteItem> items) {
  std::size_t length = 2;
  bool logical = false;
  for (const WriteItem& item : items) {
    if (item.isLogicalOnly()) {
      logical = true;
    } else if (const TextField* field = item.field()) {
      length += logical ? field->activePart().size() : field->capacity();
    } else {
      length += item.text().size();
    }
  }
  return length;
}

void composeRecord(std::initializer_list<WriteItem> items, char* out) {
  auto put = [&out](std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  bool logical = false;
  for (const WriteItem& item : items) {
    if (item.isLogicalOnly()) {
      logical = true;
    } else if (const TextField* field = item.field()) {
      if (logical) {
        put(field->activePart());
      } else {
        std::string_view leading = field->leadingPart();
        put(leading);
        std::size_t blanks = field->capacity() - leading.size();
        std::memset(out, ' ', blanks);
        out += blanks;
      }
    } else {
      put(item.text());
    }
  }
  out[0] = '\r';
  out[1] = '\n';
}

// The length is found first, so the record is sized once and filled by copies: no growth of
// the vector per item.
void RecordFile::compose(std::initializer_list<WriteItem> items) {
  record_.resize(recordLength(items));
  composeRecord(items, record_.data());
}

int findTextEnd(File& file, TextEnd* end) {
  std::uint64_t size = 0;
  if (int code = file.size(&size); code != 0) return code;
  char last = 0;
  std::size_t got = 0;
  if (size > 0) {
    if (int code = file.readAt(size - 1, &last, 1, &got); code != 0) return code;
  }
  end->overEndByte = got == 1 && last == kEndOfFileByte;
  end->at = end->overEndByte ? size - 1 : size;
  return 0;
}

int RecordFile::appendAtEnd(const char* data, std::size_t length) {
  if (int code = flushPending(); code != 0) return code;
  File* file = writeFile();
  reader_.forget();
  // The end is found anew: another program may have lengthened the file since.
  TextEnd textEnd;
  if (int code = findTextEnd(*file, &textEnd); code != 0) return code;
  std::uint64_t end = 0;
  if (textEnd.overEndByte) {
    if (int code = file->writeAt(textEnd.at, data, length); code != 0) return code;
    end = textEnd.at + length;
  } else {
    if (int code = file->append(data, length, &end); code != 0) return code;
  }
  position_ = end;
  if (prepared_) replacementEnd_ = end;
  written_ = true;
  return 0;
}

int RecordFile::flushPending() {
  std::size_t length = pendingLength_;
  pendingLength_ = 0;
  if (length == 0) return 0;
  newContents_.add(pendingStart_, pendingBuffer_.get(), length);
  return replacement_->writeAt(pendingStart_, pendingBuffer_.get(), length);
}

int RecordFile::flushAppends() {
  std::size_t length = appendLength_;
  // What the host did not take is dropped: writing it again later would double what did go.
  appendLength_ = 0;
  if (length == 0) return 0;
  return appendAtEnd(appendBuffer_.get(), length);
}

char* RecordFile::gatheringRoom(std::size_t length, const Where& where) {
  if (!prepared_ || length > kBufferSize) return nullptr;
  // Gathered while they follow on from each other and fit, made in place in the buffer.
  written_ = true;
  reader_.forget();
  if (pendingLength_ > 0 && (position_ != pendingStart_ + pendingLength_ ||
                             pendingLength_ + length > kBufferSize)) {
    if (int code = flushPending(); code != 0) raise(kShortWrite, where, code);
  }
  if (pendingLength_ == 0) pendingStart_ = position_;
  char* room = pendingBuffer_.get() + pendingLength_;
  pendingLength_ += length;
  position_ += length;
  replacementEnd_ = position_;
  return room;
}

void RecordFile::writeAtPosition(std::string_view bytes, const Where& where) {
  written_ = true;
  reader_.forget();
  if (prepared_) {
    if (int code = flushPending(); code != 0) raise(kShortWrite, where, code);
  }
  File* file = writeFile();
  if (int code = file->writeAt(position_, bytes.data(), bytes.size()); code != 0) {
    raise(kShortWrite, where, code);
  }
  position_ += bytes.size();
  if (prepared_) replacementEnd_ = position_;
}

void RecordFile::WRITE(RecordNumber number, std::initializer_list<WriteItem> items,
                       const Where& where) {
  startOperation(where, number == AtEnd && appendBuffering_);
  if (number != AtEnd) {
    if (char* room = gatheringRoom(recordLength(items), where)) {
      composeRecord(items, room);
      return;
    }
  }
  compose(items);
  if (number == AtEnd) {
    if (appendBuffering_ && record_.size() <= kBufferSize) {
      if (appendLength_ + record_.size() > kBufferSize) {
        if (int code = flushAppends(); code != 0) raise(kShortWrite, where, code);
      }
      std::memcpy(appendBuffer_.get() + appendLength_, record_.data(), record_.size());
      appendLength_ += record_.size();
      return;
    }
    if (int code = appendAtEnd(record_.data(), record_.size()); code != 0) {
      raise(kShortWrite, where, code);
    }
    return;
  }
  writeAtPosition({record_.data(), record_.size()}, where);
}

void RecordFile::writeRecords(std::string_view records, const Where& where) {
  startOperation(where);
  if (char* room = gatheringRoom(records.size(), where)) {
    std::memcpy(room, records.data(), records.size());
    return;
  }
  writeAtPosition(records, where);
}

void RecordFile::WEOF(RecordNumber, const Where& where) {
  startOperation(where);
  reader_.forget();
  if (!prepared_) {
    int code = file_->truncate(position_);
    if (code == 0) code = file_->syncData();
    if (code != 0) raise(kShortWrite, where, code);
    written_ = false;
    return;
  }
  // The new contents are made durable, given the old file's owner, group and mode, and then
  // put in its place in one step; until the rename the target is untouched.
  int code = flushPending();
  if (code == 0) code = replacement_->truncate(replacementEnd_);
  if (code == 0) code = replacement_->syncData();
  if (code == 0 && targetStatus_.exists) {
    code = fileSystem_.copyOwnership(replacementPath_, targetStatus_);
    // Without the privilege to give the owner, the file stays ours with the old group and
    // mode: still readable by whoever could read the old one through the group.
    if (code == EPERM) code = 0;
  }
  // Locked until it is the target: another run would take an unlocked replacement for one
  // that a crash left, and remove it. Unlocked right after, so that readers of the users file
  // meet no lock of ours.
  if (code == 0) code = fileSystem_.rename(replacementPath_, target_);
  if (code != 0) raise(kShortWrite, where, code);
  replacement_->unlock();

  // The new file is the target now; the old one is gone from the directory.
  if (file_) file_->close();
  file_ = std::move(replacement_);
  prepared_ = false;
  written_ = false;
  position_ = replacementEnd_;
  // Records written otherwise than through the gathering buffer are not in the digest.
  if (newContents_.inSequence() && newContents_.length() == replacementEnd_) {
    replacedDigest_ = newContents_.value();
  }
  FileStatus status;
  if (fileSystem_.status(target_, true, &status) == 0) targetStatus_ = status;
  code = fileSystem_.syncDirectory(directoryOf(target_));
  if (code != 0) raise(kShortWrite, where, code);
}

void RecordFile::COMMIT(const Where& where) {
  if (!open_) raise(kNotOpen, where, 0);
  if (int code = flushAppends(); code != 0) raise(kShortWrite, where, code);
  if (prepared_) {
    if (int code = flushPending(); code != 0) raise(kShortWrite, where, code);
  }
  if (!written_) return;
  if (int code = writeFile()->syncData(); code != 0) raise(kShortWrite, where, code);
  written_ = false;
}

void RecordFile::CLOSE(const Where& where) { closeFile(false, false, where); }

void RecordFile::closeQuietly() { closeFile(true, false, Where::current()); }

int RecordFile::removeExclusively(const std::string& target) {
  std::unique_ptr<File> file;
  int code = fileSystem_.openExistingNoFollow(target, &file);
  // A file that is not there is removed already.
  if (code == ENOENT) return 0;
  if (code != 0) return code;
  code = file->lockExclusive();
  // The lock is held through the removal, so no other program takes the file in between.
  if (code == 0) code = fileSystem_.remove(target);
  if (code == 0) code = fileSystem_.syncDirectory(directoryOf(target));
  file->close();
  return code;
}

void RecordFile::closeFile(bool quiet, bool ignoreCloseRefusal, const Where& where) {
  if (!open_) return;
  int writeCode = flushAppends();
  bool untouched = preparedUntouched_;
  int syncCode = 0;
  if (prepared_) {
    // An unfinished replacement is discarded: the target keeps its old contents whole.
    pendingLength_ = 0;
    // Removed before its lock goes with the close: meanwhile another run could take it for
    // a leftover, remove it and make its own under the same name.
    fileSystem_.remove(replacementPath_);
    replacement_->close();
    replacement_.reset();
  } else if (written_ && file_) {
    syncCode = file_->syncData();
  }
  int closeCode = file_ ? file_->close() : 0;
  file_.reset();
  open_ = false;
  prepared_ = false;
  preparedUntouched_ = false;
  written_ = false;
  reader_.forget();
  position_ = 0;

  if (!quiet && writeCode != 0) raise(kShortWrite, where, writeCode);
  if (!quiet && syncCode != 0) raise(kCloseFailed, where, syncCode);
  if (!quiet && closeCode != 0 && !ignoreCloseRefusal) raise(kCloseFailed, where, closeCode);
  // A stop before the first record keeps the target as it was: only a CLOSE that the program
  // asks for removes an untouched prepared file.
  if (untouched && !quiet) {
    int removeCode = removeExclusively(target_);
    if (removeCode != 0) raise(kRemovalFailed, where, removeCode);
  }
}

void RecordFile::setAppendBuffering(bool on, const Where& where) {
  if (on && !appendBuffer_) appendBuffer_.reset(new char[kBufferSize]);
  if (!on && appendLength_ > 0) {
    appendBuffering_ = false;
    if (int code = flushAppends(); code != 0) raise(kShortWrite, where, code);
  }
  appendBuffering_ = on;
}

void RecordFile::holdWorkLock(const std::string& target, int number, const Where& where) {
  if (int code = workLock_.hold(target); code != 0) {
    raise(number, where, code, openRefusalLine(fileSystem_, workLock_.lockPath(), code, false));
  }
}

bool RecordFile::lockExclusive() {
  if (!open_ || !file_) return false;
  return file_->lockExclusive() == 0;
}

void RecordFile::seek(std::uint64_t offset) { position_ = offset; }

std::uint64_t RecordFile::size() {
  if (!open_ || !file_) return 0;
  std::uint64_t size = 0;
  if (file_->size(&size) != 0) return 0;
  return size + (prepared_ ? 0 : appendLength_);
}

FileIdentity RecordFile::identity() {
  FileIdentity identity;
  if (!open_ || !file_) return identity;
  if (file_->identity(&identity) != 0) return FileIdentity{};
  return identity;
}

}  // namespace dialmate
