#include "text/kept_records.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "text/dos_name.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

constexpr std::string_view kHeadingStart = "== ";
constexpr std::string_view kOffsetStart = ", byte ";
// No heading is longer: the name of a file, a number, a take and a reason.
constexpr std::size_t kHeadingCapacity = 8192;
// How much of the file the look for a heading holds at once.
constexpr std::size_t kPieceSize = 64 * 1024;

}  // namespace

KeptRecords::KeptRecords(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem), trap_(trap) {}

void KeptRecords::placeBeside(const std::string& beside) {
  close();
  path_ = findCaseBlind(fileSystem_, beside + std::string(kSuffix));
}

void KeptRecords::fail(int hostCode, const Where& where, std::string explanation) {
  trap_.raise(kShortWrite, where, hostCode, std::move(explanation), path_);
}

bool KeptRecords::keep(const Origin& origin, std::string_view reason, std::uint64_t length,
                       const Source& bytes, const Where& where) {
  if (!file_) {
    if (int code = fileSystem_.openOrCreate(path_, &file_); code != 0) {
      file_.reset();
      fail(code, where, openRefusalLine(fileSystem_, path_, code, false));
    }
    std::uint64_t size = 0;
    char last = '\n';
    std::size_t got = 0;
    int code = file_->size(&size);
    if (code == 0 && size > 0) code = file_->readAt(size - 1, &last, 1, &got);
    if (code != 0) fail(code, where);
    lineEnded_ = last == '\n';
  }
  std::string heading(kHeadingStart);
  heading.append(origin.file)
      .append(kOffsetStart)
      .append(std::to_string(origin.offset))
      .append(" of take ")
      .append(origin.take)
      .append(": ")
      .append(reason);
  // Records of a take are kept in the order of their offsets, and the file holds those before
  // the last of them that it holds: that one is looked at, whole or cut short, and the records
  // after it are new.
  if (origin.take != take_) findLast(origin.take, where);
  if (takeHeld_ && (origin.offset < lastOffset_ ||
                    (origin.offset == lastOffset_ && reason == lastReason_ &&
                     holdsBytesAt(lastBytesAt_, length, bytes, where)))) {
    return false;
  }
  if (!lineEnded_) append("\n", where);
  lineEnded_ = false;  // until the record is whole: one cut short ends a line of its own
  heading += '\n';
  append(heading, where, &lastBytesAt_);
  takeHeld_ = true;
  lastOffset_ = origin.offset;
  lastReason_ = reason;
  char piece[kPieceSize];
  char last = '\n';
  for (std::uint64_t at = 0; at < length;) {
    const std::string_view part = bytes(
        at, piece, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, length - at)));
    if (part.empty()) break;
    append(part, where);
    last = part.back();
    at += part.size();
  }
  lineEnded_ = last == '\n';
  if (!lineEnded_) append("\n", where);
  lineEnded_ = true;
  return true;
}

void KeptRecords::append(std::string_view bytes, const Where& where, std::uint64_t* end) {
  unsynced_ = true;
  if (int code = file_->append(bytes.data(), bytes.size(), end); code != 0) fail(code, where);
}

void KeptRecords::sync(const Where& where) {
  if (!unsynced_ || !file_) return;
  if (int code = file_->syncData(); code != 0) fail(code, where);
  unsynced_ = false;
}

void KeptRecords::close() {
  if (file_) file_->close();
  file_.reset();
  take_.clear();
  unsynced_ = false;
}

// The file's lines from its end backwards, each gathered whole (but one longer than any heading,
// and what follows the last line end, which a failed write may have cut short: both are passed
// over), to the first heading, or the start.
void KeptRecords::findLast(std::string_view take, const Where& where) {
  take_ = take;
  takeHeld_ = false;
  const std::string mark = " of take " + take_ + ": ";
  std::uint64_t end = 0;
  if (int code = file_->size(&end); code != 0) fail(code, where);
  std::string line;  // the end of the line being gathered
  bool tooLong = true;
  char piece[kPieceSize];
  while (end > 0) {
    const std::uint64_t from = end > sizeof piece ? end - sizeof piece : 0;
    const auto size = static_cast<std::size_t>(end - from);
    std::size_t got = 0;
    if (int code = file_->readAt(from, piece, size, &got); code != 0) fail(code, where);
    if (got != size) fail(EIO, where);  // the file was cut meanwhile
    const std::string_view text(piece, size);
    for (std::size_t stop = size;;) {
      const std::size_t lf = stop == 0 ? std::string_view::npos : text.rfind('\n', stop - 1);
      const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
      if (!tooLong && line.size() + (stop - start) <= kHeadingCapacity) {
        line.insert(0, text.substr(start, stop - start));
      } else {
        tooLong = true;
      }
      if (lf == std::string_view::npos && from > 0) break;  // the line began in the piece before
      // A record's own lines may begin so too in a damaged log; one taken for a heading of
      // another take costs records kept twice, never one lost, and so does an offset that
      // cannot be read.
      if (!tooLong && line.starts_with(kHeadingStart) &&
          line.find(kOffsetStart) != std::string::npos &&
          line.find(" of take ") != std::string::npos) {
        const std::size_t markAt = line.find(mark);
        const std::size_t byteAt =
            markAt == std::string::npos ? markAt : line.rfind(kOffsetStart, markAt);
        if (byteAt == std::string::npos) return;
        const char* digits = line.data() + byteAt + kOffsetStart.size();
        const char* digitsEnd = line.data() + markAt;
        const auto [parsed, error] = std::from_chars(digits, digitsEnd, lastOffset_);
        if (error != std::errc() || parsed != digitsEnd) return;
        takeHeld_ = true;
        lastReason_ = line.substr(markAt + mark.size());
        lastBytesAt_ = from + start + line.size() + 1;
        return;
      }
      line.clear();
      tooLong = false;
      if (lf == std::string_view::npos) return;  // the start of the file
      stop = lf;
    }
    end = from;
  }
}

bool KeptRecords::holdsBytesAt(std::uint64_t offset, std::uint64_t length, const Source& bytes,
                               const Where& where) {
  constexpr std::size_t kCompared = 4096;
  char held[kCompared];
  char record[kCompared];
  for (std::uint64_t at = 0; at < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kCompared, length - at));
    std::size_t got = 0;
    if (int code = file_->readAt(offset + at, held, size, &got); code != 0) fail(code, where);
    const std::string_view part = bytes(at, record, size);
    if (part.empty() || got < part.size() || std::string_view(held, part.size()) != part) {
      return false;
    }
    at += part.size();
  }
  return true;
}

void showKeptRecords(Console& console, std::uint64_t notBilled, std::uint64_t billed,
                     std::string_view what, std::string_view billedHow, const std::string& path) {
  std::string message;
  auto line = [&](std::uint64_t count, std::string_view how) {
    if (count == 0) return;
    message += screenLines(std::to_string(count) + " " + std::string(what) +
                           (count == 1 ? "" : "s") + std::string(how) + ", kept aside in " + path +
                           ".") +
               "\r\n";
  };
  line(notBilled, " not billed");
  line(billed, billedHow);
  if (message.empty()) return;
  // As the skipped records' message: its own line end, then yellow again.
  console.DISPLAY({"\a", Red, LogAs(Severity::Warning), message, Yellow});
}

}  // namespace dialmate
