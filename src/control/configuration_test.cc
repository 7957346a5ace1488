/*
 * Runs load and save against an in-memory host and checks the settings, the screen, the bell, the
 * trap and the bytes left in DIALMATE.CFG. Most tests walk a table of cases: a case writes a file,
 * calls load on a fresh Configuration, and compares the outcome with the wanted settings or the
 * wanted error line. The save tests go the other way, filling the members and reading the file
 * back, and one test joins both halves. Host, screen and trap live as long as one test, so bells
 * and screen lines add up from case to case; the loops therefore reset the configuration and
 * compare bell counts with an earlier reading.
 */
#include "control/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "tests/support/program_texts.h"
#include "tests/support/text_services.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"

namespace dialmate {
namespace {

// The seven settings as text, in record order; an empty text stands for a null member.
using Settings = std::array<std::string, 7>;

// The settings that the dialog's prompts offer as examples, and their file.
const Settings kExample = {"I:\\IPAD\\SLIP.USR", "K:\\RADIUS\\USERS.TXT", "255.255.255.0", "Y",
                           "C:\\RADIUS\\DETAIL.TXT", "I:\\IPAD\\LOG\\BILLING.TXT", "SL"};
using testing_support::kExampleFile;

// The array order is the record order, so index i stands for record i + 1 in fill, loaded and
// their failure messages. The pointers lead into `c` itself and stay good when a new Configuration
// is assigned to it. The optional records 8 to 11 are not in the array, so a test that cares about
// one has to check that member by name.
std::array<TextField*, 7> members(Configuration& c) {
  return {&c.inputPath,     &c.outputPath,     &c.defaultNetmask,     &c.addLogToBilling,
          &c.radiusLogPath, &c.billingLogPath, &c.terminalDesignation};
}

// The driver's values around the configuration file, on an in-memory host whose root stands
// for the current directory: the trap, its information field, the console on an in-memory
// screen.
class ConfigurationTest : public testing_support::TextServicesTest {
 protected:
  void writeConfigFile(const std::string& bytes) { host.putFile("DIALMATE.CFG", bytes); }
  // A missing file gives nullopt and an empty file gives an empty string, so a comparison with a
  // wanted text fails when the file was not written at all, even if that text is empty.
  std::optional<std::string> readConfigFile() const {
    if (!host.exists("DIALMATE.CFG")) return std::nullopt;
    return host.contents("DIALMATE.CFG");
  }

  // Sets the seven members directly, without load, so that save can be tested alone. The copy has
  // no length check: a text must fit the capacity of its member, as the 60 characters used for
  // inputPath just do. Members of records 8 to 11 keep what they had.
  void fill(const Settings& settings) {
    auto fields = members(configuration_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      TextField& field = *fields[i];
      std::copy(settings[i].begin(), settings[i].end(), field.buffer());
      // The positions count from 1 and include the last one: "SL" gets 1 and 2, while an empty
      // text gets 0 and 0, which makes the member null. Bytes of an earlier, longer text may
      // remain in the buffer behind the end position.
      field.setPointers(settings[i].empty() ? 0 : 1, settings[i].size());
    }
  }

  // Each member as loaded; a null member must also have logical length 0.
  Settings loaded() {
    // Turns the members back into plain text that compares with a Settings in one step. A null
    // member and an empty text look the same in the result, so the pointers are checked here on
    // the way.
    Settings result;
    auto fields = members(configuration_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TextField& field = *fields[i];
      if (field.isNull()) {
        EXPECT_EQ(field.logicalLength(), 0u) << "member " << i + 1 << " null with a length";
      } else {
        // load has to place a record at the start of the buffer. A text that began further in
        // would still have the right active part, and only this check would show it.
        EXPECT_EQ(field.formPointer(), 1u) << "member " << i + 1;
      }
      result[i] = std::string(field.activePart());
    }
    return result;
  }

  // Leaves out the last two arguments, so the file is judged for the default account, root, and an
  // ownership problem is an error rather than a returned line.
  void callLoad() { load(configuration_, configFile_, trap, trapInfo, console); }

  // Loads a file that the program takes without a word: closed again, the dialog handler
  // still armed, no bell.
  void loadQuietly(const std::string& file) {
    // Without the reset, a value loaded by the case before could pass for one that this file set,
    // for example a record 5 that load should have passed over.
    configuration_ = Configuration();
    writeConfigFile(file);
    callLoad();
    EXPECT_FALSE(configFile_.isOpen());
    EXPECT_EQ(trap.handler(), Handler::Dialog);
    // The count covers the whole test and not this call alone. loadQuietly therefore fails once
    // anything in the same test has rung the bell, and cases that expect a message have to come
    // after the quiet ones.
    EXPECT_EQ(terminal.bellCount(), 0);
  }

