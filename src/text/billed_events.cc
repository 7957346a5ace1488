/*
 * Keeps billed events in a map by digest, backed by a text file to which new ones are appended.
 * billedElsewhere and note read the file at their first call; note then adds the event to the map
 * and its line to pending_, which sync writes out. order_ lists the same digests in the order they
 * were noted, so that old or surplus ones leave from its front. placeBeside has to come first,
 * since it sets the path the rest work on; it also starts the rewrite of a file grown too long.
 */
#include "text/billed_events.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "text/dos_name.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::string_view kNewSuffix = ".new.events";

// The seconds take at most 20 characters, so a line has at most 55 with its LF: the buffer holds
// it whole, and load can pass over a line of 64 or more unparsed.
std::string lineOf(std::int64_t seconds, std::uint64_t digest, std::uint64_t origin) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%lld %016llx %016llx\n",
                              static_cast<long long>(seconds),
                              static_cast<unsigned long long>(digest),
                              static_cast<unsigned long long>(origin));
  return std::string(text, static_cast<std::size_t>(n));
}

// A line of the file; false for one that a crash cut short or that is none of the program's.
bool parseLine(std::string_view line, BilledEvents::Event& event) {
  const char* at = line.data();
  const char* end = at + line.size();
  // Reads one number and steps over a single space after it. Where no digits are left from_chars
  // reports an error, so a line with two fields fails at the third.
  auto field = [&](auto& value, int base) {
    const auto [next, error] = std::from_chars(at, end, value, base);
    if (error != std::errc()) return false;
    at = next;
    if (at < end && *at == ' ') ++at;
    return true;
  };
  return field(event.seconds, 10) && field(event.digest, 16) && field(event.origin, 16) &&
         at == end;
}

}  // namespace

BilledEvents::BilledEvents(FileSystem& fileSystem, IoTrap& trap)
    : fileSystem_(fileSystem), trap_(trap) {}

void BilledEvents::fail(int hostCode, const Where& where, std::string explanation) {
  trap_.raise(kShortWrite, where, hostCode, std::move(explanation), path_);
}

void BilledEvents::placeBeside(const std::string& beside, const Where& where) {
  const std::string path = findCaseBlind(fileSystem_, beside + std::string(kSuffix));
  if (path != path_) {
    file_.reset();
    path_ = path;
    forgetAll();
    return;
  }
  // With 1000 events held, the file is rewritten from 3025 lines on; the constant spares a small
  // file a rewrite for a few stale lines.
  if (loaded_ && fileLines_ > 2 * held_.size() + 1024) rewrite(where);
}

void BilledEvents::close() {
  file_.reset();
  // Events noted but never put on the disk (a pass ended by an error) are not known to be the
  // file's: it is read again, so that a record billed again notes its event anew.
  if (!pending_.empty()) forgetAll();
}

void BilledEvents::forgetAll() {
  loaded_ = false;
  held_.clear();
  order_.clear();
  newest_ = 0;
  fileLines_ = 0;
  pending_.clear();
}

void BilledEvents::load(const Where& where) {
  if (!file_) {
    if (int code = fileSystem_.openOrCreate(path_, &file_); code != 0) {
      file_.reset();
      fail(code, where, openRefusalLine(fileSystem_, path_, code, false));
    }
  }
  // After a rewrite, or a close with nothing pending, the file is only opened again: reading it
  // twice would count its lines twice.
  if (loaded_) return;
  std::uint64_t size = 0;
  if (int code = file_->size(&size); code != 0) fail(code, where);
  std::string line;
  char piece[kPieceSize];
  for (std::uint64_t at = 0; at < size;) {
    std::size_t got = 0;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, size - at));
    if (int code = file_->readAt(at, piece, length, &got); code != 0) fail(code, where);
    if (got == 0) break;
    at += got;
    for (std::string_view bytes(piece, got); !bytes.empty();) {
      const std::size_t lf = bytes.find('\n');
      // A line may run over the end of a piece: its first part waits here until a later piece
      // brings the LF.
      line.append(bytes.substr(0, lf));
      if (lf == std::string_view::npos) break;
      bytes.remove_prefix(lf + 1);
      Event event;
      if (line.size() < 64 && parseLine(line, event)) remember(event);
      // Lines that do not parse count too, since a rewrite drops them.
      ++fileLines_;
      line.clear();
    }
  }
  loaded_ = true;
  // A line that a crash cut short is finished by the next, which starts a line of its own.
  if (!line.empty()) pending_ = "\n";
  forgetOld();
}

