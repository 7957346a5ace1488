/*
 * Checks, from tables of literal cases, how names, reply values and passwords are spelled in the
 * users file; no server is run. Each case puts its text into a 30-character field and hands that
 * field to the function under test. Names and passwords are built in a buffer that the test owns,
 * so the result is compared while that buffer still lives.
 */
#include "users/users_file_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/field_holding.h"

namespace dialmate {
namespace {

// A user name or password member holding the text.
TextField member(const std::string& text) { return testing_support::fieldHolding(30, text); }

TEST(UserNameItem, BareWhereTheServerReadsItBackElseQuotedOrNone) {
  struct Case {
    std::string name;
    NameForm form;
    // Includes the enclosing quotes. Trailing blanks stay in a Bare item but are dropped from a
    // Quoted one.
    std::string item;
  };
  // Thirty quotes become sixty characters, and the enclosing pair makes 62, which still fits the
  // 64 of QuotedText.
  std::string allQuotesItem = "\"";
  for (int i = 0; i < 30; ++i) allQuotesItem += "\\\"";
  allQuotesItem += "\"";
  const Case cases[] = {
      {"jsmith", NameForm::Bare, "jsmith"},
      // The server reads a trailing blank as the white space before the TAB.
      {"jsmith ", NameForm::Bare, "jsmith "},
      {"a=b:c;d'e", NameForm::Bare, "a=b:c;d'e"},
      {"a#b", NameForm::Bare, "a#b"},
      // Bare, a backslash is read as it stands.
      {"ab\\", NameForm::Bare, "ab\\"},
      {"\\x", NameForm::Bare, "\\x"},
      {"DEFAULTS", NameForm::Bare, "DEFAULTS"},
      {"John Smith", NameForm::Quoted, "\"John Smith\""},
      {"John Smith  ", NameForm::Quoted, "\"John Smith\""},
      {" jsmith", NameForm::Quoted, "\" jsmith\""},
      {"a,b", NameForm::Quoted, "\"a,b\""},
      {"a\"b", NameForm::Quoted, "\"a\\\"b\""},
      {"\"", NameForm::Quoted, "\"\\\"\""},
      {"#a", NameForm::Quoted, "\"#a\""},
      {"'a", NameForm::Quoted, "\"'a\""},
      {"`a", NameForm::Quoted, "\"`a\""},
      {"a'", NameForm::Bare, "a'"},
      {"a\rb", NameForm::Quoted, "\"a\rb\""},
      {"\fab", NameForm::Quoted, "\"\fab\""},
      // The longest quoted form: every character of a full member escaped.
      {std::string(30, '"'), NameForm::Quoted, allQuotesItem},
      {"DEFAULT", NameForm::Unwritable, ""},
      {"default ", NameForm::Unwritable, ""},
      {"DeFaUlT", NameForm::Unwritable, ""},
      {"$INCLUDE", NameForm::Unwritable, ""},
      {"$include", NameForm::Unwritable, ""},
      {"  ", NameForm::Unwritable, ""},
      // Inside the name's quotes the server keeps backslashes as they stand.
      {"a\\ b", NameForm::Unwritable, ""},
  };
  for (const Case& c : cases) {
    TextField name = member(c.name);
    EXPECT_EQ(userNameForm(name), c.form) << "[" << c.name << "]";
    // A Quoted item is a view into room, a Bare one a view into name, so both must outlive the
    // comparison.
    QuotedText room;
    EXPECT_EQ(userNameItem(name, room), c.item) << "[" << c.name << "]";
  }
}

// Single and back quotes count only in front: "a'b`c#" passes, "'600'" does not. putBareValue
// works out the same verdict in its own loop, so a change of rule belongs in both.
TEST(StandsBare, OnlyAValueThatTheServerReadsBackAsOneValue) {
  struct Case {
    std::string value;
    bool bare;
  };
  const Case cases[] = {
      {"192.168.10.21", true}, {"3600", true},     {"600 ", true},   {"a'b`c#", true},
      {"x\\y", true},        {"\xA0", true},
      {"600,Service-Type=Login", false},
      {"\"600", false},       {"6\"00", false},    {"'600'", false},  {"`cmd`", false},
      {"600\rX=1", false},    {"600\vX=1", false}, {"600\fX=1", false}, {"6\x01", false},
      {"6\x7F", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standsBare(member(c.value)), c.bare) << "[" << c.value << "]";
  }
}

// Unlike a quoted name, a password keeps its trailing blanks and may hold backslashes, each
// doubled. For ab"c, putEscapedText copies "ab" as it is and starts escaping at the quote.
TEST(PasswordText, DoubleQuotesAndBackslashesEscaped) {
  struct Case {
    std::string password;
    std::string text;
  };
  const Case cases[] = {
      {"secret", "secret"},
      {"ab\"c", "ab\\\"c"},
      {"x\\", "x\\\\"},
      {"x\",Auth-Type:=Accept,Class:=\"", "x\\\",Auth-Type:=Accept,Class:=\\\""},
      {"a b ", "a b "},
      {std::string(30, '\\'), std::string(60, '\\')},
  };
  for (const Case& c : cases) {
    TextField password = member(c.password);
    QuotedText room;
    EXPECT_EQ(passwordText(password, room), c.text) << "[" << c.password << "]";
  }
}

}  // namespace
}  // namespace dialmate
