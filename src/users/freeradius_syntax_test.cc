/*
 * Runs tables of texts through the functions that prepare values for the users file and compares
 * each result with the expected one. Every text is first put into a TextField of a fixed capacity,
 * since the functions take fields and not strings. The typed values go through both the address
 * and the number check, and no row is accepted by both. Failure messages put the text in brackets
 * so that blanks at its ends can be seen.
 */
#include "users/freeradius_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/field_holding.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;

TEST(LiteralPasswordText, SingleQuotesAndBackslashesEscapedAndNothingElse) {
  struct Case {
    std::string password;
    std::string text;
  };
  // The longest text: every character of a full member escaped.
  std::string allQuotesText;
  // Each quote becomes two characters, so 30 of them give a text of 60.
  for (int i = 0; i < 30; ++i) allQuotesText += "\\'";
  const Case cases[] = {
      {"secret", "secret"},
      {"it's", "it\\'s"},
      {"x\\", "x\\\\"},
      // Escapes of the server's own stay literal once their backslash is doubled.
      {"a\\n\\101", "a\\\\n\\\\101"},
      {"%{User-Name}\"", "%{User-Name}\""},
      {"x',Auth-Type:='Accept", "x\\',Auth-Type:=\\'Accept"},
      {"a b ", "a b "},
      {std::string(30, '\''), allQuotesText},
  };
  for (const Case& c : cases) {
    TextField password = fieldHolding(30, c.password);
    // The result is a view and room is handed over for its text, so room has to outlive the
    // comparison.
    QuotedText room;
    EXPECT_EQ(literalPasswordText(password, room), c.text) << "[" << c.password << "]";
  }
}

TEST(TypedValues, OnlyWhatTheServerReadsBackAsTheSameValue) {
  struct Case {
    std::string value;
    std::string address;  // empty: refused
    std::string number;   // empty: refused
  };
  const Case cases[] = {
      {"192.168.10.21", "192.168.10.21", ""},
      {"0.0.0.0", "0.0.0.0", ""},
      {"255.255.255.255", "255.255.255.255", ""},
      {"10.1.1.1 ", "10.1.1.1", ""},
      {"255.255.255.0  ", "255.255.255.0", ""},
      {"010.1.1.1", "", ""},  // an octal part to the server
      {"1.2.3", "", ""},
      {"1.2.3.4.5", "", ""},
      {"1.2.3.", "", ""},
      {".1.2.3", "", ""},
      {"1..2.3", "", ""},
      {"1.2.3.256", "", ""},
      {"1.2.3.1000", "", ""},
      {"0x0a.1.1.1", "", ""},
      {" 10.1.1.1", "", ""},
      {"10.1.1.1/32", "", ""},
      {"DIAlIN.pool", "", ""},
      {"localhost", "", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"3600", "", "3600"},
      {"0", "", "0"},
      {"0600", "", "0600"},
      {"600 ", "", "600"},
      {"4294967295", "", "4294967295"},
      {"000004294967295", "", "000004294967295"},
      {"4294967296", "", ""},  // cut to 0 by the server
      {"999999999999999", "", ""},
      {"-1", "", ""},
      {"+5", "", ""},
      {"0x10", "", ""},
      {"1e3", "", ""},
      {"6 0", "", ""},
  };
  for (const Case& c : cases) {
    TextField field = fieldHolding(15, c.value);
    EXPECT_EQ(addressValue(field), c.address) << "[" << c.value << "]";
    EXPECT_EQ(numberValue(field), c.number) << "[" << c.value << "]";
  }
}

}  // namespace
}  // namespace dialmate
