#include "users/user_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/reference/users_entry_reference.h"
#include "tests/support/field_holding.h"
#include "tests/support/text_services.h"
#include "tests/support/users_entry.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"
#include "users/database_user_list.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;
using testing_support::userEntryHolding;

// The lines of the FreeRADIUS form, or none when the entry was refused.
std::vector<std::string> freeRadiusLinesOf(UserEntry& entry, const TextField& netmask) {
  EntryBytes room;
  return testing_support::entryLines(
      std::string_view(room.data(), composeEntry(entry, netmask, UsersFileForm::FreeRadius, room)));
}

TEST(ComposeFreeRadiusEntry, TheLayoutTheDynamicRuleAndTheRefusedValues) {
  const std::vector<std::string> fixed = {
      "jsmith\tCleartext-Password := 'secret'", "\tService-Type = Framed-User,",
      "\tFramed-IP-Address = 192.168.10.21,",   "\tFramed-IP-Netmask = 255.255.255.0,",
      "\tSession-Timeout = 3600,",              "\tIdle-Timeout = 600"};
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
  const Case cases[] = {
      {"jsmith ", "secret", "jsmith \tCleartext-Password := 'secret'"},
      {"John Smith", "secret", "\"John Smith\"\tCleartext-Password := 'secret'"},
      {"a\"b", "%{User-Name}", "\"a\\\"b\"\tCleartext-Password := '%{User-Name}'"},
      {"jsmith", "x',Auth-Type:='Accept", "jsmith\tCleartext-Password := 'x\\',Auth-Type:=\\'Accept'"},
      {"jsmith", "ab\\", "jsmith\tCleartext-Password := 'ab\\\\'"},
  };
  for (const Case& c : cases) {
    UserEntry entry = userEntryHolding(c.userName, c.password, "DYNAMIC");
    std::vector<std::string> lines = freeRadiusLinesOf(entry, fieldHolding(15, "255.255.255.0"));
    ASSERT_EQ(lines.size(), 4u) << c.userName;
    EXPECT_EQ(lines[0], c.firstLine);
  }
}

// The entry made in one pass against the one made line by line (tests/reference/), in both
// forms, from members as the split leaves them and with other pointers (null members, a form
// pointer inside the value), and from any flags: the same bytes, members and flags.
TEST(ComposeEntry, OnePassEqualsLineByLine) {
  struct Case {
    std::string userName, password, address, idleTimeout, sessionTimeout, netmask;
  };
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
  const ConditionFlags flagStarts[] = {{}, {true, true, true, true}};
  for (const Case& c : cases) {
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
        if (field->isNull()) continue;
        if (pointers == 1) field->setPointers(0, field->logicalLength());
        if (pointers == 2) field->setPointers(2 < field->logicalLength() ? 2 : 1, field->logicalLength());
      }
      for (UsersFileForm form : {UsersFileForm::Original, UsersFileForm::FreeRadius}) {
        for (const ConditionFlags& before : flagStarts) {
          EXPECT_EQ(reference::entryDifference(entry, netmask, form, before), "")
              << "[" << c.userName << "] [" << c.address << "] pointers " << pointers;
        }
      }
    }
  }
}

// The pass over the files of an in-memory host, with the console on a memory terminal.
class ConvertUserListTest : public testing_support::TextServicesTest {
 protected:
  void TearDown() override {
    ipad_.closeQuietly();
    users_.closeQuietly();
  }

  void put(const std::string& name, const std::string& bytes) { host.putFile(name, bytes); }
  std::string get(const std::string& name) const { return host.contents(name); }

  // One cycle's user side, as the driver runs it: OPEN, PREP, the pass, WEOF, CLOSE.
  void runPass(const std::string& netmask = "255.255.255.0",
               UsersFileForm form = UsersFileForm::Original,
               DatabaseUserList* database = nullptr) {
    TextField defaultNetmask = fieldHolding(15, netmask);
    trap.TRAP(Handler::Output, trapInfo);
    ipad_.OPEN(ipadName_);
    users_.PREP(usersName_);
    convertUserList(ipad_, users_, defaultNetmask, console, form, database);
    users_.WEOF(Sequential);
    users_.CLOSE();
    ipad_.CLOSE();
  }

  RecordFile ipad_{files, trap};
  RecordFile users_{files, trap};
  const TextField ipadName_ = TextField::constant("ipad.txt");
  const TextField usersName_ = TextField::constant("users.txt");
};

