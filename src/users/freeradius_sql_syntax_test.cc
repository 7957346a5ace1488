#include "users/freeradius_sql_syntax.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dialmate {
namespace {

// What the packaged sql module puts into its query for a User-Name, as its debug output shows
// it, byte by byte.
TEST(SqlUserName, AsThePackagedModuleLooksItUp) {
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {"jsmith", "jsmith"},
      {"John Smith@example.net", "John Smith@example.net"},
      {"a.b-c_d:e/f", "a.b-c_d:e/f"},
      {"o'brien", "o=27brien"},
      {"a=b", "a=3Db"},
      {"x,Auth-Type:=Accept", "x=2CAuth-Type:=3DAccept"},
      {"a\"b", "a=5C=22b"},
      {"back\\slash", "back=5C=5Cslash"},
      {"tab\tcr\rlf\n", "tab=5Ctcr=5Crlf=5Cn"},
      {"ctl\x01\x1f\x7f", "ctl=5C001=5C037=5C177"},
      {"%{User-Name}", "=25=7BUser-Name=7D"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Bytes that are no part of a well-formed character: octal, then each byte escaped.
      {"\xe9t\xc3", "=5C351t=5C303"},
      {"\xc0\xaf", "=5C300=5C257"},             // an overlong form
      {"\xed\xa0\x80", "=5C355=5C240=5C200"},   // a surrogate
      {"\xf4\x90\x80\x80", "=5C364=5C220=5C200=5C200"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::string stored;
    appendSqlUserName(c.name, stored);
    EXPECT_EQ(stored, c.stored) << c.name;
  }
}

// No two names are looked up as the same row.
TEST(SqlUserName, TwoNamesNeverShareAForm) {
  std::set<std::string> forms;
  std::size_t names = 0;
  for (int first = 1; first < 256; ++first) {
    for (const char* second : {"", "=", "5C", "\\", "\x80"}) {
      std::string name = std::string(1, static_cast<char>(first)) + second;
      std::string stored;
      appendSqlUserName(name, stored);
      forms.insert(stored);
      ++names;
    }
  }
  EXPECT_EQ(forms.size(), names);
}

// The module reads a value through the escapes of a double-quoted string once, and takes the
// quotes off one that begins and ends with the same quote character.
TEST(SqlPasswordValue, ReadBackByTheModuleAsThePassword) {
  struct Case {
    std::string password;
    std::string value;
  } cases[] = {
      {"secret", "secret"},
      {"%{User-Name}", "%{User-Name}"},
      {"a\\nb", "a\\\\nb"},
      {"\\101\\", "\\\\101\\\\"},
      {"'q'", "\\047q'"},
      {"\"dq\"", "\\042dq\""},
      {"`date`", "\\140date`"},
      {"'", "\\047"},
      {"x'y\"z`", "x'y\"z`"},
      {"x',Auth-Type:=Accept", "x',Auth-Type:=Accept"},
      {"\xe9\x01x\x7f", "\\351\\001x\\177"},
      {"caf\xc3\xa9", "caf\\303\\251"},
  };
  for (const Case& c : cases) {
    std::string value;
    appendSqlPasswordValue(c.password, value);
    EXPECT_EQ(value, c.value) << c.password;
  }
}

}  // namespace
}  // namespace dialmate
