/*
 * Turns a progress record into one line of text and back, and hashes the first bytes of a work
 * file. encodeProgress and decodeProgress share the tag and the order of eight numbers, so a
 * change to one needs the same change in the other.
 */
#include "accounting/progress_record.h"

#include <charconv>
#include <cstdio>

namespace dialmate {

namespace {
constexpr std::string_view kTag = "dialmate-progress-1";
}  // namespace

Fingerprint fingerprintOf(std::string_view firstBytes) {
  if (firstBytes.size() > Fingerprint::kLength) firstBytes = firstBytes.substr(0, Fingerprint::kLength);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : firstBytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // The length is the one after the cut, 256 for 300 bytes. A file noted at 100 bytes and grown
  // since matches only if its first 100 bytes alone are hashed again.
  return {firstBytes.size(), hash};
}

std::string encodeProgress(const ProgressRecord& r) {
  // The longest line fits: 19 characters of tag, eight numbers of at most 20 digits with a blank
  // each, LF and the closing NUL make 189.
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
    // For an unsigned value from_chars takes no sign and no leading blank, and reports a number
    // beyond 64 bits as an error, so such texts are refused.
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
  // A batch reaches forward from consumed, so an end before it contradicts itself. With batchEnd 0
  // there is no batch and nothing to compare.
  if (r.batchPending() && r.batchEnd < r.consumed) return std::nullopt;
  return r;
}

}  // namespace dialmate