TEST_F(ConvertUserListTest, OneEntryPerUserAndTheSkippedRecordsCounted) {
  put("ipad.txt",
      ";jsmith comment 1.1.1.1 1 1 X\r\n"
      "jsmith secret 192.168.10.21 600 3600 X\r\n"
      "\r\n"
      "mary pw dynamic 300 1800 X\r\n"
      "   \r\n"
      // Values that would add a reply item to the entry.
      "evil pw 10.0.0.1,Service-Type=Administrative-User 600 3600 X\r\n"
      "evil pw DYNAMIC 600,Framed-Filter-Id=\"open\" 3600 X\r\n"
      "John Smith x\"y DYNAMIC 60 360 X\r\n"
      "DEFAULT open DYNAMIC 1 1 X\r\n"
      "jsmith secret DYNAMIC 600 3600\r\n"
      "last secret DYNAMIC 600 3600 X");  // no CR LF: not used
  runPass();
  EXPECT_EQ(get("users.txt"),
            "jsmith\tPassword = \"secret\"\r\n"
            "\tUser-Service = Framed-User\r\n"
            "\tFramed-Address = 192.168.10.21\r\n"
            "\tFramed-Netmask = 255.255.255.0\r\n"
            "\tSession-Timeout = 3600\r\n"
            "\tIdle-Timeout = 600\r\n"
            "mary\tPassword = \"pw\"\r\n"
            "\tUser-Service = Framed-User\r\n"
            "\tSession-Timeout = 1800\r\n"
            "\tIdle-Timeout = 300\r\n"
            "\"John Smith\"\tPassword = \"x\\\"y\"\r\n"
            "\tUser-Service = Framed-User\r\n"
            "\tSession-Timeout = 360\r\n"
            "\tIdle-Timeout = 60\r\n");
  // The last user shown stays on the status line; the records after it gave no entry. The
  // message stands on its own line above row 24, where the sleep prompt comes next.
  EXPECT_EQ(terminal.row(22).substr(0, 24), "Working ... John Smith  ") << terminal.screen();
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(23).substr(0, 58),
            "6 records of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.cell(23, 1).attribute.foreground, Colour::Red);
  // A later line that sets no colour is yellow, as the status line left it.
  console.DISPLAY({Position(1, 24), "Radius working ..."});
  EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Yellow);
}

TEST_F(ConvertUserListTest, TheFreeRadiusFormSkipsRefusedValuesAndSaysSo) {
  put("ipad.txt",
      "jsmith secret 192.168.10.21 600 3600 X\r\n"
      "DEFAULT open DYNAMIC 1 1 X\r\n"
      "mary pw dynamic 300 1800 X\r\n"
      "pool pw dialin.pool 300 1800 X\r\n"
      "late pw DYNAMIC 300 1h X\r\n"
      "John Smith it's 10.0.0.1 60 360 X\r\n");
  runPass("255.255.255.0", UsersFileForm::FreeRadius);
  EXPECT_EQ(get("users.txt"),
            "jsmith\tCleartext-Password := 'secret'\r\n"
            "\tService-Type = Framed-User,\r\n"
            "\tFramed-IP-Address = 192.168.10.21,\r\n"
            "\tFramed-IP-Netmask = 255.255.255.0,\r\n"
            "\tSession-Timeout = 3600,\r\n"
            "\tIdle-Timeout = 600\r\n"
            "mary\tCleartext-Password := 'pw'\r\n"
            "\tService-Type = Framed-User,\r\n"
            "\tSession-Timeout = 1800,\r\n"
            "\tIdle-Timeout = 300\r\n"
            "\"John Smith\"\tCleartext-Password := 'it\\'s'\r\n"
            "\tService-Type = Framed-User,\r\n"
            "\tFramed-IP-Address = 10.0.0.1,\r\n"
            "\tFramed-IP-Netmask = 255.255.255.0,\r\n"
            "\tSession-Timeout = 360,\r\n"
            "\tIdle-Timeout = 60\r\n");
  // One bell, two red lines above row 24; yellow again after them.
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(22).substr(0, 58),
            "3 records of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.row(23).substr(0, 71),
            "2 of them with an address, netmask or time-out that FreeRADIUS refuses.")
      << terminal.screen();
  EXPECT_EQ(terminal.cell(22, 1).attribute.foreground, Colour::Red);
  EXPECT_EQ(terminal.cell(23, 1).attribute.foreground, Colour::Red);
  console.DISPLAY({Position(1, 24), "Radius working ..."});
  EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Yellow);
}

