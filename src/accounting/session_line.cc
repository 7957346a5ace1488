/*
 * Turns one session row into the text that is billed or shown. For a start or a stop it fills the
 * fields of the caller's accounting entry one by one, then has the billing formatter write the
 * line from that entry to the caller's buffer. A user name passes through two steps on the way:
 * its =XX escapes are decoded, then the result is escaped as in the detail log. The row can also
 * be written out as attribute lines, which share that second escaping. Local time comes only from
 * the calendar passed in, and nothing is kept between calls.
 */
#include "accounting/session_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "accounting/billing_line.h"

namespace dialmate {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The field holds the text from its first position, cut at its capacity; null for none.
void hold(TextField& field, std::string_view text) {
  const std::size_t length = std::min(text.size(), field.capacity());
  if (length > 0) std::memcpy(field.buffer(), text.data(), length);
  // Blanks overwrite the rest of the buffer, so a shorter text leaves nothing of a longer one held
  // before.
  std::memset(field.buffer() + length, ' ', field.capacity() - length);
  field.setPointers(length == 0 ? 0 : 1, length);
}

// The length of the UTF-8 character that starts the text, 0 when it starts none.
std::size_t utf8Length(std::string_view text) {
  // Reads the first byte unchecked: the text must not be empty.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4
                             : lead >= 0xE0               ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 0;
  // A character cut short by the end of the text counts as none, so its bytes are escaped one by
  // one.
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Takes upper-case digits only, so "=3d" is not an escape and stays as it is.
int hexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The port: the last two digits of the number that ends NASPortId; none when it ends in none.
bool portOf(std::string_view nasPortId, TextField& port) {
  std::size_t digits = 0;
  while (digits < nasPortId.size() && nasPortId[nasPortId.size() - 1 - digits] >= '0' &&
         nasPortId[nasPortId.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // The zeros stand in for missing digits: "tty7" gives "07", "tty114" gives "14", and "tty" gives
  // "00" with a false result.
  char two[2] = {'0', '0'};
  if (digits >= 1) two[1] = nasPortId[nasPortId.size() - 1];
  if (digits >= 2) two[0] = nasPortId[nasPortId.size() - 2];
  hold(port, std::string_view(two, 2));
  return digits > 0;
}

// The user as the detail path shows it: the detail log's quoted value, cut at the field's
// capacity, its opening quote "[" and every other quote "]".
void userOf(std::string_view userName, TextField& field) {
  // The quotes are added before the cut, so a name too long for the field loses its closing
  // bracket. A quote inside the name keeps its backslash: a"b is shown as [a\]b].
  std::string shown = "\"" + detailEscaped(sqlUnescaped(userName)) + "\"";
  hold(field, shown);
  char* text = field.buffer();
  text[0] = '[';
  std::replace(text + 1, text + field.logicalLength(), '"', ']');
}

// Two digits of a number of 0 to 99 (beyond: clamped), the first a blank when `blank` and it
// is 0.
void twoDigits(int value, char* out, bool blank = false) {
  const int n = std::clamp(value, 0, 99);
  out[0] = blank && n < 10 ? ' ' : static_cast<char>('0' + n / 10);
  out[1] = static_cast<char>('0' + n % 10);
}

void timeOf(std::int64_t when, const CalendarOf& calendar, AccountingEntry& entry) {
  const CalendarTime time = calendar(when);
  char day[2];
  char clock[8] = {0, 0, ':', 0, 0, ':', 0, 0};
  twoDigits(time.day, day, true);
  twoDigits(time.hour, clock);
  twoDigits(time.minute, clock + 3);
  twoDigits(time.second, clock + 6);
  // Clamped before the subtraction, so the index stays within the twelve names whatever month the
  // calendar gives.
  hold(entry.month, kMonths[std::clamp(time.month, 1, 12) - 1]);
  hold(entry.day, std::string_view(day, 2));
  hold(entry.time, std::string_view(clock, 8));
}

}  // namespace

std::string detailEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Plain char may be signed; the range tests below need the value as 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += '\\';
      out += c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for the backslash, three octal digits and the closing NUL: byte 7 becomes \007.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else if (byte >= 0x80) {
      // A whole character is copied unchanged and stepped over at once; otherwise only this byte
      // is escaped, and the next one is tried afresh.
      if (const std::size_t length = utf8Length(text.substr(i)); length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

std::string sqlUnescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      // With the loop's own step this passes the whole escape, so decoded text is not decoded
      // again: "=3D41" gives "=41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The two early returns come before the entry or the output is touched. Later reasons in `lacks`
// go with a line that is still written, so a set `lacks` alone does not mean that nothing was
// billed.
SessionLine formatSessionLine(const SessionRow& row, SessionEvent event,
                              const TextField& terminalDesignation, const CalendarOf& calendar,
                              AccountingEntry& entry, char* out) {
  const bool start = event == SessionEvent::Start;
  SessionLine line;
  const std::optional<std::int64_t> when = start ? row.start : row.stop;
  if (row.userName.empty()) {
    line.lacks = start ? "no UserName, its start not billed" : "no UserName, its stop not billed";
    return line;
  }
  if (!when) {
    // A stop always has its time: only a session's start may lack one.
    line.lacks = "no AcctStartTime, its start not billed";
    return line;
  }
  timeOf(*when, calendar, entry);
  userOf(row.userName, entry.userName);
  hold(entry.status, start ? "Start" : "Stop");
  // A stop clears the address even when the row has one, so none is left over from an earlier use
  // of the entry.
  hold(entry.framedAddress, start ? row.address : std::string_view());
  // The port field is filled even when this is false. A missing port number hides a missing
  // address, as only one reason is reported.
  if (!portOf(row.nasPortId, entry.port)) {
    line.lacks = start ? "no port number in NASPortId, its start billed with port 00"
                       : "no port number in NASPortId, its stop billed with port 00";
  } else if (start && row.address.empty()) {
    line.lacks = "no FramedIPAddress, its start billed without an address";
  }
  line.length = formatBillingLine(entry, terminalDesignation, out);
  return line;
}

// The user name is escaped without decoding its =XX sequences first, so it shows as the row holds
// it, unlike in the billing line. A missing time gives an empty pair of quotes, and its line
// stays.
std::string sessionRecordText(const SessionRow& row, const CalendarOf& calendar) {
  auto time = [&calendar](const std::optional<std::int64_t>& when) -> std::string {
    if (!when) return "";
    const CalendarTime t = calendar(*when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
  };
  const struct {
    const char* name;
    std::string value;
  } columns[] = {
      {"RadAcctId", std::to_string(row.id)},
      {"AcctUniqueId", detailEscaped(row.uniqueId)},
      {"UserName", detailEscaped(row.userName)},
      {"NASIPAddress", detailEscaped(row.nasAddress)},
      {"NASPortId", detailEscaped(row.nasPortId)},
      {"AcctStartTime", time(row.start)},
      {"AcctStopTime", time(row.stop)},
      {"FramedIPAddress", detailEscaped(row.address)},
  };
  std::string text;
  for (const auto& column : columns) {
    text += "\t";
    text += column.name;
    text += " = \"";
    text += column.value;
    text += "\"\n";
  }
  return text;
}

}  // namespace dialmate
