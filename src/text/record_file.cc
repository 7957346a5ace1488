#include "text/record_file.h"

#include <cerrno>
#include <cstring>

#include "text/console.h"
#include "text/dos_name.h"
#include "text/record_bytes.h"

namespace dialmate {
namespace {

constexpr std::size_t kRecordReserve = 4096;

// The host's codes of an open that found something else than a regular file.
bool notRegularCode(int code) { return code == EISDIR || code == ENXIO || code == ELOOP; }

}  // namespace

std::string notRegularLine(const std::string& path, FileType type) {
  return screenLines(path + " is " + fileTypeName(type) + ", not a regular file -- left alone.");
}

std::string sameNameLine(const std::vector<std::string>& paths) {
  std::string line;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) line += i + 1 == paths.size() ? " and " : ", ";
    line += paths[i];
  }
  return screenLines(line + " differ in case only -- " +
                     (paths.size() == 2 ? "neither is used: remove or rename one."
                                        : "none is used: remove or rename all but one."));
}

namespace {

// The line for a link that the link rule refused (platform/file_system.h), or empty when no
// link stands at the path (the walk met a refusal of another kind).
std::string refusedLinkLine(FileSystem& fileSystem, const std::string& link) {
  FileStatus status;
  if (fileSystem.status(link, false, &status) != 0 || !status.isSymbolicLink) return {};
  return screenLines(link + " is a link owned by user " + std::to_string(status.owner) +
                     ", neither root nor this program's user -- not followed.");
}

}  // namespace

std::string sharedDirectoryLine(const std::string& directory) {
  return screenLines(directory +
                     " may be written by other users -- nothing is renamed or removed there.");
}

std::string openRefusalLine(FileSystem& fileSystem, const std::string& path, int code,
                            bool followLinks) {
  // A link on the way that the rule refused; the path itself when it names one.
  if (code == EACCES) {
    std::string refused;
    if (fileSystem.resolveLinks(path, &refused) != EACCES) return {};
    return refusedLinkLine(fileSystem, refused);
  }
  if (!notRegularCode(code)) return {};
  FileStatus status;
  if (fileSystem.status(path, followLinks, &status) != 0 || !status.exists ||
      status.type == FileType::Regular) {
    return {};
  }
  return notRegularLine(path, status.type);
}

int findSiteFile(FileSystem& fileSystem, const std::string& path, bool changes,
                 std::string* target, std::string* refusal) {
  refusal->clear();
  int code = fileSystem.resolveLinks(path, target);
  if (code == EACCES) {
    *refusal = refusedLinkLine(fileSystem, *target);
    return code;
  }
  if (code != 0 || !changes) return code;
  // The directory as the walk reaches it; one that cannot be looked at fails the change
  // itself, with the host's code.
  FileStatus directory;
  const std::string where = directoryOf(*target);
  if (fileSystem.status(where, true, &directory) != 0 || !directory.exists) return 0;
  if (othersMayWrite(directory, fileSystem.accountInGroup(directory.group))) {
    *refusal = sharedDirectoryLine(where);
    return EACCES;
  }
  return 0;
}

RecordFile::RecordFile(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem),
      trap_(trap),
      workLock_(fileSystem),
      replacement_(fileSystem) {
  record_.reserve(kRecordReserve);
}

RecordFile::~RecordFile() { closeQuietly(); }

void RecordFile::raise(int number, const Where& where, int hostCode, std::string explanation) {
  trap_.raise(number, where, hostCode, std::move(explanation), hostPath_);
}

bool RecordFile::isOpen() const { return open_; }
const std::string& RecordFile::path() const { return path_; }
const std::string& RecordFile::hostPath() const { return hostPath_; }

std::unique_ptr<File> openNamedFile(FileSystem& fileSystem, IoTrap& trap, const TextField& name,
                                    std::string* path, std::string* hostPath,
                                    const SourcePlace& where) {
  if (name.isNull()) trap.raise(kNullName, where, 0);
  *path = buildDosName(name.activePart()).path();
  std::vector<std::string> clashes;
  *hostPath = findHostPath(fileSystem, name, &clashes);
  if (hostPath->empty()) trap.raise(kOpenFailed, where, ENOENT, {}, *hostPath);
  if (!clashes.empty()) trap.raise(kOpenFailed, where, 0, sameNameLine(clashes), *hostPath);
  std::string target;
  std::string refusal;
  int code = findSiteFile(fileSystem, *hostPath, false, &target, &refusal);
  if (code != 0) trap.raise(kOpenFailed, where, code, refusal, *hostPath);
  FileStatus status;
  code = fileSystem.status(target, false, &status);
  if (code == 0 && !status.exists) code = ENOENT;
  // Only a regular file is opened: a FIFO would hang the cycle, a directory or device holds
  // no records. (The open itself refuses them too, for a file swapped in meanwhile.)
  if (code == 0 && status.type != FileType::Regular) {
    trap.raise(kOpenFailed, where, status.isDirectory ? EISDIR : ENXIO,
               notRegularLine(target, status.type), *hostPath);
  }
  std::unique_ptr<File> file;
  if (code == 0) code = fileSystem.openExisting(target, &file);
  if (code != 0) {
    trap.raise(kOpenFailed, where, code, openRefusalLine(fileSystem, target, code), *hostPath);
  }
  return file;
}

