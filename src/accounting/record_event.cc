#include "accounting/record_event.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/calendar_time.h"
#include "text/content_digest.h"

namespace dialmate {
namespace {

constexpr std::string_view kStatus = "Acct-Status-Type = ";
constexpr std::string_view kUniqueId = "Acct-Unique-Session-Id = ";
constexpr std::string_view kSessionTime = "Acct-Session-Time = ";
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Digits of the text at `at`, `count` of them; -1 when they are not all digits (a blank in
// front of a single digit counts as 0).
int number(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c == ' ' && i == at) continue;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "Tue Dec  3 14:03:21 1996" as seconds since the epoch, read as UTC; 0 when it is no date.
std::int64_t dateSeconds(std::string_view line) {
  if (line.size() < 24) return 0;
  const std::size_t month = kMonths.find(line.substr(4, 3));
  const int day = number(line, 8, 2);
  const int hour = number(line, 11, 2);
  const int minute = number(line, 14, 2);
  const int second = number(line, 17, 2);
  const int year = number(line, 20, 4);
  if (month == std::string_view::npos || month % 3 != 0 || day < 1 || hour < 0 || minute < 0 ||
      second < 0 || year < 0) {
    return 0;
  }
  return utcSecondsOf({year, static_cast<int>(month / 3) + 1, day, hour, minute, second});
}

// Where the line from `at` on ends: its LF, or npos when the bytes end first. Lines are short:
// sixteen bytes are looked at a time, without a call.
std::size_t lineEnd(std::string_view bytes, std::size_t at) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  auto lineEnds = [&bytes, lf](std::size_t from) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + from));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
  };
  // Most lines end within 32 bytes: both halves are looked at before the first test.
  if (bytes.size() - at >= 32) {
    const unsigned found = lineEnds(at) | lineEnds(at + 16) << 16;
    if (found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
    at += 32;
  }
  for (; bytes.size() - at >= 16; at += 16) {
    const unsigned found = lineEnds(at);
    if (found != 0) return at + static_cast<std::size_t>(__builtin_ctz(found));
  }
#endif
  for (; at < bytes.size(); ++at) {
    if (bytes[at] == '\n') return at;
  }
  return std::string_view::npos;
}

// A value as the detail log writes it, without the quotes of a string.
std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

RecordEvent recordEventOf(std::string_view record) {
  RecordEvent event;
  std::string_view date;
  std::string_view status;
  std::string_view uniqueId;
  std::string_view sessionTime;
  bool first = true;
  for (std::size_t at = 0; at < record.size();) {
    const std::size_t lf = lineEnd(record, at);
    if (lf == std::string_view::npos) break;  // a line not yet whole
    std::string_view line(record.data() + at, lf - at);
    const std::size_t start = at;
    at = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      date = line;
      first = false;
      continue;
    }
    auto blank = [&line](std::size_t i) { return line[i] == ' ' || line[i] == '\t'; };
    // Most lines have one TAB in front.
    std::size_t text = line.size() > 1 && line[0] == '\t' && !blank(1) ? 1 : 0;
    if (text == 0) {
      while (text < line.size() && blank(text)) ++text;
    }
    // The empty line (or one of blanks) that ends the record, or the date line of the next one.
    if (text == line.size() || text == 0) {
      event.whole = true;
      event.length = text == line.size() ? at : start;
      break;
    }
    line.remove_prefix(text);
    if (line.size() < kSessionTime.size() || line[0] != 'A' || line[4] != '-') continue;
    if (line.starts_with(kStatus)) {
      status = line.substr(kStatus.size());
    } else if (line.starts_with(kUniqueId)) {
      uniqueId = unquoted(line.substr(kUniqueId.size()));
    } else if (line.starts_with(kSessionTime)) {
      sessionTime = line.substr(kSessionTime.size());
    }
  }
  if (!event.whole) event.length = record.size();
  if (status.empty() || uniqueId.empty()) return event;
  event.seconds = dateSeconds(date);
  ContentDigest digest;
  std::uint64_t at = 0;
  auto add = [&](std::string_view part) {
    digest.add(at, part.data(), part.size());
    at += part.size();
    digest.add(at, "\n", 1);
    ++at;
  };
  add(status);
  add(uniqueId);
  if (status == "Interim-Update") add(sessionTime);
  event.known = true;
  event.digest = digest.value();
  return event;
}

}  // namespace dialmate