void BilledEvents::remember(const Event& event) {
  const auto [found, added] = held_.try_emplace(event.digest, Held{event.seconds, event.origin});
  if (!added) return;
  order_.emplace_back(event.seconds, event.digest);
  newest_ = std::max(newest_, event.seconds);
}

// The loop stops at the first entry inside the window, and the queue is not sorted by seconds, so
// an older event behind a newer one stays held for a while. With newest_ at 1797951600, a front
// entry of 1797865199 goes and one of 1797865200 stays.
void BilledEvents::forgetOld() {
  while (!order_.empty() &&
         (order_.front().first < newest_ - kWindowSeconds || order_.size() > kCapacity)) {
    const auto found = held_.find(order_.front().second);
    if (found != held_.end() && found->second.seconds == order_.front().first) held_.erase(found);
    order_.pop_front();
  }
}

bool BilledEvents::billedElsewhere(const Event& event, const Where& where) {
  load(where);
  const auto found = held_.find(event.digest);
  // The age is tested here as well, because forgetOld can leave events older than the window in
  // the map.
  return found != held_.end() && found->second.origin != event.origin &&
         found->second.seconds >= event.seconds - kWindowSeconds;
}

void BilledEvents::note(const Event& event, const Where& where) {
  load(where);
  const std::size_t before = held_.size();
  remember(event);
  // An unchanged size means the digest was held already; this has to be judged before forgetOld
  // shrinks the map.
  if (held_.size() == before) return;
  pending_ += lineOf(event.seconds, event.digest, event.origin);
  ++fileLines_;
  forgetOld();
}

void BilledEvents::sync(const Where& where) {
  if (pending_.empty()) return;
  if (!file_) load(where);
  if (int code = file_->append(pending_.data(), pending_.size(), nullptr); code != 0) {
    fail(code, where);
  }
  pending_.clear();
  if (int code = file_->syncData(); code != 0) fail(code, where);
}

// What is remembered, oldest first, into a new file that then takes the file's name.
void BilledEvents::rewrite(const Where& where) {
  // Empties pending_ first: its events are in the map too, and would otherwise reach the new file
  // twice.
  sync(where);
  const std::string fresh = path_.substr(0, path_.size() - kSuffix.size()) + std::string(kNewSuffix);
  if (int code = fileSystem_.remove(fresh); code != 0 && code != ENOENT) fail(code, where);
  std::unique_ptr<File> made;
  if (int code = fileSystem_.createNew(fresh, &made); code != 0) {
    fail(code, where, openRefusalLine(fileSystem_, fresh, code, false));
  }
  std::string bytes;
  std::uint64_t lines = 0;
  auto flush = [&] {
    if (int code = made->append(bytes.data(), bytes.size(), nullptr); code != 0) fail(code, where);
    bytes.clear();
  };
  for (const auto& [seconds, digest] : order_) {
    const auto found = held_.find(digest);
    if (found == held_.end() || found->second.seconds != seconds) continue;
    bytes += lineOf(seconds, digest, found->second.origin);
    ++lines;
    if (bytes.size() >= kPieceSize) flush();
  }
  flush();
  // The bytes are synced before the rename, so that the name never passes to a file whose contents
  // could still be lost; the directory's sync then makes the rename itself last.
  int code = made->syncData();
  if (code == 0) code = made->close();
  if (code == 0) code = fileSystem_.rename(fresh, path_);
  if (code == 0) code = fileSystem_.syncDirectory(directoryOf(path_));
  if (code != 0) fail(code, where);
  // The handle still refers to the replaced file; the next load opens the new one.
  file_.reset();
  fileLines_ = lines;
}

}  // namespace dialmate
