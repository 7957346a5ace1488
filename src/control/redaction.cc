#include "control/redaction.h"

#include <algorithm>
#include <optional>

#include "platform/ascii_case.h"

namespace dialmate {
namespace {

constexpr std::string_view kHidden = "***";

// The words after which a value is a secret, wherever they stand in a longer word.
constexpr std::string_view kSecretWords[] = {"password", "secret"};

// libpq's messages that end with a quoted token of a connection string it could not read.
// A token of the keyword messages is kept when it is a keyword; one of the percent-encoding
// messages is a value, and always hidden.
struct QuotingMessage {
  std::string_view start;
  bool keywordToken;
};
constexpr QuotingMessage kQuotingMessages[] = {
    {"missing \"=\" after \"", true},
    {"invalid connection option \"", true},
    {"missing key/value separator \"=\" in URI query parameter: \"", true},
    {"extra key/value separator \"=\" in URI query parameter: \"", true},
    {"invalid URI query parameter: \"", true},
    {"invalid percent-encoded token: \"", false},
    {"forbidden value %00 in percent-encoded value: \"", false},
};

// libpq's connection keywords, those of later versions too: a mistyped setting shows as it is
// when it is one of them.
constexpr std::string_view kKeywords[] = {
    "service", "user", "password", "passfile", "channel_binding", "connect_timeout", "dbname",
    "host", "hostaddr", "port", "client_encoding", "options", "application_name",
    "fallback_application_name", "keepalives", "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "sslmode", "sslnegotiation", "sslcompression",
    "sslcert", "sslkey", "sslkeylogfile", "sslpassword", "sslcertmode", "sslrootcert", "sslcrl",
    "sslcrldir", "sslsni", "requirepeer", "require_auth", "ssl_min_protocol_version",
    "ssl_max_protocol_version", "min_protocol_version", "max_protocol_version", "gssencmode",
    "krbsrvname", "gsslib", "gssdelegation", "replication", "target_session_attrs",
    "load_balance_hosts"};

constexpr std::string_view kUriSchemes[] = {"postgresql://", "postgres://"};

// Of the text from `at`: [at, kept) stays, [kept, end) is hidden.
struct Secret {
  std::size_t kept;
  std::size_t end;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equalIgnoringCase(text.substr(0, start.size()), start);
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// Whether the token that the word at `wordStart` belongs to was opened by a double quote, as
// the tokens that libpq quotes are: its closing quote is then no part of a value.
bool inQuotedToken(std::string_view text, std::size_t wordStart) {
  std::size_t start = wordStart;
  while (start > 0 && !isBlank(text[start - 1])) --start;
  return start < wordStart && text[start] == '"';
}

// The end of a value that starts at `from`: a quoted one at its closing quote (a backslash
// escapes the character after it, as in a connection string; unclosed, at the text's end),
// any other at the next blank, in a URI's query at the next parameter, and in a quoted token
// before the token's closing quote.
std::size_t valueEnd(std::string_view text, std::size_t from, bool quotedToken, bool uriQuery) {
  const char first = text[from];
  if (first == '\'' || (first == '"' && !quotedToken)) {
    std::size_t at = from + 1;
    while (at < text.size() && text[at] != first) at += text[at] == '\\' ? 2 : 1;
    return std::min(at + 1, text.size());
  }
  std::size_t end = from;
  while (end < text.size() && !isBlank(text[end]) &&
         !(uriQuery && (text[end] == '&' || text[end] == '#'))) {
    ++end;
  }
  if (quotedToken) {
    std::size_t quote = text.substr(from, end - from).rfind('"');
    if (quote != std::string_view::npos) end = from + quote;
  }
  return end;
}

// A token quoted by one of libpq's messages at `at`: it ends at the line's last quote, as the
// messages do.
std::optional<Secret> libpqToken(std::string_view text, std::size_t at) {
  for (const QuotingMessage& message : kQuotingMessages) {
    if (!text.substr(at).starts_with(message.start)) continue;
    const std::size_t from = at + message.start.size();
    const std::size_t lineEnd = std::min(text.find('\n', from), text.size());
    const std::size_t quote = text.substr(from, lineEnd - from).rfind('"');
    const std::size_t to = quote == std::string_view::npos ? lineEnd : from + quote;
    const std::string_view token = text.substr(from, to - from);
    std::size_t kept = 0;
    if (message.keywordToken) {
      if (std::find(std::begin(kKeywords), std::end(kKeywords), token) != std::end(kKeywords)) {
        kept = token.size();
      } else if (startsWithIgnoringCase(token, "password")) {
        // "password:Sekr1tA", a mistyped separator: the word and the separator stay.
        kept = token.find_first_not_of("=:", 8);
        if (kept == std::string_view::npos) kept = token.size();
      }
    }
    return Secret{from + kept, to};
  }
  return std::nullopt;
}

// The password of a database URI whose scheme starts at `at`.
std::optional<Secret> uriPassword(std::string_view text, std::size_t at, TextExtent end) {
  for (std::string_view scheme : kUriSchemes) {
    if (!startsWithIgnoringCase(text.substr(at), scheme)) continue;
    const std::size_t from = at + scheme.size();
    std::size_t stop = from;
    while (stop < text.size() && !isBlank(text[stop]) && text[stop] != '"') ++stop;
    const std::string_view uri = text.substr(from, stop - from);
    const std::size_t colon = uri.find(':');
    // The last "@": a password with one that is not encoded hides more, never less.
    const std::size_t atSign = uri.rfind('@');
    if (colon == std::string_view::npos) return std::nullopt;
    if (atSign != std::string_view::npos && colon < atSign) {
      return Secret{from + colon + 1, from + atSign};
    }
    if (atSign == std::string_view::npos && end == TextExtent::MayBeCut && stop == text.size()) {
      return Secret{from + colon + 1, stop};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The value after a secret word at `at`.
std::optional<Secret> secretValue(std::string_view text, std::size_t at) {
  for (std::string_view word : kSecretWords) {
    if (!startsWithIgnoringCase(text.substr(at), word)) continue;
    const std::size_t separator = skipBlanks(text, at + word.size());
    if (separator == text.size() || (text[separator] != '=' && text[separator] != ':')) {
      return std::nullopt;
    }
    const std::size_t value = skipBlanks(text, separator + 1);
    if (value == text.size()) return std::nullopt;
    std::size_t wordStart = at;
    while (wordStart > 0 && isWordCharacter(text[wordStart - 1])) --wordStart;
    const bool uriQuery = wordStart > 0 && (text[wordStart - 1] == '?' || text[wordStart - 1] == '&');
    return Secret{value, valueEnd(text, value, inQuotedToken(text, wordStart), uriQuery)};
  }
  return std::nullopt;
}

}  // namespace

std::string redactedText(std::string_view text, TextExtent end) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<Secret> secret = libpqToken(text, at);
    if (!secret) secret = uriPassword(text, at, end);
    if (!secret) secret = secretValue(text, at);
    if (!secret) {
      shown += text[at++];
      continue;
    }
    shown.append(text.substr(at, secret->kept - at));
    if (secret->end > secret->kept) shown.append(kHidden);
    at = secret->end;  // past `at`: every secret keeps something before it
  }
  return shown;
}

bool holdsSecret(std::string_view text) { return redactedText(text) != text; }

}  // namespace dialmate
