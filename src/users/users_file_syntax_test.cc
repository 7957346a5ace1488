/*
 * Checks the text that user names, bare reply values, passwords and whole entries get in the users
 * file, mostly through tables of inputs and expected bytes. Small helpers give the functions under
 * test an output buffer and turn the result into strings or lines that can be compared. The first
 * tests take one piece each; those after them compose original-form entries and compare their
 * lines. The last compares composed entries with a reference in both forms, varying the field
 * pointers and the condition flags. Composing changes the entry's address, so the tests of whole
 * entries build fresh fields for each case.
 */
#include "users/users_file_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reference/users_entry_reference.h"
#include "tests/support/field_holding.h"
#include "tests/support/users_entry.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;
using testing_support::userEntryHolding;

// The lines of the entry in the original form, each without its CR LF; none when the record
// gets no entry.
std::vector<std::string> linesOf(UserEntry& entry, const TextField& netmask) {
  // The view points into this local room, so the lines must be split into strings of their own
  // before the function returns. A refused entry has length 0 and so gives an empty view, whatever
  // bytes were left in the room.
  EntryBytes room;
  return testing_support::entryLines(
      std::string_view(room.data(), composeOriginalEntry(entry, netmask, room)));
}

// A user name or password member holding the text.
TextField member(const std::string& text) { return testing_support::fieldHolding(30, text); }

// The name's item as the entry has it.
std::string nameItem(const TextField& name) {
  // Room for the worst case: each character escaped, plus the two quotes. A full name of 30 double
  // quotes needs 2 * 30 + 2 = 62 bytes. The resize then cuts the string to what was written; an
  // Unwritable name writes nothing and leaves it empty.
  std::string item(2 * name.activePart().size() + 2, '\0');
  char* end = putUserNameItem(name, userNameForm(name), item.data());
  item.resize(static_cast<std::size_t>(end - item.data()));
  return item;
}

// Whether the value, written bare, is read back as that one value.
bool standsBare(const TextField& value) {
  // A bare value is copied byte for byte without escapes, even when it is refused, so the length
  // of the active part is enough.
  std::string written(value.activePart().size(), '\0');
  bool bare = false;
  putBareValue(value, written.data(), &bare);
  return bare;
}

TEST(UserNameItem, BareWhereTheServerReadsItBackElseQuotedOrNone) {
  struct Case {
    std::string name;
    NameForm form;
    std::string item;
  };
  // The expected item is an opening quote, 30 pairs of backslash and quote, and a closing quote:
  // 62 characters, which fills the buffer of nameItem exactly.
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
    EXPECT_EQ(nameItem(name), c.item) << "[" << c.name << "]";
  }
}

// A blank does not refuse a value, though other white space does. Single quotes and back quotes
// count only as the first character, so "a'b`c#" passes and "'600'" fails. The byte 0xA0 passes
// because the syntax table marks nothing above 0x7F.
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

// Unlike a quoted name, a password has its backslashes doubled and its trailing blanks kept.
// Thirty backslashes become sixty, the largest growth that putEscapedText can cause.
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
    EXPECT_EQ(testing_support::escapedText(c.password, '"'), c.text) << "[" << c.password << "]";
  }
}

const std::vector<std::string> kDynamicLines = {
    "jsmith\tPassword = \"secret\"", "\tUser-Service = Framed-User", "\tSession-Timeout = 3600",
    "\tIdle-Timeout = 600"};

// The address is the expected one after upper-casing, not the one put in. The default netmask has
// to agree with the field that the dynamic test passes to linesOf.
std::vector<std::string> fixedLines(const std::string& address,
                                    const std::string& netmask = "255.255.255.0") {
  return {"jsmith\tPassword = \"secret\"", "\tUser-Service = Framed-User",
          "\tFramed-Address = " + address,  "\tFramed-Netmask = " + netmask,
          "\tSession-Timeout = 3600",       "\tIdle-Timeout = 600"};
}

