/*
 * Checks which values addressValue and numberValue accept, how a password is escaped between
 * single quotes, and which lines composeFreeRadiusEntry makes of a whole record. The cases are
 * tables of inputs with the expected text, where an empty text or an empty list of lines stands
 * for a refusal. For whole records, freeRadiusLinesOf splits the composed bytes into lines, so
 * that a failure shows the entry line by line.
 */
#include "users/freeradius_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/field_holding.h"
#include "tests/support/users_entry.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;
using testing_support::userEntryHolding;

// Runs the escaping alone, with the single quote as the quote character, so a double quote and
// %{User-Name} must come through unchanged.
TEST(LiteralPasswordText, SingleQuotesAndBackslashesEscapedAndNothingElse) {
  struct Case {
    std::string password;
    std::string text;
  };
  // The longest text: every character of a full member escaped.
  std::string allQuotesText;
  // Each of the 30 quotes becomes two characters, so the text has 60.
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
    EXPECT_EQ(testing_support::escapedText(c.password, '\''), c.text) << "[" << c.password << "]";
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
    // Kept in a variable because both functions return views into the field, which must live until
    // they are compared.
    TextField field = fieldHolding(15, c.value);
    EXPECT_EQ(addressValue(field), c.address) << "[" << c.value << "]";
    EXPECT_EQ(numberValue(field), c.number) << "[" << c.value << "]";
  }
}

// The lines of the FreeRADIUS form, or none when the entry was refused.
std::vector<std::string> freeRadiusLinesOf(UserEntry& entry, const TextField& netmask) {
  // The composed length bounds the view into room; a refused entry has length 0 and so gives no
  // lines. The entry is taken by non-const reference because composing upper-cases the word
  // dynamic in it.
  EntryBytes room;
  FreeRadiusValues values;
  return testing_support::entryLines(
      std::string_view(room.data(), composeFreeRadiusEntry(entry, netmask, room, values)));
}

TEST(ComposeFreeRadiusEntry, TheLayoutTheDynamicRuleAndTheRefusedValues) {
  // The first line is the check item and takes no comma; of the reply items, only the last goes
  // without.
  const std::vector<std::string> fixed = {
      "jsmith\tCleartext-Password := 'secret'", "\tService-Type = Framed-User,",
      "\tFramed-IP-Address = 192.168.10.21,",   "\tFramed-IP-Netmask = 255.255.255.0,",
      "\tSession-Timeout = 3600,",              "\tIdle-Timeout = 600"};
  // The same entry without its address and netmask lines.
  const std::vector<std::string> dynamic = {
      "jsmith\tCleartext-Password := 'secret'", "\tService-Type = Framed-User,",
      "\tSession-Timeout = 3600,", "\tIdle-Timeout = 600"};
  const std::vector<std::string> refused;
  struct Case {
    const char* name;
    std::string address;
    std::string netmask;
    std::string sessionTimeout;
    std::string idleTimeout;
    std::vector<std::string> lines;
  };
  // The netmask counts for a fixed address only: an empty one passes with DYNAMIC and refuses
  // 192.168.10.21. "dyn" is accepted as a leading part of the word, but "dynamite" is not, so it
  // is tried as an address and refused. "255.255.255.O" ends in a letter, not a zero.
  const Case cases[] = {
      {"fixed address", "192.168.10.21", "255.255.255.0", "3600", "600", fixed},
      {"trailing blanks left out", "192.168.10.21 ", "255.255.255.0  ", "3600 ", "600 ", fixed},
      {"dynamic", "dynamic", "255.255.255.0", "3600", "600", dynamic},
      {"dynamic, leading part", "dyn", "255.255.255.0", "3600", "600", dynamic},
      {"dynamic needs no netmask", "DYNAMIC", "", "3600", "600", dynamic},
      {"dynamic with a bad netmask", "DYNAMIC", "255.255.255", "3600", "600", dynamic},
      {"not dynamic, not an address", "dynamite", "255.255.255.0", "3600", "600", refused},
      {"a name for an address", "dialin.pool", "255.255.255.0", "3600", "600", refused},
      {"an octal part", "192.168.010.21", "255.255.255.0", "3600", "600", refused},
      {"null netmask", "192.168.10.21", "", "3600", "600", refused},
      {"bad netmask", "192.168.10.21", "255.255.255.O", "3600", "600", refused},
      {"session time-out not a number", "192.168.10.21", "255.255.255.0", "1h", "600", refused},
      {"idle time-out too big", "DYNAMIC", "255.255.255.0", "3600", "4294967296", refused},
      {"idle time-out negative", "DYNAMIC", "255.255.255.0", "3600", "-1", refused},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since composing may change the entry; the two time-outs are then
    // set from the case.
    UserEntry entry = userEntryHolding("jsmith", "secret", c.address);
    entry.sessionTimeout = fieldHolding(15, c.sessionTimeout);
    entry.idleTimeout = fieldHolding(15, c.idleTimeout);
    EXPECT_EQ(freeRadiusLinesOf(entry, fieldHolding(15, c.netmask)), c.lines) << c.name;
  }
}

TEST(ComposeFreeRadiusEntry, NamesAsInTheOriginalFormPasswordsInSingleQuotes) {
  struct Case {
    std::string userName;
    std::string password;
    std::string firstLine;
  };
  // A blank at the end leaves the name bare and stays in the line, while one inside it puts the
  // name in double quotes. In the password a single quote or backslash gets a backslash, so the
  // text after x' cannot end the string and add an item.
  const Case cases[] = {
      {"jsmith ", "secret", "jsmith \tCleartext-Password := 'secret'"},
      {"John Smith", "secret", "\"John Smith\"\tCleartext-Password := 'secret'"},
      {"a\"b", "%{User-Name}", "\"a\\\"b\"\tCleartext-Password := '%{User-Name}'"},
      {"jsmith", "x',Auth-Type:='Accept", "jsmith\tCleartext-Password := 'x\\',Auth-Type:=\\'Accept'"},
      {"jsmith", "ab\\", "jsmith\tCleartext-Password := 'ab\\\\'"},
  };
  for (const Case& c : cases) {
    // DYNAMIC leaves out the address and netmask, hence the four lines expected below.
    UserEntry entry = userEntryHolding(c.userName, c.password, "DYNAMIC");
    std::vector<std::string> lines = freeRadiusLinesOf(entry, fieldHolding(15, "255.255.255.0"));
    // Stops the test here if the entry was refused, as lines[0] would not exist.
    ASSERT_EQ(lines.size(), 4u) << c.userName;
    EXPECT_EQ(lines[0], c.firstLine);
  }
}

}  // namespace
}  // namespace dialmate