void RecordFile::OPEN(const TextField& name, const Where& where) {
  closeFile(false, true, where);
  file_ = openNamedFile(fileSystem_, trap_, name, &path_, &hostPath_, where);
  open_ = true;
  readFailure_ = 0;
  position_ = 0;
  reader_.forget();
  replacedDigest_.reset();
}

void RecordFile::PREP(const TextField& name, const Where& where) {
  closeFile(false, true, where);
  if (name.isNull()) raise(kNullName, where, 0);
  path_ = buildDosName(name.activePart()).path();
  std::vector<std::string> clashes;
  hostPath_ = findHostPath(fileSystem_, name, &clashes);
  if (hostPath_.empty()) raise(kPrepareFailed, where, ENOENT);
  if (!clashes.empty()) raise(kPrepareFailed, where, 0, sameNameLine(clashes));

  // The file that a chain of links ends at is the one replaced; the links stay. Nothing is
  // replaced in a directory that others may write in.
  std::string target;
  std::string refusal;
  int code = findSiteFile(fileSystem_, hostPath_, true, &target, &refusal);
  if (code != 0) raise(kPrepareFailed, where, code, refusal);
  if (oneCopy_) workLock_.hold(target, trap_, kPrepareFailed, where);
  std::unique_ptr<File> old;
  if ((code = replacement_.begin(target, &old)) != 0) {
    raise(kPrepareFailed, where, code, openRefusalLine(fileSystem_, target, code, false));
  }
  file_ = std::move(old);
  open_ = true;
  readFailure_ = 0;
  written_ = false;
  position_ = 0;
  replacementEnd_ = 0;
  reader_.forget();
  replacedDigest_.reset();
}

void RecordFile::startOperation(const Where& where) {
  flags.equal = false;
  flags.less = false;
  flags.over = false;
  if (!open_) raise(kNotOpen, where, 0);
}