// The match runs over the shorter length: "dyn" compares three letters and is dynamic, and
// "DYNAMIC1" compares seven. "DYNAMO" differs at its sixth letter and stays a fixed address. Only
// the letters of "dynamic" are raised, even in a fixed address, so "dynamite" is written
// "DYNAMIte" and the l's of "dialin.pool" stay small.
TEST(ComposeUserEntry, TheDynamicTestAndTheLineLayout) {
  struct Case {
    std::string address;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"192.168.10.21", fixedLines("192.168.10.21")},
      {"DYNAMIC", kDynamicLines},
      {"dynamic", kDynamicLines},
      {"Dynamic", kDynamicLines},
      {"dYnAmIc", kDynamicLines},
      {"dyn", kDynamicLines},
      {"D", kDynamicLines},
      {"DYNAMIC1", kDynamicLines},
      {"dynamics", kDynamicLines},
      {"DYNAMO", fixedLines("DYNAMO")},
      {"dynamite", fixedLines("DYNAMIte")},
      {"dialin.pool", fixedLines("DIAlIN.pool")},
      {"10.1.1.1 ", fixedLines("10.1.1.1 ")},
      {" ", fixedLines(" ")},
  };
  TextField netmask = fieldHolding(15, "255.255.255.0");
  for (const Case& c : cases) {
    UserEntry entry = userEntryHolding("jsmith", "secret", c.address);
    EXPECT_EQ(linesOf(entry, netmask), c.lines) << "[" << c.address << "]";
  }
}

// The netmask is copied without the bare-value check, so an empty one still gives its line, with
// nothing after the equals sign, and trailing blanks are kept.
TEST(ComposeUserEntry, NetmaskNamesAndPasswordsAsWritten) {
  struct Case {
    const char* name;
    std::string userName;
    std::string password;
    std::string netmask;
    std::string firstLine;
    std::string netmaskLine;
  };
  const Case cases[] = {
      {"null netmask", "jsmith", "secret", "", "jsmith\tPassword = \"secret\"",
       "\tFramed-Netmask = "},
      {"netmask with trailing blanks", "jsmith", "secret", "255.0.0.0  ",
       "jsmith\tPassword = \"secret\"", "\tFramed-Netmask = 255.0.0.0  "},
      {"trailing blank of the name", "jsmith ", "secret", "255.0.0.0",
       "jsmith \tPassword = \"secret\"", "\tFramed-Netmask = 255.0.0.0"},
      {"blank in the name", "John Smith", "secret", "255.0.0.0",
       "\"John Smith\"\tPassword = \"secret\"", "\tFramed-Netmask = 255.0.0.0"},
      {"quote in the password", "jsmith", "ab\"c", "255.0.0.0",
       "jsmith\tPassword = \"ab\\\"c\"", "\tFramed-Netmask = 255.0.0.0"},
      {"password ending in a backslash", "jsmith", "ab\\", "255.0.0.0",
       "jsmith\tPassword = \"ab\\\\\"", "\tFramed-Netmask = 255.0.0.0"},
      {"password with items", "jsmith", "x\",Auth-Type:=Accept,Class:=\"", "255.0.0.0",
       "jsmith\tPassword = \"x\\\",Auth-Type:=Accept,Class:=\\\"\"",
       "\tFramed-Netmask = 255.0.0.0"},
  };
  for (const Case& c : cases) {
    // A fixed address is needed here, since a dynamic entry has no netmask line.
    UserEntry entry = userEntryHolding(c.userName, c.password, "10.0.0.1");
    TextField netmask = fieldHolding(15, c.netmask);
    std::vector<std::string> lines = linesOf(entry, netmask);
    // This must stop the test on a wrong count, because lines[0] and lines[3] are read next
    // without a bounds check.
    ASSERT_EQ(lines.size(), 6u) << c.name;
    EXPECT_EQ(lines[0], c.firstLine) << c.name;
    EXPECT_EQ(lines[3], c.netmaskLine) << c.name;
  }
}

