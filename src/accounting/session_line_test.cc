/*
 * Checks that a session row from the accounting database becomes the billing line that its event
 * calls for. Rows come from session() and go through lineOf(), which runs formatSessionLine and
 * hands back owned strings. One test compares these with literal lines, another with what the
 * detail log's parser and formatter make of the same name. The last two pin the escaping functions
 * and the text of a record kept aside. Times are read with the UTC calendar, so the expected hours
 * do not depend on the host's time zone.
 */
#include "accounting/session_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "accounting/billing_line.h"

namespace dialmate {
namespace {

// 2027-01-04 11:49:13 UTC, and a stop a few minutes later.
constexpr std::int64_t kStart = 1799063353;
// 332 seconds are 5 minutes 32 seconds, so the stop lines below read 11:54:45 where the start
// lines read 11:49:13.
constexpr std::int64_t kStop = kStart + 332;

// Both times are set here; a test that needs an event without its time resets that one afterwards.
// The id is fixed, as only the record kept aside shows it.
SessionRow session(std::string_view user, std::string_view port, std::string_view address) {
  SessionRow row;
  row.id = 4711;
  row.start = kStart;
  row.stop = kStop;
  row.userName = user;
  row.nasPortId = port;
  row.address = address;
  return row;
}

// Holds copies, because the line is made in a buffer that ends with lineOf().
struct Made {
  std::string line;
  std::string lacks;
};

Made lineOf(const SessionRow& row, SessionEvent event) {
  AccountingEntry entry;
  char out[BillingLine::kCapacity];
  const TextField designation = TextField::constant("SL");
  // The buffer starts uninitialised and the line is taken by its length, not by a terminating
  // zero. A length of 0 therefore gives "", whatever the buffer holds.
  const SessionLine made = formatSessionLine(row, event, designation, utcCalendarTime, entry, out);
  return {std::string(out, made.length), std::string(made.lacks)};
}

// The expected lines are written out in full. In the escapes case "=22x=22=3D" is first undone to
// a quoted x and "=", then each quote gains a backslash and is shown as "]", which gives "\]x\]=".
TEST(SessionLineTest, EachEventGivesTheDetailPathsLineWithThePortOfItsNasPortId) {
  // The cut counts the opening bracket: of "[" and 40 letters, 30 characters stay, that is "[" and
  // 29 letters, and the closing bracket is lost.
  const std::string longName(40, 'n');
  struct Case {
    const char* name;
    SessionRow row;
    SessionEvent event;
    const char* line;   // "" for none
    const char* lacks;  // "" for nothing
  } cases[] = {
      {"a start", session("jsmith", "7", "10.0.0.7"), SessionEvent::Start,
       "[B] Jan  4 11:49:13 [SL07-ANS] [jsmith] Connected (PPP) (Assigned IP adr 10.0.0.7)\r\n",
       ""},
      {"its stop", session("jsmith", "7", "10.0.0.7"), SessionEvent::Stop,
       "[B] Jan  4 11:54:45 [SL07-ANS] [jsmith] Disconnected (hangup)\r\n", ""},
      {"a port id that ends in a number", session("jsmith", "Async1/15", "10.0.0.7"),
       SessionEvent::Stop, "[B] Jan  4 11:54:45 [SL15-ANS] [jsmith] Disconnected (hangup)\r\n",
       ""},
      {"a port above 99: its last two digits", session("jsmith", "123", "10.0.0.7"),
       SessionEvent::Stop, "[B] Jan  4 11:54:45 [SL23-ANS] [jsmith] Disconnected (hangup)\r\n",
       ""},
      {"the sql module's escapes undone, the detail log's made",
       session("o=27brien =22x=22=3D", "7", "10.0.0.7"), SessionEvent::Stop,
       "[B] Jan  4 11:54:45 [SL07-ANS] [o'brien \\]x\\]=] Disconnected (hangup)\r\n", ""},
      {"a name cut at 30 characters as the detail path cuts it",
       session(longName, "7", "10.0.0.7"), SessionEvent::Stop,
       "[B] Jan  4 11:54:45 [SL07-ANS] [nnnnnnnnnnnnnnnnnnnnnnnnnnnnn Disconnected (hangup)\r\n",
       ""},
      {"no port number", session("jsmith", "eth-a", "10.0.0.7"), SessionEvent::Stop,
       "[B] Jan  4 11:54:45 [SL00-ANS] [jsmith] Disconnected (hangup)\r\n",
       "no port number in NASPortId, its stop billed with port 00"},
      {"no address", session("jsmith", "7", ""), SessionEvent::Start,
       "[B] Jan  4 11:49:13 [SL07-ANS] [jsmith] Connected (PPP) (Assigned IP adr )\r\n",
       "no FramedIPAddress, its start billed without an address"},
      {"no address: its stop needs none", session("jsmith", "7", ""), SessionEvent::Stop,
       "[B] Jan  4 11:54:45 [SL07-ANS] [jsmith] Disconnected (hangup)\r\n", ""},
      {"no user", session("", "7", "10.0.0.7"), SessionEvent::Start, "",
       "no UserName, its start not billed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Line and lack are compared separately because one does not rule out the other: a missing
    // port number still gives a line, with port 00, and a lack to report.
    const Made made = lineOf(c.row, c.event);
    EXPECT_EQ(made.line, c.line);
    EXPECT_EQ(made.lacks, c.lacks);
  }
  SessionRow noStart = session("jsmith", "7", "10.0.0.7");
  // Each event needs its own time only: without a start time the start gives no line, while the
  // stop of the same row lacks nothing.
  noStart.start.reset();
  EXPECT_EQ(lineOf(noStart, SessionEvent::Start).line, "");
  EXPECT_EQ(lineOf(noStart, SessionEvent::Start).lacks, "no AcctStartTime, its start not billed");
  EXPECT_EQ(lineOf(noStart, SessionEvent::Stop).lacks, "");
}

// The same session through a detail log: the record that the server writes for the request,
// read by the detail path, gives the very line (the address's last part being the port).
TEST(SessionLineTest, ANameGivesTheLineThatTheDetailPathGivesForIt) {
  // Each name meets a different rule: a double quote, a backslash, a tab, a control byte, a valid
  // UTF-8 character, a byte that is none, and a length at the cut. The 29 letters make 31
  // characters with their brackets, one more than the 30 that stay.
  const std::vector<std::string> names = {"jsmith", "jo\"e", "a\\b", "tab\there", "\x01x",
                                          "caf\xc3\xa9", "bad\xe9", std::string(29, 'q')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // As the sql module stores it: every byte outside its safe characters as "=XX".
    std::string stored;
    for (char c : name) {
      // Without the cast a byte such as 0xE9 could be a negative char, which isalnum does not
      // accept and "%02X" would print with more than two digits. As unsigned it gives "=E9", which
      // fills hex together with its terminating zero.
      const auto byte = static_cast<unsigned char>(c);
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", byte);
      stored += std::isalnum(byte) ? std::string(1, c) : std::string(hex);
    }
    const Made made = lineOf(session(stored, "7", "10.0.0.7"), SessionEvent::Start);

    AccountingEntryParser parser;
    AccountingEntry entry;
    std::vector<std::string> record = {"Mon Jan  4 11:49:13 2027",
                                       "        User-Name = \"" + detailEscaped(name) + "\"",
                                       "        Acct-Status-Type = Start",
                                       "        Framed-IP-Address = 10.0.0.7"};
    AccountingEntryParser::Outcome outcome = AccountingEntryParser::Outcome::Continue;
    // Only the outcome of the last line is kept: the address line must be the one that completes
    // the entry, so the entry is not formatted before all four lines are in.
    for (const std::string& line : record) outcome = parser.take(0, line, entry);
    ASSERT_EQ(outcome, AccountingEntryParser::Outcome::EntryComplete);
    BillingLine detailLine;
    formatBillingLine(entry, TextField::constant("SL"), detailLine);
    EXPECT_EQ(made.line, detailLine.view());
  }
}

TEST(SessionLineTest, TheDetailLogsEscapesAndTheSqlModulesAreEachOthersOwn) {
  // The letters g, h, i and j after the hex escapes are no hex digits, so each escape in the
  // literal ends where it should. In octal, 0x7f is 177 and 0xe9 is 351.
  EXPECT_EQ(detailEscaped("a\\b\"c\td\re\nf\x01g\x7fh\xc3\xa9i\xe9j"),
            "a\\\\b\\\"c\\td\\re\\nf\\001g\\177h\xc3\xa9i\\351j");
  // The "=" that "=3D" yields is not read again with what follows, and the last "=2" has one digit
  // too few, so both stay in the result.
  EXPECT_EQ(sqlUnescaped("o=27brien=3D=2"), "o'brien=" "=2");
  EXPECT_EQ(sqlUnescaped("=e9 =G1"), "=e9 =G1") << "upper case hex only, as the module writes";
}

TEST(SessionLineTest, TheRowKeptAsideShowsEveryColumnThatTellsTheSession) {
  SessionRow row = session("", "7", "10.0.0.7");
  // A time that is not set must still give its line, with nothing between the quotes, just as the
  // empty user name does.
  row.stop.reset();
  row.uniqueId = "40bbef0270e64a025bf2e557ea151c89";
  row.nasAddress = "10.1.1.1";
  EXPECT_EQ(sessionRecordText(row, utcCalendarTime),
            "\tRadAcctId = \"4711\"\n"
            "\tAcctUniqueId = \"40bbef0270e64a025bf2e557ea151c89\"\n"
            "\tUserName = \"\"\n"
            "\tNASIPAddress = \"10.1.1.1\"\n"
            "\tNASPortId = \"7\"\n"
            "\tAcctStartTime = \"2027-01-04 11:49:13\"\n"
            "\tAcctStopTime = \"\"\n"
            "\tFramedIPAddress = \"10.0.0.7\"\n");
}

}  // namespace
}  // namespace dialmate
