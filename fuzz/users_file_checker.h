// A reader of the RADIUS users file as the server reads it, small and strict, for the fuzz
// targets: it takes the file apart into entries, each line into its items, and says whether
// every value read back is one value, the one that was meant.
//
// The server's rules for a token: a bare word ends at white space or a comma (a comma starts
// another item); a double quote opens a string that ends at the next double quote not
// preceded by a backslash; a leading single quote or back quote opens a string too. A line
// ends at CR LF; a CR or LF anywhere else breaks the line, and with it the entry.
#ifndef DIALMATE_FUZZ_USERS_FILE_CHECKER_H_
#define DIALMATE_FUZZ_USERS_FILE_CHECKER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialmate::fuzz {

// White space as the server's tokenizer knows it.
inline bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Reads one token at the start of text: the value it stands for, and text moved past it.
// Nothing when the token is no single value (an unclosed string, a bare word with a quote in
// it, a line break inside).
inline std::optional<std::string> readToken(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  std::string value;
  if (text.front() == '"') {
    std::size_t at = 1;
    while (true) {
      if (at >= text.size()) return std::nullopt;  // unclosed
      char c = text[at];
      if (c == '\r' || c == '\n') return std::nullopt;
      if (c == '"') break;
      if (c == '\\') {
        if (at + 1 >= text.size()) return std::nullopt;
        c = text[++at];
        if (c == '\r' || c == '\n') return std::nullopt;
      }
      value += c;
      ++at;
    }
    text.remove_prefix(at + 1);
    return value;
  }
  if (text.front() == '\'' || text.front() == '`') return std::nullopt;
  std::size_t at = 0;
  while (at < text.size() && !isWhite(text[at]) && text[at] != ',') {
    if (text[at] == '"') return std::nullopt;
    value += text[at++];
  }
  if (at == 0) return std::nullopt;
  text.remove_prefix(at);
  return value;
}

inline void skipWhite(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A reply line: TAB, the attribute, " = ", one value and nothing after it but blanks. The
// value read back, or nothing when the line is not that. An empty value reads back empty.
inline std::optional<std::string> readReplyLine(std::string_view line, std::string_view attribute) {
  std::string start = "\t" + std::string(attribute) + " = ";
  if (line.substr(0, start.size()) != start) return std::nullopt;
  line.remove_prefix(start.size());
  skipWhite(line);
  if (line.empty()) return std::string();
  std::optional<std::string> value = readToken(line);
  if (!value) return std::nullopt;
  skipWhite(line);
  if (!line.empty()) return std::nullopt;  // a comma, or more after the value
  return value;
}

struct CheckedEntry {
  std::string userName;  // as read back
  std::string password;
  std::vector<std::string> replies;  // the values of the reply lines, in order
};

// The start of a first line: the name, white space and the check item's text up to its
// password, which stays in line. False when the line does not start so.
inline bool readNameAndCheck(std::string_view& line, std::string_view check,
                             CheckedEntry& entry) {
  if (line.empty() || line.front() == '#' || line.front() == '\t') return false;
  std::optional<std::string> name = readToken(line);
  if (!name) return false;
  entry.userName = *name;
  if (line.empty() || (line.front() != ' ' && line.front() != '\t')) return false;
  skipWhite(line);
  if (line.substr(0, check.size()) != check) return false;
  line.remove_prefix(check.size());
  return true;
}

// The first line: the name, white space, `Password = "`, the password, `"`.
inline std::optional<CheckedEntry> readFirstLine(std::string_view line) {
  CheckedEntry entry;
  if (!readNameAndCheck(line, "Password = ", entry)) return std::nullopt;
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::optional<std::string> password = readToken(line);
  if (!password) return std::nullopt;
  if (!line.empty()) return std::nullopt;
  entry.password = *password;
  return entry;
}

// The first line of the FreeRADIUS form: the name, white space, `Cleartext-Password := '`, the
// password with each single quote and backslash escaped, `'`.
inline std::optional<CheckedEntry> readFreeRadiusFirstLine(std::string_view line) {
  CheckedEntry entry;
  if (!readNameAndCheck(line, "Cleartext-Password := '", entry)) return std::nullopt;
  std::size_t at = 0;
  while (true) {
    if (at >= line.size()) return std::nullopt;  // unclosed
    char c = line[at];
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\'') break;
    if (c == '\\') {
      // Only the two escapes that stand for themselves: any other would read as another
      // character.
      if (at + 1 >= line.size() || (line[at + 1] != '\'' && line[at + 1] != '\\')) {
        return std::nullopt;
      }
      c = line[++at];
    }
    entry.password += c;
    ++at;
  }
  if (at + 1 != line.size()) return std::nullopt;
  return entry;
}

// A reply line of the FreeRADIUS form: TAB, the attribute, " = ", one bare value, and a comma
// right after it exactly when another reply item follows.
inline std::optional<std::string> readFreeRadiusReplyLine(std::string_view line,
                                                          std::string_view attribute,
                                                          bool last) {
  std::string start = "\t" + std::string(attribute) + " = ";
  if (line.substr(0, start.size()) != start) return std::nullopt;
  line.remove_prefix(start.size());
  if (!last) {
    if (line.empty() || line.back() != ',') return std::nullopt;
    line.remove_suffix(1);
  }
  std::optional<std::string> value = readToken(line);
  if (!value || !line.empty()) return std::nullopt;
  return value;
}

// What FreeRADIUS reads as itself: an IPv4 address in dotted decimal form (four parts of 0 to
// 255, no leading 0), and a decimal number of 32 bits.
inline bool isDottedAddress(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}
inline bool isNumber32(std::string_view text) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

// The file's lines without their CR LF; nothing when a line lacks its CR LF or holds a LF of
// its own, or a CR of its own unless loneCr allows it.
inline std::optional<std::vector<std::string_view>> splitLines(std::string_view file,
                                                               bool loneCr) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    std::size_t end = file.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = file.substr(0, end);
    if (line.find('\n') != std::string_view::npos) return std::nullopt;
    if (!loneCr && line.find('\r') != std::string_view::npos) return std::nullopt;
    lines.push_back(line);
    file.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace dialmate::fuzz

#endif  // DIALMATE_FUZZ_USERS_FILE_CHECKER_H_
