#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

// Blanks, the host's other white space and the control characters all end a bare word or
// are not safe inside one.
bool isBlankOrControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

}  // namespace

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view upperCase) {
  if (text.size() != upperCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperCase[i]) return false;
  }
  return true;
}

NameForm userNameForm(const TextField& userName) {
  std::string_view name = withoutTrailingBlanks(userName.activePart());
  if (name.empty()) return NameForm::Unwritable;
  if (equalsIgnoringCase(name, "DEFAULT") || equalsIgnoringCase(name, "$INCLUDE")) {
    return NameForm::Unwritable;
  }
  // A leading "#" makes the line a comment; a leading single quote or back quote opens a
  // string that runs on into the password.
  bool quoted = name.front() == '#' || name.front() == '\'' || name.front() == '`';
  bool backslash = false;
  for (char c : name) {
    if (isBlankOrControl(c) || c == '"' || c == ',') quoted = true;
    if (c == '\\') backslash = true;
  }
  if (!quoted) return NameForm::Bare;
  return backslash ? NameForm::Unwritable : NameForm::Quoted;
}

bool standsBare(const TextField& value) {
  std::string_view text = value.activePart();
  if (!text.empty() && (text.front() == '\'' || text.front() == '`')) return false;
  for (char c : text) {
    if ((isBlankOrControl(c) && c != ' ') || c == '"' || c == ',') return false;
  }
  return true;
}

std::string_view userNameItem(const TextField& userName, QuotedText& room) {
  switch (userNameForm(userName)) {
    case NameForm::Bare:
      return userName.activePart();
    case NameForm::Unwritable:
      return {};
    case NameForm::Quoted:
      break;
  }
  std::size_t length = 0;
  room[length++] = '"';
  for (char c : withoutTrailingBlanks(userName.activePart())) {
    if (c == '"') room[length++] = '\\';
    room[length++] = c;
  }
  room[length++] = '"';
  return {room.data(), length};
}

std::string_view escapedText(const TextField& value, char quote, QuotedText& room) {
  std::size_t length = 0;
  for (char c : value.activePart()) {
    if (c == quote || c == '\\') room[length++] = '\\';
    room[length++] = c;
  }
  return {room.data(), length};
}

}  // namespace dialmate