  // One file object serves the repeated loads of a test, so a load that left it open would disturb
  // the next; this is why the tests check isOpen after errors too. It reports through the
  // fixture's trap, the same one that load arms.
  RecordFile configFile_{files, trap};
  Configuration configuration_;
};

// The capacity of 12 is exactly the length of the name, eight letters, a dot and three more, so
// the field has no trailing blanks that could get into the file name.
TEST_F(ConfigurationTest, TheFileNameIsAConstantInTheCurrentDirectory) {
  const TextField& name = configurationFileName();
  EXPECT_EQ(name.capacity(), 12u);
  EXPECT_EQ(name.formPointer(), 1u);
  EXPECT_EQ(name.activePart(), "DIALMATE.CFG");
}

// The cases fix two rules. The log settings depend on the loaded member and not on the raw record:
// "Yes" is cut to the capacity of 1, gives "Y" and switches them on, while "y" does not. Text is
// cut from the right but not trimmed: "SLX" becomes "SL", and the netmask of 13 characters with
// two blanks fills its 15 places exactly.
TEST_F(ConfigurationTest, LoadsTheSettingsAndLeavesTheDialogHandlerArmed) {
  struct Case {
    const char* name;
    std::string file;
    Settings want;
  } cases[] = {
      {"the example file", kExampleFile, kExample},
      {"switch N: records 5 to 7 are not read", "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\nzz\r\n",
       {"a", "b", "c", "N", "", "", ""}},
      {"four records, switch N", "a\r\nb\r\nc\r\nN\r\n", {"a", "b", "c", "N", "", "", ""}},
      {"lower-case y reads no log settings", "a\r\nb\r\nc\r\ny\r\nx\r\ny\r\nzz\r\n",
       {"a", "b", "c", "y", "", "", ""}},
      {"'Yes' keeps Y and reads the log settings", "a\r\nb\r\nc\r\nYes\r\nx\r\ny\r\nzz\r\n",
       {"a", "b", "c", "Y", "x", "y", "zz"}},
      {"empty record 4 is null and reads no log settings", "a\r\nb\r\nc\r\n\r\nx\r\ny\r\nzz\r\n",
       {"a", "b", "c", "", "", "", ""}},
      {"empty records are null members", "\r\nb\r\n\r\nY\r\n\r\ny\r\n\r\n",
       {"", "b", "", "Y", "", "y", ""}},
      {"a record 1 of 60 characters", std::string(60, 'P') + "\r\nb\r\nc\r\nN\r\n",
       {std::string(60, 'P'), "b", "c", "N", "", "", ""}},
      {"trailing blanks stay in the netmask", "a\r\nb\r\n255.255.255.0  \r\nN\r\n",
       {"a", "b", "255.255.255.0  ", "N", "", "", ""}},
      {"a designation cut at 2", kExampleFile.substr(0, kExampleFile.size() - 4) + "SLX\r\n",
       {kExample[0], kExample[1], kExample[2], "Y", kExample[4], kExample[5], "SL"}},
      {"lines ended by LF alone, as edited on this host", "a\nb\nc\nY\nd\ne\nff\n",
       {"a", "b", "c", "Y", "d", "e", "ff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadQuietly(c.file);
    EXPECT_EQ(loaded(), c.want);
  }
}

// With the switch off, records 5 to 7 are still counted, so the word standing as record 5 chooses
// nothing and has to be the eighth record. Too few records are no error then either: a file that
// stops after record 4, 6 or inside record 7 loads with the original form. An end-of-file mark
// hides a record 8 that follows it.
TEST_F(ConfigurationTest, AnEighthRecordChoosesTheFormOfTheUsersFile) {
  // Records 5 to 7 hold text here on purpose: if load kept them instead of passing over them, "x",
  // "y" and "zz" would turn up where loadedN wants null members.
  const std::string n = "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\nzz\r\n";
  const Settings loadedN = {"a", "b", "c", "N", "", "", ""};
  struct Case {
    const char* name;
    std::string file;
    Settings want;
    std::string member;
    UsersFileForm form;
  } cases[] = {
      {"no record 8", kExampleFile, kExample, "", UsersFileForm::Original},
      {"FREERADIUS after the log settings", kExampleFile + "FREERADIUS\r\n", kExample,
       "FREERADIUS", UsersFileForm::FreeRadius},
      {"switch N: records 5 to 7 passed over", n + "freeRadius\r\n", loadedN, "freeRadius",
       UsersFileForm::FreeRadius},
      {"switch N, the word as record 5", "a\r\nb\r\nc\r\nN\r\nFREERADIUS\r\n", loadedN, "",
       UsersFileForm::Original},
      {"switch N, six records", "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\n", loadedN, "",
       UsersFileForm::Original},
      {"switch N, record 7 without CR LF", "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\nzz", loadedN, "",
       UsersFileForm::Original},
      {"an empty record 8", kExampleFile + "\r\n", kExample, "", UsersFileForm::Original},
      {"record 8 without CR LF", kExampleFile + "FREERADIUS", kExample, "FREERADIUS",
       UsersFileForm::FreeRadius},
      {"record 8 after an end-of-file mark", kExampleFile + "\x1A" "FREERADIUS\r\n", kExample,
       "", UsersFileForm::Original},
      {"lines ended by LF alone", "a\nb\nc\nN\nx\ny\nzz\nFreeRADIUS\nmore\n", loadedN,
       "FreeRADIUS", UsersFileForm::FreeRadius},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadQuietly(c.file);
    EXPECT_EQ(loaded(), c.want);
    // The member keeps the spelling of the file, such as "freeRadius"; ignoring case is left to
    // the comparison behind chosenUsersFileForm.
    EXPECT_EQ(configuration_.usersFileForm.activePart(), c.member);
    EXPECT_EQ(chosenUsersFileForm(configuration_), c.form);
  }
}

TEST_F(ConfigurationTest, AnUnknownEighthRecordIsShownOnceAndTreatedAsAbsent) {
  const std::string message =
      "DIALMATE.CFG record 8 unknown -- FREERADIUS or empty expected; ignored.";
  // The comparison takes the whole record. A blank after the word makes it unknown, and a single
  // blank is not empty here, unlike in records 9 to 11. The last value has 70 characters and is
  // cut to the 60 of the member, which still differs from the word; with a capacity of 10 it would
  // have been cut to a valid "FREERADIUS".
  const std::string values[] = {"FREERADIUSX", "FREERADIUS ", "RADIUS", " ",
                                "FREERADIUS" + std::string(60, 'X')};
  for (const std::string& value : values) {
    // The brackets make the blank values visible in a failure message.
    SCOPED_TRACE("[" + value + "]");
    // Both starts put the value in eighth place, once with the log settings read and once with
    // records 5 to 7 passed over, because load reaches record 8 by a different path in the two.
    for (const std::string& start : {kExampleFile, std::string("a\r\nb\r\nc\r\nN\r\n\r\n\r\n\r\n")}) {
      configuration_ = Configuration();
      writeConfigFile(start + value + "\r\n");
      int bellsBefore = terminal.bellCount();
      callLoad();
      EXPECT_EQ(terminal.bellCount(), bellsBefore + 1);
      EXPECT_TRUE(configuration_.usersFileForm.isNull());
      EXPECT_EQ(chosenUsersFileForm(configuration_), UsersFileForm::Original);
      EXPECT_EQ(loaded()[3], start == kExampleFile ? "Y" : "N") << "the settings still load";
      // One column more than the message is compared, so that a longer line that merely begins
      // with this text fails.
      EXPECT_EQ(terminal.text(24, 1, int(message.size()) + 1), message + " ")
          << terminal.screen();
      EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Red);
      EXPECT_FALSE(configFile_.isOpen());
      EXPECT_EQ(trap.handler(), Handler::Dialog);
    }
  }
  // Later lines that set no colour are yellow again, as the banner leaves them.
  console.DISPLAY({"next"});
  // The message has set red for its own line. If that colour stayed in force, "next", which now
  // stands on row 24, would be red as well.
  EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Yellow);
}

// The command is kept as written, with its quotes and its leading and trailing blanks, because a
// shell gets to read it; a record of nothing but blanks counts as none. The record is independent
// of record 8: it loads with the original form too.
TEST_F(ConfigurationTest, ANinthRecordIsTheReloadCommand) {
  const std::string n = "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\nzz\r\n";
  const std::string command = "systemctl reload freeradius";
  struct Case {
    const char* name;
    std::string file;
    std::string member;
    UsersFileForm form;
  } cases[] = {
      {"eight records", kExampleFile + "FREERADIUS\r\n", "", UsersFileForm::FreeRadius},
      {"after FREERADIUS", kExampleFile + "FREERADIUS\r\n" + command + "\r\n", command,
       UsersFileForm::FreeRadius},
      {"after an empty record 8", kExampleFile + "\r\n" + command + "\r\n", command,
       UsersFileForm::Original},
      {"switch N: records 5 to 7 passed over", n + "freeradius\r\n" + command + "\r\n", command,
       UsersFileForm::FreeRadius},
      {"without CR LF", kExampleFile + "FREERADIUS\r\n" + command, command,
       UsersFileForm::FreeRadius},
      {"empty", kExampleFile + "FREERADIUS\r\n\r\n", "", UsersFileForm::FreeRadius},
      {"blanks only", kExampleFile + "FREERADIUS\r\n   \r\n", "", UsersFileForm::FreeRadius},
      {"record 8 without CR LF: nothing after it", kExampleFile + "FREERADIUS", "",
       UsersFileForm::FreeRadius},
      {"quotes, blanks and an empty tenth record",
       kExampleFile + "\r\n radmin -e \"hup files\" \r\n\r\n",
       " radmin -e \"hup files\" ", UsersFileForm::Original},
      {"255 characters", kExampleFile + "\r\n" + std::string(255, 'c') + "\r\n",
       std::string(255, 'c'), UsersFileForm::Original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadQuietly(c.file);
    EXPECT_EQ(configuration_.reloadCommand.activePart(), c.member);
    EXPECT_EQ(configuration_.reloadCommand.isNull(), c.member.empty());
    EXPECT_EQ(chosenUsersFileForm(configuration_), c.form);
  }
  // An unknown record 8 is shown and ignored; record 9 still counts.
  configuration_ = Configuration();
  writeConfigFile(kExampleFile + "RADIUS\r\n" + command + "\r\n");
  callLoad();
  // An absolute count works because the loads in the loop above have each checked that the bell
  // was silent, so this one bell belongs to the unknown record 8.
  EXPECT_EQ(terminal.bellCount(), 1);
  EXPECT_EQ(chosenUsersFileForm(configuration_), UsersFileForm::Original);
  EXPECT_EQ(configuration_.reloadCommand.activePart(), command);
}

// A configuration that would name a wrong file is the configuration error, with a line that
// says which record: a name or the reload command longer than its setting (cut, it would name
// another file or run another command), and a users file that is the file of another setting
// or DIALMATE.CFG itself (the users list would be written over it).
TEST_F(ConfigurationTest, ARecordThatWouldNameAWrongFileIsTheConfigurationError) {
  // Builds records 1 to 9 with the netmask, the designation and an empty record 8 fixed. Every
  // record ends in CR LF, so text appended to the result becomes record 10. The accounting switch
  // comes last among the parameters because most cases leave it on.
  auto file = [](std::string one, std::string two, std::string five, std::string six,
                 std::string nine = "", std::string four = "Y") {
    return one + "\r\n" + two + "\r\n255.255.255.0\r\n" + four + "\r\n" + five + "\r\n" +
           six + "\r\nSL\r\n\r\n" + nine + "\r\n";
  };
  const std::string name64 = "RADIUS\\" + std::string(56, 'U') + ".TXT";  // 64 characters
  const std::string longer = " is longer than its 60 characters -- a name is never cut.";
  const std::string over = " -- the users file would be written over it.";
  // These three entries give the billing log two host names. Record 2 can then reach it by another
  // case, as in "IPAD\billing.txt", or through the link, and comparing the texts of the records
  // would not find the clash; the files themselves have to be compared. Other cases name files
  // that do not exist, where the names alone must decide.
  host.makeDirectory("ipad");
  host.putFile("ipad/BILLING.TXT", "");
  host.putLink("link-to-billing", "ipad/BILLING.TXT");
  struct Case {
    const char* name;
    std::string file;
    std::string line;  // empty: the file loads
  } cases[] = {
      {"record 1 of 61 characters", file(std::string(61, 'P'), "B", "C", "D"), "Record 1" + longer},
      {"record 2 of 64 characters", file("A", name64, "C", "D"), "Record 2" + longer},
      {"record 5 of 65 characters", file("A", "B", name64 + "X", "D"), "Record 5" + longer},
      {"record 6 of 61 characters", file("A", "B", "C", std::string(61, 'P')), "Record 6" + longer},
      {"record 9 of 256 characters", file("A", "B", "C", "D", std::string(256, 'c')),
       "Record 9 is longer than its 255 characters -- a command is never cut."},
      {"record 10 of 256 characters",
       file("A", "B", "C", "D") + std::string(256, 'c') + "\r\n",
       "Record 10 is longer than its 255 characters -- a connection string is never cut."},
      {"names of 60 characters, a command of 255",
       file(std::string(60, 'A'), std::string(60, 'B'), std::string(60, 'C'),
            std::string(60, 'D'), std::string(255, 'c')),
       ""},
      {"the users file is record 1's", file("USERS.", "users.", "C", "D"),
       "Record 2 names the file of record 1" + over},
      {"the users file is record 5's, not there yet", file("A", "radius\\detail.", "RADIUS/DETAIL.",
                                                            "D"),
       ""},  // '/' is a dot: RADIUS.DETAIL is another name
      {"the users file is record 5's, written another way, not there yet",
       file("A", "\\DETAIL.", "DETAIL.", "D"),
       "Record 2 names the file of record 5" + over},
      {"the users file is the billing log, in another case", file("A", "IPAD\\billing.txt",
                                                                   "C", "ipad\\BILLING.TXT"),
       "Record 2 names the file of record 6" + over},
      {"the users file is the billing log through a link", file("A", "LINK-TO-BILLING.", "C",
                                                                 "IPAD\\BILLING.TXT"),
       "Record 2 names the file of record 6" + over},
      {"the users file is DIALMATE.CFG", file("A", "dialmate.cfg", "C", "D"),
       "Record 2 names DIALMATE.CFG itself" + over},
      // Records 5 and 6 are not loaded with accounting off, but their files are still there.
      {"accounting off, the users file is the billing log",
       file("A", "IPAD\\BILLING.TXT", "C", "IPAD\\BILLING.TXT", "", "N"),
       "Record 2 names the file of record 6" + over},
      {"accounting off, the users file is record 5's", file("A", "DETAIL.", "DETAIL.", "D", "", "N"),
       "Record 2 names the file of record 5" + over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration_ = Configuration();
    writeConfigFile(c.file);
    // Earlier cases of the table have already rung the bell, so each case measures from its own
    // start.
    const int bells = terminal.bellCount();
    if (c.line.empty()) {
      EXPECT_NO_THROW(callLoad());
      // A name or command that fills its setting exactly, 60 or 255 characters, must pass without
      // a message; the limit is broken by the next character.
      EXPECT_EQ(terminal.bellCount(), bells);
      continue;
    }
    EXPECT_THROW(callLoad(), ConfigurationError);
    EXPECT_FALSE(configFile_.isOpen());
    EXPECT_EQ(terminal.bellCount(), bells + 1);
    // The file error, and right under it the line that says why.
    std::vector<std::string> lines = terminal.history();
    // The history still holds the same error line from the cases before, so the search runs
    // backwards and finds the newest one.
    auto error = std::find(lines.rbegin(), lines.rend(),
                           "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.");
    ASSERT_NE(error, lines.rend()) << terminal.screen();
    // If the error were the newest line, there would be no reason under it, and std::prev on
    // rbegin would be undefined. The assertion ends the test before that.
    ASSERT_NE(error, lines.rbegin());
    // Going back one step in a reverse iterator means going one line down the screen: with the
    // history ending in the error and then the reason, the search stops at the second entry from
    // the end and prev gives the last.
    EXPECT_EQ(*std::prev(error), c.line);
    EXPECT_EQ(readConfigFile(), c.file) << "the file is left as it was";
  }
}

// Run as an account of its own, the program takes a file of that account's or root's, which no
// one else may write to; it names the account in the remedy.
TEST_F(ConfigurationTest, UnderItsOwnAccountTheFileIsThatAccountsOrRoots) {
  // The number differs from root's 0, so the cases can tell the two accepted owners apart. The
  // same file owned by 40001 would be refused under callLoad, which runs as root.
  const ProcessAccount account{40001, 40001};
  struct Case {
    const char* name;
    std::uint32_t owner;
    // Octal permission bits. What counts is who may write: 0644 lets others read and is accepted,
    // while 0620 adds the group's write bit, 020, to 0600 and is refused although the owner is
    // right.
    std::uint32_t mode;
    const char* line;  // null: the file loads
  } cases[] = {
      {"the account's", 40001, 0600, nullptr},
      {"root's", 0, 0644, nullptr},
      {"another account's", 40002, 0600,
       "DIALMATE.CFG is owned by 40002 with mode 0600, so others may change what the program "
       "does -- chown 40001 DIALMATE.CFG."},
      {"the account's, writable by its group", 40001, 0620,
       "DIALMATE.CFG is owned by 40001 with mode 0620, so others may change what the program "
       "does -- chmod go-w DIALMATE.CFG."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration_ = Configuration();
    host.putFile("DIALMATE.CFG", kExampleFile, c.mode);
    host.setOwner("DIALMATE.CFG", c.owner);
    if (c.line == nullptr) {
      EXPECT_NO_THROW(load(configuration_, configFile_, trap, trapInfo, console, account));
      EXPECT_EQ(loaded(), kExample);
      continue;
    }
    try {
      load(configuration_, configFile_, trap, trapInfo, console, account);
      ADD_FAILURE() << "loaded";
    } catch (const ConfigurationError& error) {
      EXPECT_EQ(error.status, kConfigurationErrorStatus);
      std::string message = error.message;
      // The message holds two lines, each ended by LF. With those turned into blanks it compares
      // as one sentence, which is why the wanted text ends in a blank.
      std::replace(message.begin(), message.end(), '\n', ' ');
      EXPECT_EQ(message, "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair. " +
                             std::string(c.line) + " ");
    }
    // The owner and mode are checked on the open file before the first record is read, so a
    // refused file must leave even harmless settings null.
    EXPECT_EQ(loaded(), Settings{}) << "nothing of the file is used";
  }
}

// The connection string needs both a FREERADIUS record 8 and a complete record 9 before it. An
// empty record 9 keeps the place: leaving it out would make the connection string the reload
// command. A last record 9 without CR LF ends the file, so no tenth follows.
TEST_F(ConfigurationTest, ATenthRecordIsTheDatabaseConnectionForTheFreeRadiusForm) {
  const std::string n = "a\r\nb\r\nc\r\nN\r\nx\r\ny\r\nzz\r\n";
  const std::string service = "service=dialmate";
  const std::string command = "systemctl reload freeradius";
  struct Case {
    const char* name;
    std::string file;
    std::string member;
  } cases[] = {
      {"after an empty record 9", kExampleFile + "FREERADIUS\r\n\r\n" + service + "\r\n", service},
      {"after a command", kExampleFile + "FREERADIUS\r\n" + command + "\r\n" + service + "\r\n",
       service},
      {"switch N: records 5 to 7 passed over", n + "FreeRadius\r\n\r\n" + service + "\r\n",
       service},
      {"without CR LF", kExampleFile + "FREERADIUS\r\n\r\n" + service, service},
      {"a whole connection string",
       kExampleFile + "FREERADIUS\r\n\r\nhost=db.example.net dbname=radius user=dialmate\r\n",
       "host=db.example.net dbname=radius user=dialmate"},
      {"blanks only", kExampleFile + "FREERADIUS\r\n\r\n  \r\n", ""},
      {"record 9 without CR LF: nothing after it", kExampleFile + "FREERADIUS\r\n" + command, ""},
      {"255 characters", kExampleFile + "FREERADIUS\r\n\r\n" + std::string(255, 'c') + "\r\n",
       std::string(255, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadQuietly(c.file);
    EXPECT_EQ(configuration_.databaseConnection.activePart(), c.member);
    EXPECT_EQ(configuration_.databaseConnection.isNull(), c.member.empty());
  }
  // The tables get the FreeRADIUS form's entries: with the original form, or an unknown record
  // 8 taken for it, the record is shown and ignored.
  const auto shown = [&] {
    std::vector<std::string> lines = terminal.history();
    return std::count(lines.begin(), lines.end(),
                      "DIALMATE.CFG record 10 needs FREERADIUS as record 8 -- ignored.");
  };
  // Both texts lead to the original form, the first without a word and the second after a message
  // of its own. The test therefore counts the line about record 10 instead of the bells.
  for (const std::string& form : {std::string(), std::string("RADIUS")}) {
    SCOPED_TRACE(form);
    configuration_ = Configuration();
    // The line can already be in the history from the first round of the loop, so the check is for
    // one more and not for one.
    auto before = shown();
    writeConfigFile(kExampleFile + form + "\r\n" + command + "\r\n" + service + "\r\n");
    callLoad();
    EXPECT_TRUE(configuration_.databaseConnection.isNull());
    // Dropping record 10 must not take the valid record 9 before it along.
    EXPECT_EQ(configuration_.reloadCommand.activePart(), command);
    EXPECT_EQ(shown(), before + 1);
  }
}

// This record depends on the accounting switch and not on the form of the users file, so it loads
// with an empty record 8. It also stands in for the detail log: with it, a null record 5 is
// accepted while the switch is "Y".
TEST_F(ConfigurationTest, AnEleventhRecordIsTheAccountingDatabaseWithAccountingOn) {
  const std::string service = "service=accounting";
  // The example file has seven records, and three empty ones fill places 8 to 10, so whatever is
  // appended is record 11.
  const std::string upToTen = kExampleFile + "\r\n\r\n\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::string member;
  } cases[] = {
      {"after empty records 8 to 10", upToTen + service + "\r\n", service},
      {"beside record 10", kExampleFile + "FREERADIUS\r\n\r\nservice=users\r\n" + service + "\r\n",
       service},
      {"without CR LF", upToTen + service, service},
      {"record 5 empty", "a\r\nb\r\nc\r\nY\r\n\r\nbilling.\r\nSL\r\n\r\n\r\n\r\n" + service + "\r\n",
       service},
      {"blanks only", upToTen + "   \r\n", ""},
      {"record 10 without CR LF: nothing after it",
       kExampleFile + "FREERADIUS\r\n\r\nservice=users", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadQuietly(c.file);
    EXPECT_EQ(configuration_.accountingConnection.activePart(), c.member);
    EXPECT_EQ(configuration_.accountingConnection.isNull(), c.member.empty());
  }
  const auto shown = [&](const std::string& line) {
    std::vector<std::string> lines = terminal.history();
    return std::count(lines.begin(), lines.end(), line);
  };
  // With accounting off nothing is billed: the record is shown and ignored.
  configuration_ = Configuration();
  // After "N" and its own CR LF come six empty records, 5 to 10, which put the connection string
  // in eleventh place.
  writeConfigFile("a\r\nb\r\nc\r\nN\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + service + "\r\n");
  callLoad();
  EXPECT_TRUE(configuration_.accountingConnection.isNull());
  EXPECT_EQ(shown("DIALMATE.CFG record 11 needs Y as record 4 -- ignored."), 1);
  // Cut, it would name another database.
  configuration_ = Configuration();
  writeConfigFile(upToTen + std::string(256, 'c') + "\r\n");
  EXPECT_THROW(callLoad(), ConfigurationError);
  EXPECT_EQ(shown("Record 11 is longer than its 255 characters -- a connection string is never cut."),
            1);
}

// Which records are needed depends on the switch: four with "N", seven with "Y". A needed record
// must have its line end: an "N" or "SL" at the very end of the file counts as cut off, whereas an
// optional record in the same position is taken. An end-of-file mark cuts the file just as its
// real end does.
TEST_F(ConfigurationTest, AFileThatEndsTooEarlyShowsTheErrorAndStops) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"an empty file", ""},
      {"three records", "a\r\nb\r\nc\r\n"},
      {"four records, switch Y", "a\r\nb\r\nc\r\nY\r\n"},
      {"six records, switch Y", "a\r\nb\r\nc\r\nY\r\nd\r\ne\r\n"},
      {"record 4 without CR LF", "a\r\nb\r\nc\r\nN"},
      {"record 7 without CR LF", kExampleFile.substr(0, kExampleFile.size() - 2)},
      {"an end-of-file mark before record 4", "a\r\nb\r\nc\r\n\x1A" "N\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration_ = Configuration();
    writeConfigFile(c.file);
    int bellsBefore = terminal.bellCount();
    try {
      callLoad();
      ADD_FAILURE() << "load returned";
    } catch (const ConfigurationError& error) {
      // Status 1 and not 78: the file is unusable as a whole, as opposed to one whose settings
      // were read and refused.
      EXPECT_EQ(error.status, kUnreadableConfigurationStatus);
      // The full text is compared, so no second line with a reason may follow the error here.
      EXPECT_EQ(error.message,
                "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.\n");
    }
    EXPECT_EQ(terminal.bellCount(), bellsBefore + 1);
    EXPECT_FALSE(configFile_.isOpen());
    // The message stands on the line above the new output line, in red.
    const std::string message =
        "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.";
    EXPECT_EQ(terminal.text(24, 1, int(message.size()) + 1), message + " ")
        << terminal.screen();
    EXPECT_EQ(terminal.cell(24, 1).attribute.foreground, Colour::Red);
    // The output line below must be blank, which shows that nothing was printed after the message.
    EXPECT_EQ(terminal.text(25, 1, 80), std::string(80, ' '));
    EXPECT_EQ(readConfigFile(), c.file) << "the file is left as it was";
  }
}

// No DIALMATE.CFG is written in this test, so the open fails for a missing file. That is the one
// failure that is passed on silently as an IoError, for the caller to start the dialog; the bell
// and the red message would be wrong on a first run.
TEST_F(ConfigurationTest, AFileThatCannotBeOpenedGoesToTheDialogHandler) {
  trap.TRAP(Handler::Input, trapInfo);  // whatever was armed before, load arms its own
  try {
    callLoad();
    ADD_FAILURE() << "load returned";
  } catch (const IoError& error) {
    EXPECT_EQ(error.handler, Handler::Dialog);
    EXPECT_EQ(error.number, kOpenFailed);
  }
  // A handler serves for one error. It must be gone after this one, so that a later failure, such
  // as one in save, is not sent to the dialog again.
  EXPECT_EQ(trap.handler(), Handler::None) << "the trap fired and is disarmed";
  EXPECT_EQ(trapInfo.activePart().substr(0, 4), "I03 ");
  EXPECT_EQ(terminal.bellCount(), 0);
  for (TextField* member : members(configuration_)) EXPECT_TRUE(member->isNull());
}

// A DIALMATE.CFG that is there but cannot be opened is no missing file either: the
// dialog would ask for settings and write over a file that may be out of reach only for a
// moment. The file error, a line with the host's reason, and the status of an unreadable file.
TEST_F(ConfigurationTest, AFileThatIsThereButCannotBeReadIsTheFileErrorWithStatusOne) {
  struct Case {
    const char* name;
    FaultCall call;
    int code;
    const char* line;
  } cases[] = {
      {"an open refused", FaultCall::OpenExisting, EACCES,
       "DIALMATE.CFG cannot be opened: Permission denied."},
      {"a read-only file system", FaultCall::OpenExisting, EROFS,
       "DIALMATE.CFG cannot be opened: Read-only file system."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfigFile(kExampleFile);
    // The fault layer sits over the same host, so the file exists and yet its open fails with the
    // chosen errno. load needs a RecordFile built on that layer; configFile_ of the fixture would
    // bypass it.
    FaultFileSystem faults(host);
    faults.failAlways(c.call, c.code);
    RecordFile configFile(faults, trap);
    configuration_ = Configuration();
    try {
      load(configuration_, configFile, trap, trapInfo, console);
      ADD_FAILURE() << "load returned";
    } catch (const ConfigurationError& error) {
      EXPECT_EQ(error.status, kUnreadableConfigurationStatus);
      EXPECT_EQ(error.message, "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to "
                               "repair.\n" + std::string(c.line) + "\n");
    } catch (const IoError&) {
      // An IoError here would be taken by the caller for a missing file, so it is caught apart
      // from the expected type to give the failure a clear reason.
      ADD_FAILURE() << "the dialog would start";
    }
    EXPECT_FALSE(configFile.isOpen());
    EXPECT_EQ(terminal.text(24, 1, int(std::strlen(c.line))), c.line) << terminal.screen();
    // Read through the host directly, because an open through the fault layer would fail again.
    EXPECT_EQ(readConfigFile(), kExampleFile) << "the file is left as it was";
  }
}

// Something under the name that is no regular file is no missing file: the dialog would ask
// for settings that it then cannot write there (and a FIFO would hang the open). It is the
// configuration error, with a line naming what stands there.
TEST_F(ConfigurationTest, AFileThatIsNoRegularFileIsTheConfigurationError) {
  struct Case {
    const char* name;
    FileType type;
    const char* what;
  } cases[] = {
      {"a directory", FileType::Directory, "a directory"},
      {"a FIFO", FileType::Fifo, "a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, since the directory and the FIFO need the same name. The trap and
    // the screen remain those of the fixture.
    MemoryFileSystem site;  // what stands under the name, and nothing else
    if (c.type == FileType::Directory) {
      site.makeDirectory("DIALMATE.CFG");
    } else {
      site.putSpecial("DIALMATE.CFG", c.type);
    }
    RecordFile configFile(site, trap);
    const int bells = terminal.bellCount();
    // The type check has to come before the open: opening a real FIFO for reading waits until a
    // writer appears.
    EXPECT_THROW(load(configuration_, configFile, trap, trapInfo, console), ConfigurationError);
    EXPECT_FALSE(configFile.isOpen());
    EXPECT_EQ(terminal.bellCount(), bells + 1);
    std::string screen = terminal.screen();
    EXPECT_NE(screen.find("DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair."),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string("DIALMATE.CFG is ") + c.what +
                          ", not a regular file -- left alone."),
              std::string::npos) << screen;
    // configuration_ is never filled in this test, so a member that is not null could come only
    // from these loads.
    for (TextField* member : members(configuration_)) EXPECT_TRUE(member->isNull());
  }
}

// save looks at no switch and leaves no record out: a null member becomes an empty line, so the
// file keeps seven records and later ones keep their places. The case over a longer file shows
// that the old records 8 and 9 and the end-of-file mark are cut off and do not survive behind
// record 7.
TEST_F(ConfigurationTest, SaveWritesExactlyTheSevenRecords) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Settings settings;
    std::string want;
  } cases[] = {
      {"the example settings", std::nullopt, kExample, kExampleFile},
      {"switch off, log settings never entered", std::nullopt,
       {"IN", "OUT", "MASK", "N", "", "", ""}, "IN\r\nOUT\r\nMASK\r\nN\r\n\r\n\r\n\r\n"},
      {"log settings written whatever the switch", std::nullopt,
       {"a", "b", "c", "N", "d", "e", "SL"}, "a\r\nb\r\nc\r\nN\r\nd\r\ne\r\nSL\r\n"},
      {"a null designation is an empty record", std::nullopt,
       {"a", "b", "c", "Y", "d", "e", ""}, "a\r\nb\r\nc\r\nY\r\nd\r\ne\r\n\r\n"},
      {"every member null", std::nullopt, {"", "", "", "", "", "", ""},
       "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"over a longer file", kExampleFile + "old record 8\r\nold record 9\r\n\x1A",
       {"a", "b", "c", "N", "", "", ""}, "a\r\nb\r\nc\r\nN\r\n\r\n\r\n\r\n"},
      {"trailing blanks and full capacity kept", std::nullopt,
       {std::string(60, 'Z'), "b", "255.255.255.0  ", "Y", "d", "e", "SL"},
       std::string(60, 'Z') + "\r\nb\r\n255.255.255.0  \r\nY\r\nd\r\ne\r\nSL\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would hide whether save can create one, so cases without a
    // `before` text start with none.
    host.remove("DIALMATE.CFG");
    if (c.before) writeConfigFile(*c.before);
    fill(c.settings);
    save(configuration_, configFile_);
    EXPECT_EQ(readConfigFile(), c.want);
    EXPECT_FALSE(configFile_.isOpen());
    EXPECT_EQ(trap.handler(), Handler::None) << "save arms no handler";
  }
}

TEST_F(ConfigurationTest, SaveWritesEachMembersActivePart) {
  // save must go by the pointers and not by the start of the buffer. Positions 3 to 7 of the seven
  // characters "xxI:\IN" are "I:\IN", and position 2 to 2 of "SL" is "L".
  fill({"xxI:\\IN", "b", "c", "N", "", "", "SL"});
  configuration_.inputPath.setPointers(3, 7);
  configuration_.terminalDesignation.setPointers(2, 2);
  save(configuration_, configFile_);
  EXPECT_EQ(readConfigFile(), "I:\\IN\r\nb\r\nc\r\nN\r\n\r\n\r\nL\r\n");
}

TEST_F(ConfigurationTest, WhatSaveWritesLoadsBack) {
  fill(kExample);
  save(configuration_, configFile_);
  // Clears what fill put in; otherwise a load that set nothing would still compare equal to
  // kExample.
  configuration_ = Configuration();
  callLoad();
  EXPECT_EQ(loaded(), kExample);
}

// The dialog's handler fired before save, so a failing save finds no handler: the error line
// (the unhandled hook) and the stop.
TEST_F(ConfigurationTest, AFailingSaveEndsInTheErrorLine) {
  // A directory under the name makes it impossible to prepare the file, so save fails before a
  // record is written.
  host.makeDirectory("DIALMATE.CFG");
  fill(kExample);
  // With no handler armed the error does not come out as an IoError; the trap hands its line to
  // the unhandled hook and ends the run with StopRequest.
  EXPECT_THROW(save(configuration_, configFile_), StopRequest);
  ASSERT_EQ(unhandledErrors.size(), 1u);
  EXPECT_EQ(unhandledErrors[0].substr(0, 4), "I10 ") << unhandledErrors[0];
  EXPECT_FALSE(configFile_.isOpen());
  FileStatus status;
  // The failed save must not have removed or replaced what stood under the name.
  EXPECT_EQ(host.status("DIALMATE.CFG", false, &status), 0);
  EXPECT_TRUE(status.isDirectory);
}

}  // namespace
}  // namespace dialmate
