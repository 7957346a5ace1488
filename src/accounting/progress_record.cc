#include "accounting/progress_record.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

namespace dialmate {

namespace {
constexpr std::string_view kTag = "dialmate-progress-1";
}  // namespace

Fingerprint fingerprintOf(std::string_view firstBytes) {
  if (firstBytes.size() > Fingerprint::kLength) firstBytes = firstBytes.substr(0, Fingerprint::kLength);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : firstBytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return {firstBytes.size(), hash};
}

std::string encodeProgress(const ProgressRecord& r) {
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s %llu %llu %llu %llu %llu %llu %llu %llu\n",
                        kTag.data(), static_cast<unsigned long long>(r.workFile.device),
                        static_cast<unsigned long long>(r.workFile.inode),
                        static_cast<unsigned long long>(r.fingerprint.length),
                        static_cast<unsigned long long>(r.fingerprint.hash),
                        static_cast<unsigned long long>(r.consumed),
                        static_cast<unsigned long long>(r.batchEnd),
                        static_cast<unsigned long long>(r.billingStart),
                        static_cast<unsigned long long>(r.batchLength));
  return std::string(line, static_cast<std::size_t>(n));
}

std::optional<ProgressRecord> decodeProgress(std::string_view text) {
  // A whole line only: a file cut short by a crash is never taken for a shorter offset.
  if (text.size() < kTag.size() + 1 || text.back() != '\n') return std::nullopt;
  if (text.substr(0, kTag.size()) != kTag) return std::nullopt;
  text.remove_suffix(1);
  text.remove_prefix(kTag.size());
  std::uint64_t values[8];
  for (std::uint64_t& value : values) {
    if (text.empty() || text.front() != ' ') return std::nullopt;
    text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  if (!text.empty()) return std::nullopt;
  ProgressRecord r;
  r.workFile = {values[0], values[1]};
  r.fingerprint = {values[2], values[3]};
  r.consumed = values[4];
  r.batchEnd = values[5];
  r.billingStart = values[6];
  r.batchLength = values[7];
  if (r.batchPending() && r.batchEnd < r.consumed) return std::nullopt;
  return r;
}

int writeProgress(FileSystem& fileSystem, const std::string& path, const ProgressRecord& record) {
  const std::string fresh = path + ".new";
  // A file left by a write that a crash cut short.
  int code = fileSystem.remove(fresh);
  if (code != 0 && code != ENOENT) return code;
  std::unique_ptr<File> file;
  if ((code = fileSystem.createNew(fresh, &file)) != 0) return code;
  const std::string line = encodeProgress(record);
  if ((code = file->writeAt(0, line.data(), line.size())) != 0 || (code = file->syncData()) != 0 ||
      (code = file->close()) != 0) {
    file.reset();
    fileSystem.remove(fresh);
    return code;
  }
  if ((code = fileSystem.rename(fresh, path)) != 0) return code;
  return fileSystem.syncDirectory(directoryOf(path));
}

int readProgress(FileSystem& fileSystem, const std::string& path, bool* exists,
                 std::optional<ProgressRecord>* record) {
  record->reset();
  *exists = false;
  std::unique_ptr<File> file;
  // The program's own file: a link or FIFO planted under its name is neither followed nor
  // waited for.
  int code = fileSystem.openExistingNoFollow(path, &file);
  if (code == ENOENT) return 0;
  if (code != 0) return code;
  *exists = true;
  char text[256];
  std::size_t got = 0;
  if ((code = file->readAt(0, text, sizeof text, &got)) != 0) return code;
  *record = decodeProgress(std::string_view(text, got));
  return 0;
}

}  // namespace dialmate
