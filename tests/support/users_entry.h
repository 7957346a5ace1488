// A user's entry for the tests of the users file's two forms: the members holding given texts,
// the lines of the bytes that a form composed of them, and a text escaped as the forms write it.
#ifndef DIALMATE_TESTS_SUPPORT_USERS_ENTRY_H_
#define DIALMATE_TESTS_SUPPORT_USERS_ENTRY_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/field_holding.h"
#include "users/user_entry.h"
#include "users/users_file_syntax.h"

namespace dialmate::testing_support {

// The entry that the split leaves for the record "name password address 600 3600 X".
inline UserEntry userEntryHolding(const std::string& name, const std::string& password,
                                  const std::string& address) {
  UserEntry entry;
  entry.userName = fieldHolding(30, name);
  entry.password = fieldHolding(30, password);
  entry.address = fieldHolding(15, address);
  entry.idleTimeout = fieldHolding(15, "600");
  entry.sessionTimeout = fieldHolding(15, "3600");
  entry.sixthField = fieldHolding(15, "X");
  return entry;
}

// The lines of an entry's bytes, each without its CR LF; a line without one fails the test.
inline std::vector<std::string> entryLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find("\r\n");
    EXPECT_NE(end, std::string_view::npos) << "a line without its CR LF";
    if (end == std::string_view::npos) break;
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  return lines;
}

// The text as putEscapedText puts it between the quote characters.
inline std::string escapedText(std::string_view text, char quote) {
  std::string escaped(2 * text.size(), '\0');
  char* end = putEscapedText(text, quote, escaped.data());
  escaped.resize(static_cast<std::size_t>(end - escaped.data()));
  return escaped;
}

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_USERS_ENTRY_H_
