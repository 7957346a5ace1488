#include "text/append_log.h"

#include <algorithm>
#include <cerrno>

namespace dialmate {

namespace {
// How much of the log a search holds at once.
constexpr std::size_t kScanPieceSize = 64 * 1024;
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

void AppendLog::scan(std::uint64_t from, const std::function<bool(std::string_view)>& piece,
                     const Where& where) {
  const std::uint64_t end = size(where);
  char bytes[kScanPieceSize];
  for (std::uint64_t at = std::min(from, end); at < end;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, end - at));
    const std::size_t got = read(at, bytes, length, where);
    if (got == 0 || !piece(std::string_view(bytes, got))) return;
    at += got;
  }
}

// Each piece takes in the byte before it and the end of a line that the next piece starts.
std::optional<std::uint64_t> AppendLog::lastLineStart(std::string_view line, const Where& where) {
  const std::uint64_t size = this->size(where);
  char piece[kScanPieceSize];
  const std::uint64_t step = sizeof piece - 1 - line.size();
  for (std::uint64_t end = size; end > 0;) {
    const std::uint64_t from = end > step ? end - step : 0;
    const std::uint64_t readFrom = from == 0 ? 0 : from - 1;
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, end + line.size()) - readFrom);
    const std::string_view text(piece, read(readFrom, piece, length, where));
    for (std::size_t at = text.rfind(line, static_cast<std::size_t>(end - 1 - readFrom));
         at != std::string_view::npos && readFrom + at >= from;
         at = at == 0 ? std::string_view::npos : text.rfind(line, at - 1)) {
      if (readFrom + at == 0 || text[at - 1] == '\n') return readFrom + at;
    }
    end = from;
  }
  return std::nullopt;
}

void AppendLog::append(std::string_view lines, const TextEnd& end, const Where& where) {
  if (!file_) fail(kNotOpen, where, 0);
  if (lines.empty()) return;
  std::uint64_t start = end.at;
  if (!end.overEndByte) {
    if (int code = file_->size(&start); code != 0) fail(kShortWrite, where, code);
  }
  const int code = end.overEndByte ? file_->writeAt(start, lines.data(), lines.size())
                                   : file_->append(lines.data(), lines.size(), nullptr);
  if (code != 0) {
    cutFragment(start, lines);
    fail(kShortWrite, where, code);
  }
  startWriteback(start, start + lines.size());
}

void AppendLog::append(std::string_view bytes, const Where& where) {
  append(bytes, TextEnd{}, where);
}

// Lines that the disk took only in part (a full disk): their first bytes would stay at the end
// of the log, and a line that another program appends later would join them. They are cut off
// at once, when the log holds exactly them after the start; anything else is left as it is
// (the caller's next pass finishes a cut line).
void AppendLog::cutFragment(std::uint64_t start, std::string_view lines) {
  std::uint64_t size = 0;
  if (file_->size(&size) != 0 || size <= start || size - start >= lines.size()) return;
  char written[4096];
  for (std::uint64_t at = start; at < size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof written, size - at));
    std::size_t got = 0;
    if (file_->readAt(at, written, length, &got) != 0 || got != length) return;
    if (std::string_view(written, length) != lines.substr(at - start, length)) return;
    at += length;
  }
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