// The entry made in one pass against the one made line by line (tests/reference/), in both
// forms, from members as the split leaves them and with other pointers (null members, a form
// pointer inside the value), and from any flags: the same bytes, members and flags.
TEST(ComposeEntry, OnePassEqualsLineByLineInBothForms) {
  struct Case {
    std::string userName, password, address, idleTimeout, sessionTimeout, netmask;
  };
  // The cases mix fixed and dynamic addresses, names of each form, refused values such as
  // "600,Class=x", members filled to capacity and empty ones. The time-outs 4294967295 and
  // 4294967296 lie on either side of the 32-bit unsigned limit.
  const Case cases[] = {
      {"jsmith", "secret", "192.168.10.21", "600", "3600", "255.255.255.0"},
      {"jsmith", "secret", "dYnAmIc", "600", "3600", "255.255.255.0"},
      {"jsmith", "secret", "dynamite", "600", "3600", ""},
      {"jsmith", "secret", "dialin.pool", "600", "3600", "255.0.0.0  "},
      {"John Smith  ", "a\"b\\c'd", "10.1.1.1 ", "600 ", "3600 ", "255.255.255.0 "},
      {"#x", "'", "192.168.010.21", "1h", "3600", "255.255.255.0"},
      {"a\"b", "%{User-Name}", "10.0.0.1", "4294967295", "4294967296", "255.255.255"},
      {"DEFAULT", "x", "D", "600,Class=x", "3600", "255.255.255.0"},
      {"'a", "\r\n", "`cmd`", "\"6", "6\x7f", "1.2.3.4"},
      {std::string(30, '"'), std::string(30, '\\'), std::string(15, 'd'), std::string(15, '9'),
       std::string(15, '0'), std::string(15, '2')},
      {"", "", "", "", "", ""},
  };
  // Starting once from default flags and once from set ones shows up a flag that one composer sets
  // or clears and the other leaves alone.
  const ConditionFlags flagStarts[] = {{}, {true, true, true, true}};
  for (const Case& c : cases) {
    // Round 0 keeps the pointers that fieldHolding gave, round 1 sets the form pointer to 0, and
    // round 2 moves it to the second character. In round 2 "dYnAmIc" is therefore read from its
    // "Y" and no longer matches DYNAMIC.
    for (int pointers = 0; pointers < 3; ++pointers) {
      UserEntry entry;
      entry.userName = fieldHolding(30, c.userName);
      entry.password = fieldHolding(30, c.password);
      entry.address = fieldHolding(15, c.address);
      entry.idleTimeout = fieldHolding(15, c.idleTimeout);
      entry.sessionTimeout = fieldHolding(15, c.sessionTimeout);
      TextField netmask = fieldHolding(15, c.netmask);
      for (TextField* field : {&entry.userName, &entry.password, &entry.address,
                               &entry.idleTimeout, &entry.sessionTimeout, &netmask}) {
        // With a length of 0, round 2 would put the form pointer at 1, past the end of the text.
        if (field->isNull()) continue;
        if (pointers == 1) field->setPointers(0, field->logicalLength());
        // Texts of one or two characters get form pointer 1, so the pointer stays within the
        // length.
        if (pointers == 2) field->setPointers(2 < field->logicalLength() ? 2 : 1, field->logicalLength());
      }
      for (UsersFileForm form : {UsersFileForm::Original, UsersFileForm::FreeRadius}) {
        for (const ConditionFlags& before : flagStarts) {
          // An empty result means no difference; comparing it with "" makes a failure print the
          // difference itself. Each case is compared 3 * 2 * 2 = 12 times.
          EXPECT_EQ(reference::entryDifference(entry, netmask, form, before), "")
              << "[" << c.userName << "] [" << c.address << "] pointers " << pointers;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dialmate
