#include "users/users_file_syntax.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/ascii_case.h"
#include "users/byte_words.h"
#include "users/short_copy.h"

namespace dialmate {
namespace {

// What a byte is to the syntax of the users file, one bit each.
enum : std::uint8_t {
  // Blanks, the host's other white space and the control characters: each ends a bare word or
  // is not safe inside one. A name with one is quoted.
  kBlankOrControl = 1,
  // Ends a bare value, or lets another item follow it: white space other than a blank, control
  // characters, a double quote (it opens a string) and a comma (it starts another item). A
  // name with a double quote or a comma is quoted.
  kEndsValue = 2,
  kBackslash = 4,
};

// What REPLACE with the table "dDyYnNaAmMiIcC" makes of each byte.
constexpr std::array<char, 256> kDynamicLetters = [] {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
  for (char c : std::string_view("dynamic")) table[static_cast<unsigned char>(c)] = char(c - 'a' + 'A');
  return table;
}();

constexpr std::array<std::uint8_t, 256> kSyntax = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c <= 0x20; ++c) table[c] = kBlankOrControl | kEndsValue;
  table[0x7F] = kBlankOrControl | kEndsValue;
  table[' '] = kBlankOrControl;
  table['"'] = kEndsValue;
  table[','] = kEndsValue;
  table['\\'] = kBackslash;
  return table;
}();

// The bits of every byte of the text, together.
std::uint8_t syntaxOf(std::string_view text) {
  std::uint8_t bits = 0;
  for (char c : text) bits |= kSyntax[static_cast<unsigned char>(c)];
  return bits;
}

}  // namespace

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

NameForm userNameForm(const TextField& userName) {
  std::string_view name = withoutTrailingBlanks(userName.activePart());
  if (name.empty()) return NameForm::Unwritable;
  if (equalIgnoringCase(name, "DEFAULT") || equalIgnoringCase(name, "$INCLUDE")) {
    return NameForm::Unwritable;
  }
  // A leading "#" makes the line a comment; a leading single quote or back quote opens a
  // string that runs on into the password.
  std::uint8_t bits = syntaxOf(name);
  bool quoted = name.front() == '#' || name.front() == '\'' || name.front() == '`' ||
                (bits & (kBlankOrControl | kEndsValue)) != 0;
  if (!quoted) return NameForm::Bare;
  return (bits & kBackslash) != 0 ? NameForm::Unwritable : NameForm::Quoted;
}

// A leading single quote or back quote opens a string.
bool opensString(std::string_view text) {
  return !text.empty() && (text.front() == '\'' || text.front() == '`');
}

char* putBareValue(const TextField& value, char* out, bool* bare) {
  std::string_view text = value.activePart();
  std::uint8_t bits = 0;
  for (char c : text) {
    bits |= kSyntax[static_cast<unsigned char>(c)];
    *out++ = c;
  }
  *bare = !opensString(text) && (bits & kEndsValue) == 0;
  return out;
}

char* putUserNameItem(const TextField& userName, NameForm form, char* out) {
  switch (form) {
    case NameForm::Bare: {
      std::string_view name = userName.activePart();
      copyShort(out, name.data(), name.size());
      return out + name.size();
    }
    case NameForm::Unwritable:
      return out;
    case NameForm::Quoted:
      break;
  }
  *out++ = '"';
  for (char c : withoutTrailingBlanks(userName.activePart())) {
    if (c == '"') *out++ = '\\';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

char* putEscapedText(std::string_view text, char quote, char* out) {
  // Most passwords hold neither: they are copied whole.
  if (!byte_words::anyWord(text, [quote](std::uint64_t word) {
        return byte_words::holds(word, quote) || byte_words::holds(word, '\\');
      })) {
    copyShort(out, text.data(), text.size());
    return out + text.size();
  }
  std::size_t plain = 0;
  while (plain < text.size() && text[plain] != quote && text[plain] != '\\') ++plain;
  copyShort(out, text.data(), plain);
  out += plain;
  for (char c : text.substr(plain)) {
    if (c == quote || c == '\\') *out++ = '\\';
    *out++ = c;
  }
  return out;
}

bool upperCaseDynamicAndMatch(TextField& address) {
  constexpr std::string_view kDynamic = "DYNAMIC";
  // REPLACE: its table is no null and has pairs.
  flags.eos = false;
  flags.equal = false;
  if (address.isNull()) {
    // MATCH with a null operand.
    flags.eos = true;
    flags.less = false;
    return false;
  }
  // An address of digits and dots has no letter to replace.
  if (byte_words::anyWord(address.activePart(), byte_words::fromLowerCase)) {
    char* text = address.buffer();
    for (std::size_t i = address.formPointer() - 1; i < address.logicalLength(); ++i) {
      text[i] = kDynamicLetters[static_cast<unsigned char>(text[i])];
    }
  }
  // MATCH compares over the shorter length: 'dyn' and 'DYNAMIC1' are dynamic, 'DYNAMO' is not.
  std::string_view value = address.activePart();
  std::size_t n = value.size() < kDynamic.size() ? value.size() : kDynamic.size();
  flags.less = kDynamic.size() > value.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto shown = static_cast<unsigned char>(value[i]);
    auto wanted = static_cast<unsigned char>(kDynamic[i]);
    if (shown != wanted) {
      flags.less = shown < wanted;
      return false;
    }
  }
  flags.equal = true;
  return true;
}

// The values are checked as they are written: a refused entry leaves bytes of no use in the
// room, nothing else.
std::size_t composeOriginalEntry(UserEntry& entry, NameForm nameForm,
                                 const TextField& defaultNetmask, EntryBytes& room) {
  bool dynamic = upperCaseDynamicAndMatch(entry.address);
  EntryWriter out(room);
  out.putName(entry.userName, nameForm);
  out.put("\tPassword = \"");
  out.putEscaped(entry.password, '"');
  out.put("\"\r\n\tUser-Service = Framed-User\r\n");
  bool bare = true;
  if (!dynamic) {
    out.put("\tFramed-Address = ");
    bare = out.putBare(entry.address);
    out.put("\r\n\tFramed-Netmask = ");
    out.put(defaultNetmask.activePart());
    out.put("\r\n");
  }
  out.put("\tSession-Timeout = ");
  bare = out.putBare(entry.sessionTimeout) && bare;
  out.put("\r\n\tIdle-Timeout = ");
  bare = out.putBare(entry.idleTimeout) && bare;
  out.put("\r\n");
  return bare ? out.length() : 0;
}

}  // namespace dialmate
