#include "users/user_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/field_holding.h"
#include "tests/support/text_services.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"
#include "users/database_user_list.h"

namespace dialmate {
namespace {

using testing_support::fieldHolding;

// The pass over the files of an in-memory host, with the console on a memory terminal.
class ConvertUserListTest : public testing_support::TextServicesTest {
 protected:
  // A pass that ends in an exception, as in the full disk and interrupt tests, leaves runPass
  // before its CLOSE calls; the files are closed here in that case.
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
    showSkippedRecords(console, writeUserList(ipad_, users_, defaultNetmask, console, form,
                                              nullptr, database));
    users_.WEOF(Sequential);
    users_.CLOSE();
    ipad_.CLOSE();
  }

  RecordFile ipad_{files, trap};
  RecordFile users_{files, trap};
  // The same names that the tests give to put and get.
  const TextField ipadName_ = TextField::constant("ipad.txt");
  const TextField usersName_ = TextField::constant("users.txt");
};

// A record has the idle time-out before the session one, so "600 3600" comes out as session 3600
// and idle 600. "John Smith" shows that a name may hold a blank. In the original form a record
// that composeEntry refuses is counted together with those that nextUserEntry skips, so the
// message is one line with one total.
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
  // The whole message, however many lines it has, goes out in one DISPLAY with one bell.
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(23).substr(0, 58),
            "6 records of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.cell(23, 1).attribute.foreground, Colour::Red);
  // A later line that sets no colour is yellow, as the status line left it.
  console.DISPLAY({Position(1, 24), "Radius working ..."});
  EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Yellow);
}

// Two counts meet here. DEFAULT is passed over by nextUserEntry and counts as skipped;
// "dialin.pool" as an address and "1h" as a session time-out are refused by composeEntry and count
// as refused values. The first line shows the total, 1 + 2 = 3, and the second the 2.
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
  // The second line pushes the first up by one row, so the first is on row 22 here and on row 23
  // when it stands alone.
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
  // A fixed address gives five reply items: service type, address, netmask, session and idle
  // time-out. The password is not among them.
  EXPECT_EQ(user.replyItems, 5u);
  database.get(1, user);
  EXPECT_EQ(user.name, "mary");
  EXPECT_EQ(user.items[0].value, "pw2");
  const std::string written = get("users.txt");
  // Each FreeRADIUS entry has one colon, that of the := before its password, so the colons count
  // the entries. The two later ones of a name are in the file although the list refused them.
  EXPECT_EQ(std::count(written.begin(), written.end(), ':'), 4) << "every entry in the file";
  EXPECT_EQ(terminal.bellCount(), 1);
  // The total is 1 refused value and 2 later names. With three lines of message the first stands
  // on row 21.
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
  // One skipped record also covers the singular, "1 record".
  put("ipad.txt", "DEFAULT open DYNAMIC 1 1 X\r\njsmith secret DYNAMIC 600 3600 X\r\n");
  // The empty netmask refuses nothing here, since the one entry that is composed is dynamic and
  // its netmask is not read.
  runPass("", UsersFileForm::FreeRadius);
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(terminal.row(23).substr(0, 57),
            "1 record of the user file skipped -- check the user file.")
      << terminal.screen();
  EXPECT_EQ(terminal.row(22).substr(0, 18), "Working ... jsmith") << terminal.screen();
}

// Without a message nothing scrolls the status line up, so it is still on row 24. The 42 columns
// compared are the 12 of "Working ... " and the 30 of a full user name field.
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

// The old file is far longer than what replaces it, so any of its bytes left behind the new end
// would show. The second pass opens the same two RecordFile objects again after their CLOSE.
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
    // The number is that of a short write, not ENOSPC, because two bytes did go out before the
    // disk was full.
    EXPECT_EQ(error.number, kShortWrite);
    EXPECT_EQ(error.handler, Handler::Output);
  }
  // Closed before the comparison, so that the check also covers the close: it must not put the
  // unfinished list in the old one's place.
  users_.closeQuietly();
  EXPECT_EQ(get("users.txt"), old);
}

// A pass over records that show nothing still takes the interrupt key at its keyboard checks.
TEST_F(ConvertUserListTest, TheInterruptKeyIsTakenDuringAPassWithoutStatusLines) {
  // Comments and empty records give no entry and so no status line; a pass that looked at the
  // keyboard only when it showed a user would run to its end here.
  std::string records;
  for (int i = 0; i < 1000; ++i) records += i % 2 == 0 ? "; comment\r\n" : "\r\n";
  put("ipad.txt", records);
  // Ctrl-C, typed before the pass starts, so that it is already waiting at the first keyboard
  // check.
  terminal.type("\x03");
  EXPECT_THROW(runPass(), StopRequest);
}

}  // namespace
}  // namespace dialmate