void RecordFile::READ(RecordNumber, TextField& field, const Where& where) {
  startOperation(where);
  // A read error counts as the end of the data (byte_reader.h).
  ByteReader::Cursor source(reader_, file_.get(), position_);
  RecordRead read = readRecord(source, field.buffer(), field.capacity());
  if (read.stored < field.capacity()) {
    std::memset(field.buffer() + read.stored, ' ', field.capacity() - read.stored);
  }
  field.setPointers(read.stored == 0 ? 0 : 1, read.stored);
  flags.over = read.endOfFile;
  lastReadCut_ = read.cut;
  if (read.endOfFile && readFailure_ == 0) readFailure_ = reader_.failure();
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

char* RecordFile::gatheringRoom(std::size_t length, const Where& where) {
  if (!prepared()) return nullptr;
  int code = 0;
  char* room = replacement_.room(position_, length, &code);
  if (code != 0) raise(kShortWrite, where, code);
  if (room == nullptr) return nullptr;
  written_ = true;
  reader_.forget();
  position_ += length;
  replacementEnd_ = position_;
  return room;
}

void RecordFile::writeAtPosition(std::string_view bytes, const Where& where) {
  written_ = true;
  reader_.forget();
  int code = prepared() ? replacement_.write(position_, bytes)
                        : file_->writeAt(position_, bytes.data(), bytes.size());
  if (code != 0) raise(kShortWrite, where, code);
  position_ += bytes.size();
  if (prepared()) replacementEnd_ = position_;
}

void RecordFile::WRITE(RecordNumber, std::initializer_list<WriteItem> items,
                       const Where& where) {
  startOperation(where);
  if (char* room = gatheringRoom(recordLength(items), where)) {
    composeRecord(items, room);
    return;
  }
  compose(items);
  writeAtPosition({record_.data(), record_.size()}, where);
}

void RecordFile::writeRecords(std::string_view records, const Where& where) {
  startOperation(where);
  if (char* room = gatheringRoom(records.size(), where)) {
    if (!records.empty()) std::memcpy(room, records.data(), records.size());
    return;
  }
  writeAtPosition(records, where);
}

void RecordFile::WEOF(RecordNumber, const Where& where) {
  startOperation(where);
  reader_.forget();
  if (!prepared()) {
    int code = file_->truncate(position_);
    if (code == 0) code = file_->syncData();
    if (code != 0) raise(kShortWrite, where, code);
    written_ = false;
    return;
  }
  // The new contents are put in the target's place in one step; until then the target is
  // untouched.
  std::unique_ptr<File> replaced;
  std::optional<std::uint64_t> digest;
  int code = replacement_.commit(replacementEnd_, &replaced, &digest);
  if (replaced) {
    // The new file is the target now; the old one is gone from the directory.
    if (file_) file_->close();
    file_ = std::move(replaced);
    written_ = false;
    position_ = replacementEnd_;
    replacedDigest_ = digest;
  }
  if (code == ReplacementFile::kNotOurs) {
    raise(kShortWrite, where, code,
          screenLines(replacement_.path() + " is no longer the new contents: another program " +
                      "put something in its place -- " + hostPath_ + " left as it was."));
  }
  if (code != 0) raise(kShortWrite, where, code);
}

void RecordFile::CLOSE(const Where& where) { closeFile(false, false, where); }

void RecordFile::closeQuietly() { closeFile(true, false, Where::current()); }

void RecordFile::closeFile(bool quiet, bool ignoreCloseRefusal, const Where& where) {
  if (!open_) return;
  int syncCode = 0;
  if (prepared()) {
    // Unfinished new contents are discarded: the target keeps its old contents whole.
    replacement_.discard();
  } else if (written_ && file_) {
    syncCode = file_->syncData();
  }
  int closeCode = file_ ? file_->close() : 0;
  file_.reset();
  open_ = false;
  written_ = false;
  reader_.forget();
  position_ = 0;

  if (!quiet && syncCode != 0) raise(kCloseFailed, where, syncCode);
  if (!quiet && closeCode != 0 && !ignoreCloseRefusal) raise(kCloseFailed, where, closeCode);
}

FileStatus RecordFile::statusBeforeReading() {
  FileStatus status;
  if (!open_ || !file_) return FileStatus{};
  if (int code = file_->status(&status); code != 0) {
    if (readFailure_ == 0) readFailure_ = code;
    return FileStatus{};
  }
  return status;
}

void RecordFile::raiseReadFailure(const Where& where) {
  raise(kReadFailed, where, readFailure_,
        screenLines(hostPath_ + " cannot be read: " + fileSystem_.errorText(readFailure_) + "."));
}

RecordFile::Reading RecordFile::checkReading(const FileStatus& before) {
  // A refusal of the host is no change of the file: reading it again would meet it again.
  auto refused = [this](int code) {
    if (readFailure_ == 0) readFailure_ = code;
    return Reading::Failed;
  };
  if (readFailure_ != 0) return Reading::Failed;
  FileStatus now;
  if (!before.exists || !open_ || !file_) return Reading::Changed;
  if (int code = file_->status(&now); code != 0) return refused(code);
  if (!(now.identity == before.identity) || now.size != before.size ||
      now.modified != before.modified || now.changed != before.changed) {
    return Reading::Changed;
  }
  // The name is opened again and the two open files compared: some file systems report
  // another device for a path than for an open file. A name that names nothing now, or what
  // is no regular file, was renamed or replaced meanwhile; any other refusal is the host's.
  std::unique_ptr<File> named;
  FileIdentity namedIdentity;
  if (int code = fileSystem_.openExisting(hostPath_, &named); code != 0) {
    return code == ENOENT || notRegularCode(code) ? Reading::Changed : refused(code);
  }
  if (int code = named->identity(&namedIdentity); code != 0) return refused(code);
  if (!(namedIdentity == now.identity)) return Reading::Changed;
  if (position_ != before.size) {
    // Short of the size: whole only when a 0x1A ended the text there.
    char byte = 0;
    std::size_t got = 0;
    if (position_ > before.size) return Reading::Changed;
    if (int code = file_->readAt(position_, &byte, 1, &got); code != 0) return refused(code);
    if (got != 1 || byte != kEndOfFileByte) return Reading::Changed;
  }
  // An empty file may be one that its writer has just cut: the host may show the new size
  // before the new times. It counts only once a reading after a pause found it so too.
  if (now.size == 0) {
    const bool seenBefore = lastEmpty_.exists && lastEmpty_.identity == now.identity &&
                            lastEmpty_.modified == now.modified &&
                            lastEmpty_.changed == now.changed;
    lastEmpty_ = now;
    if (!seenBefore) return Reading::JustChanged;
  }
  // Changed a moment ago: its writer may have cut it and be writing it again, between two of
  // its writes (which may well end with a whole record).
  const std::int64_t age = fileSystem_.fileTimeNow() - now.modified;
  return age > -kSettleTime && age < kSettleTime ? Reading::JustChanged : Reading::Whole;
}

void RecordFile::discardWritten() {
  if (!prepared()) return;
  replacement_.restart();
  position_ = 0;
  replacementEnd_ = 0;
}

}  // namespace dialmate
