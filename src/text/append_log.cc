#include "text/append_log.h"

#include <cerrno>

namespace dialmate {

namespace {
constexpr std::uint64_t kAtEnd = UINT64_MAX;
}  // namespace

AppendLog::AppendLog(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem), trap_(trap) {}

void AppendLog::fail(int number, const Where& where, int hostCode) {
  trap_.raise(number, where, hostCode, {}, hostPath_);
}

AppendLog::~AppendLog() { closeQuietly(); }

void AppendLog::OPEN(const TextField& name, const Where& where) {
  closeQuietly();
  writebackFrom_ = kNone;
  file_ = openNamedFile(fileSystem_, trap_, name, &path_, &hostPath_, where);
}

void AppendLog::CLOSE(const Where& where) {
  if (!file_) return;
  int code = file_->close();
  file_.reset();
  if (code != 0) fail(kCloseFailed, where, code);
}

void AppendLog::closeQuietly() {
  if (file_) file_->close();
  file_.reset();
}

TextEnd AppendLog::end(const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  TextEnd end;
  if (int code = findTextEnd(*file_, &end); code != 0) fail(kShortWrite, where, code);
  return end;
}

std::uint64_t AppendLog::size(const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  std::uint64_t size = 0;
  if (int code = file_->size(&size); code != 0) fail(kShortWrite, where, code);
  return size;
}

std::size_t AppendLog::read(std::uint64_t offset, char* data, std::size_t length,
                            const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  std::size_t got = 0;
  if (int code = file_->readAt(offset, data, length, &got); code != 0) {
    fail(kShortWrite, where, code);
  }
  return got;
}

void AppendLog::append(std::string_view lines, const TextEnd& end, const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  std::uint64_t at = end.overEndByte ? end.at : kAtEnd;
  while (!lines.empty()) {
    std::uint64_t start = at;
    if (at == kAtEnd) {
      if (int code = file_->size(&start); code != 0) fail(kShortWrite, where, code);
    }
    std::size_t length = pieceLength(lines, start);
    appendPiece(lines.substr(0, length), at, start, where);
    startWriteback(start, start + length);
    at = kAtEnd;
    lines.remove_prefix(length);
  }
}

void AppendLog::append(std::string_view bytes, const Where& where) {
  append(bytes, TextEnd{}, where);
}

// The host stops a write that a kill meets at a page boundary of the file, not inside a page.
// A piece ends at the last line end before a boundary; when the line at hand crosses the next
// boundary, the piece runs on to the last line end before the one after it, so that only that
// line's first bytes stand before a boundary that a kill could cut at.
std::size_t AppendLog::pieceLength(std::string_view lines, std::uint64_t start) {
  const std::size_t room = kPieceSize - static_cast<std::size_t>(start % kPieceSize);
  for (std::size_t limit : {room, room + kPieceSize}) {
    if (lines.size() <= limit) return lines.size();
    std::size_t lineEnd = lines.rfind('\n', limit - 1);
    if (lineEnd != std::string_view::npos) return lineEnd + 1;
  }
  return room;
}

void AppendLog::appendPiece(std::string_view piece, std::uint64_t overEndByteAt,
                            std::uint64_t start, const Where& where) {
  int code = overEndByteAt == kAtEnd
                 ? file_->append(piece.data(), piece.size(), nullptr)
                 : file_->writeAt(overEndByteAt, piece.data(), piece.size());
  if (code != 0) {
    cutFragment(start, piece);
    fail(kShortWrite, where, code);
  }
}

// A piece that the disk took only in part (a full disk): its first bytes would stay at the end
// of the log, and a line that another program appends later would join them. They are cut off
// at once, when the log holds exactly them after the piece's start; anything else is left as it
// is (the caller's next pass finishes a cut line).
void AppendLog::cutFragment(std::uint64_t start, std::string_view piece) {
  std::uint64_t size = 0;
  if (file_->size(&size) != 0 || size <= start ||
      size - start >= piece.size()) {
    return;
  }
  char written[kPieceSize];
  std::size_t got = 0;
  const auto length = static_cast<std::size_t>(size - start);
  if (file_->readAt(start, written, length, &got) != 0 || got != length) return;
  if (std::string_view(written, length) != piece.substr(0, length)) return;
  file_->truncate(start);
}

// The disk works on the bytes appended while the next ones are made; a refusal is no failure,
// the sync still puts everything on the disk. Only what this log appended is started: the
// bytes before it (a log years long) are on the disk already.
void AppendLog::startWriteback(std::uint64_t start, std::uint64_t end) {
  if (writebackFrom_ == kNone || start < writebackFrom_) writebackFrom_ = start;
  if (end - writebackFrom_ < kWritebackStep) return;
  file_->startWriteback(writebackFrom_, end - writebackFrom_);
  writebackFrom_ = end;
}

void AppendLog::sync(const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  if (int code = file_->syncData(); code != 0) fail(kShortWrite, where, code);
}

bool AppendLog::stillNamed() {
  FileIdentity ours;
  FileIdentity named;
  std::unique_ptr<File> again;
  int code = file_ ? file_->identity(&ours) : EBADF;
  if (code == 0) code = fileSystem_.openExisting(hostPath_, &again);
  if (code == 0) code = again->identity(&named);
  if (code == 0 && !(named == ours)) code = ENOENT;
  notNamedCode_ = code;
  return code == 0;
}

void AppendLog::refuseNotNamed(const Where& where) {
  fail(kOpenFailed, where, notNamedCode_);
}

void AppendLog::checkHasName(const Where& where) {
  std::uint64_t links = 0;
  int code = file_ ? file_->linkCount(&links) : EBADF;
  if (code == 0 && links == 0) code = ENOENT;
  if (code != 0) fail(kShortWrite, where, code);
}

}  // namespace dialmate