// The database gets each entry written, the first of a name only; the later ones are counted
// with the skipped records, and a line of their own says how many.
TEST_F(ConvertUserListTest, TheDatabaseListTakesTheFirstEntryOfEachName) {
  put("ipad.txt",
      "jsmith secret 192.168.10.21 600 3600 X\r\n"
      "mary pw 10.0.0.300 300 1800 X\r\n"
      "mary pw2 DYNAMIC 300 1800 X\r\n"
      "jsmith other DYNAMIC 1 1 X\r\n"
      "mary pw3 DYNAMIC 300 1800 X\r\n");
  DatabaseUserList database;
  runPass("255.255.255.0", UsersFileForm::FreeRadius, &database);
  ASSERT_EQ(database.count(), 2u);
  RadiusUser user;
  database.get(0, user);
  EXPECT_EQ(user.name, "jsmith");
  EXPECT_EQ(user.items[0].value, "secret");
  EXPECT_EQ(user.replyItems, 5u);
  database.get(1, user);
  EXPECT_EQ(user.name, "mary");
  EXPECT_EQ(user.items[0].value, "pw2");
  const std::string written = get("users.txt");
  EXPECT_EQ(std::count(written.begin(), written.end(), ':'), 4) << "every entry in the file";
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(21).substr(0, 58),
            "3 records of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.row(22).substr(0, 71),
            "1 of them with an address, netmask or time-out that FreeRADIUS refuses.");
  EXPECT_EQ(terminal.row(23).substr(0, 77),
            "2 of them with a name that an earlier record has: not in the RADIUS database.");
}

// With no refused value the message is the original form's, word for word.
TEST_F(ConvertUserListTest, TheFreeRadiusFormWithoutRefusedValuesShowsTheOriginalMessage) {
  put("ipad.txt", "DEFAULT open DYNAMIC 1 1 X\r\njsmith secret DYNAMIC 600 3600 X\r\n");
  runPass("", UsersFileForm::FreeRadius);
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(23).substr(0, 57),
            "1 record of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.row(22).substr(0, 18), "Working ... jsmith") << terminal.screen();
}

TEST_F(ConvertUserListTest, StatusLineInYellowOnRow24AndNoMessageWithoutSkips) {
  put("ipad.txt", "jsmith secret DYNAMIC 600 3600 X\r\n");
  runPass();
  // Row 24 from column 1.
  EXPECT_EQ(terminal.row(24).substr(0, 42),
            "Working ... jsmith                        ")
      << terminal.screen();
  EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Yellow);
  EXPECT_EQ(terminal.bellCount(), 0);
}

TEST_F(ConvertUserListTest, CommentsOnlyGiveAnEmptyFileAndAnOldFileIsReplacedWhole) {
  put("users.txt", std::string(5000, 'x'));
  put("ipad.txt", "; nobody yet\r\n");
  runPass();
  EXPECT_EQ(get("users.txt"), "");

  put("users.txt", std::string(5000, 'x'));
  put("ipad.txt", "js pw 10.0.0.9 6 36 X\r\n");
  runPass("255.0.0.0");
  EXPECT_EQ(get("users.txt"),
            "js\tPassword = \"pw\"\r\n\tUser-Service = Framed-User\r\n"
            "\tFramed-Address = 10.0.0.9\r\n\tFramed-Netmask = 255.0.0.0\r\n"
            "\tSession-Timeout = 36\r\n\tIdle-Timeout = 6\r\n");
}

TEST_F(ConvertUserListTest, AFullDiskLeavesTheOldListWhole) {
  const std::string old = "old\tPassword = \"pw\"\r\n\tUser-Service = Framed-User\r\n";
  put("users.txt", old);
  put("ipad.txt",
      "a pw DYNAMIC 6 36 X\r\nb pw DYNAMIC 6 36 X\r\nc pw DYNAMIC 6 36 X\r\n");
  // The records of the pass are gathered and go out in one write, which finds the disk full
  // after two of its bytes.
  files.failCall(FaultCall::WriteAt, 1, ENOSPC, 2);
  try {
    runPass();
    ADD_FAILURE() << "the full disk was not reported";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number, kShortWrite);
    EXPECT_EQ(error.handler, Handler::Output);
  }
  users_.closeQuietly();
  EXPECT_EQ(get("users.txt"), old);
}

// A pass over records that show nothing still takes the interrupt key at its keyboard checks.
TEST_F(ConvertUserListTest, TheInterruptKeyIsTakenDuringAPassWithoutStatusLines) {
  std::string records;
  for (int i = 0; i < 1000; ++i) records += i % 2 == 0 ? "; comment\r\n" : "\r\n";
  put("ipad.txt", records);
  terminal.type("\x03");
  EXPECT_THROW(runPass(), StopRequest);
}

}  // namespace
}  // namespace dialmate
