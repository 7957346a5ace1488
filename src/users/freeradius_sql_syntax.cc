/*
 * Builds the forms of a user name and of a password for the SQL tables, appending to the caller's
 * string without clearing it. A name is read from left to right: a well-formed UTF-8 character of
 * several bytes is copied whole, and every other byte is escaped twice, the second step also
 * rewriting the backslashes that the first one put in. A password is escaped once, byte by byte,
 * with no look at UTF-8.
 */
#include "users/freeradius_sql_syntax.h"

namespace dialmate {
namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The width is fixed at three digits, 0x01 giving \001 and 0xE9 giving \351, so a digit that
// follows in the text cannot be read as part of the escape.
void appendOctal(unsigned char c, std::string& out) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

bool isSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '@' || c == '.' || c == '-' || c == '_' || c == ':' || c == '/' || c == ' ';
}

// The second step of the module's look-up: a byte outside safe_characters as "=XX".
void appendSafely(std::string_view printed, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : printed) {
    if (isSafe(c)) {
      out += c;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    out += '=';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
}

}  // namespace

std::size_t multiByteCharacter(std::string_view text) {
  if (text.size() < 2) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  // The second byte's range for each lead byte, as RFC 3629 has it: no overlong forms, no
  // surrogates, nothing above U+10FFFF.
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first to keep the loop below inside text; a character cut off at the end
  // gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

void appendSqlUserName(std::string_view name, std::string& out) {
  std::string printed;
  for (std::size_t i = 0; i < name.size();) {
    if (std::size_t length = multiByteCharacter(name.substr(i)); length != 0) {
      out.append(name.substr(i, length));
      i += length;
      continue;
    }
    // Only one byte is taken after a failed match, so the next one is tried afresh: in "\xe9t" the
    // first byte is escaped and the "t" stays.
    unsigned char c = static_cast<unsigned char>(name[i++]);
    printed.clear();
    switch (c) {
      case '\\': printed = "\\\\"; break;
      case '"': printed = "\\\""; break;
      case '\r': printed = "\\r"; break;
      case '\n': printed = "\\n"; break;
      case '\t': printed = "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          appendOctal(c, printed);
        } else {
          printed += static_cast<char>(c);
        }
    }
    // A TAB arrives here as \t and leaves as "=5Ct".
    appendSafely(printed, out);
  }
}

void appendSqlPasswordValue(std::string_view password, std::string& out) {
  for (std::size_t i = 0; i < password.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(password[i]);
    // One escape at the front is enough: 'q' becomes \047q', which no longer begins with a quote,
    // so its last one can stay.
    bool leadingQuote = i == 0 && (c == '\'' || c == '"' || c == '`');
    if (c < 0x20 || c >= 0x7F || leadingQuote) {
      appendOctal(c, out);
    } else {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
}

}  // namespace dialmate
