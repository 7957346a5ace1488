/*
 * Checks the accounting record parser in two ways. The first tests give a parser lists of log
 * lines and compare what it tells with values written out by hand. The later ones hand each record
 * to a reference parser and to the parser, and compare as text the outcome, the state, the entry
 * and the condition flags. Lines must go in log order, because what a parser seeks depends on the
 * lines it took before. The flags are shared, so the reference's result is put into text before
 * the other parser runs.
 */
#include "accounting/accounting_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/reference/accounting_entry_reference.h"

namespace dialmate {
namespace {

// A record as reading delivers it: TAB expanded to the next multiple of 8, cut at 80.
void fillRecord(TextField& record, std::string_view text) {
  std::string expanded;
  for (char c : text) {
    if (c == '\t') {
      // The blank comes before the test, so a TAB that already stands at a multiple of 8 still
      // moves on: a leading one gives 8 blanks, one after 'ab' gives 6.
      do expanded += ' '; while (expanded.size() % 8 != 0);
    } else {
      expanded += c;
    }
  }
  // Cut before the copy below, which would otherwise write past the field's buffer.
  expanded.resize(std::min<std::size_t>(expanded.size(), record.capacity()));
  // Callers use one field for line after line; blanking all of it keeps the tail of a longer line
  // from staying behind a shorter one.
  std::memset(record.buffer(), ' ', record.capacity());
  std::memcpy(record.buffer(), expanded.data(), expanded.size());
  // An empty line must become a null record, pointer 0 and length 0, since that is what closes an
  // accounting record. A line of one TAB is not null: it starts at position 1 and has length 8.
  record.setPointers(expanded.empty() ? 0 : 1, expanded.size());
}

// An entry's members as plain strings, so that an entry read earlier keeps its values while the
// parser fills the same AccountingEntry again.
struct Expected {
  std::string month, day, time, userName, status;
  std::optional<std::string> framedAddress;  // nullopt: null
  std::string port;
};

// A null field reads as an empty string here, as the day and time of the 'short date line' case
// show; the address therefore needs its own isNull() test in readLog().
std::string value(const TextField& field) { return std::string(field.activePart()); }

// What one whole log gave. Names and outcomes are kept apart from the entries, because a record
// may announce its user and still close without an entry.
struct Result {
  std::vector<Expected> entries;
  std::vector<std::string> shownNames;  // the user name's leading part when it was announced
  std::vector<std::string> outcomes;    // each outcome but Continue, in order
};

// Runs a whole log through one parser and one entry. Both live across all the lines: the parser
// remembers which line it seeks, and the members fill up over several lines until EntryComplete.
Result readLog(const std::vector<std::string>& records) {
  AccountingEntryParser reader;
  AccountingEntry entry;
  TextField record(AccountingEntryParser::kRecordCapacity);
  Result result;
  for (const std::string& text : records) {
    fillRecord(record, text);
    switch (reader.take(record, entry)) {
      // Lines passed over and an accepted status line both land here; the status shows only later,
      // in the completed entry.
      case AccountingEntryParser::Outcome::Continue:
        break;
      case AccountingEntryParser::Outcome::RecordStarted:
        result.outcomes.push_back("record");
        break;
      case AccountingEntryParser::Outcome::NoUserName:
        result.outcomes.push_back("no User-Name");
        break;
      case AccountingEntryParser::Outcome::NoStatus:
        result.outcomes.push_back("no Acct-Status-Type");
        break;
      case AccountingEntryParser::Outcome::UserNameKnown:
        // Taken at once, before the status and the address are known: a record that closes without
        // a status has no entry to read the name from later.
        result.shownNames.emplace_back(entry.userName.leadingPart());
        break;
      case AccountingEntryParser::Outcome::EntryComplete:
        result.outcomes.push_back("entry");
        // Every member must start at position 1: the billing line writes the active parts.
        for (const TextField* f : {&entry.month, &entry.day, &entry.time, &entry.userName,
                                   &entry.status, &entry.framedAddress, &entry.port}) {
          // Pointer 0 is a null member, such as a missing address; 1 is the first position.
          EXPECT_TRUE(f->formPointer() <= 1);
        }
        result.entries.push_back(
            {value(entry.month), value(entry.day), value(entry.time), value(entry.userName),
             value(entry.status),
             entry.framedAddress.isNull() ? std::nullopt
                                          : std::optional<std::string>(value(entry.framedAddress)),
             value(entry.port)});
        break;
    }
  }
  return result;
}

// The ten records of the classic example, with the date, user, status and address replaceable.
std::vector<std::string> classic(std::string date = "Tue Dec  3 14:03:21 1996",
                                 std::string user = "\"jsmith\"", std::string status = "Start",
                                 std::string address = "192.168.1.105") {
  // The address line already completes the entry, so the Acct-Delay-Time line and the closing
  // empty line are taken between records and give nothing more.
  return {date,
          "\tAcct-Session-Id = \"00000012\"",
          "\tUser-Name = " + user,
          "\tNAS-IP-Address = 192.168.1.1",
          "\tNAS-Port = 5",
          "\tAcct-Status-Type = " + status,
          "\tFramed-Protocol = PPP",
          "\tFramed-Address = " + address,
          "\tAcct-Delay-Time = 0",
          ""};
}

// Joins records into one log in the order given, so that the effect of one record on the next can
// be tested.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Today's server: Framed-IP-Address, other attributes in other places.
const std::vector<std::string> kTodaysRecord = {
    "Tue Dec 22 15:30:44 2026",      "\tUser-Name = \"user001\"",
    "\tAcct-Status-Type = Stop",     "\tAcct-Session-Id = \"5A000001\"",
    "\tNAS-IP-Address = 127.0.0.1",  "\tNAS-Port = 1",
    "\tFramed-IP-Address = 192.168.10.7", "\tAcct-Session-Time = 60",
    "\tTimestamp = 1797953444",      ""};

struct LogCase {
  const char* name;
  std::vector<std::string> records;
  // An empty list is an expectation too: the log must give no entry at all.
  std::vector<Expected> entries;
};

TEST(AccountingEntryParserTest, LogToEntries) {
  // The quotes around the name come out as brackets, and the port is the last two digits of the
  // address's last part: 105 gives '05', 212 gives '12', 5 is filled up to '05', and a last part
  // that is empty or missing gives '00'.
  const Expected jsmith{"Dec", " 3", "14:03:21", "[jsmith]", "Start", "192.168.1.105", "05"};
  // Some values follow from fixed positions. Month, day and time start at positions 5, 9 and 12 of
  // the date line, so 'Tue Dec' has a month only, and 'User-Name = "ab"', which has no blank in
  // front and so counts as a date line, gives '-Na', 'e ' and ' "ab"'. The name's first character
  // gives way to '[' even when it is no quote, so jsmith becomes '[smith'. A quoted name of 30
  // characters loses its last one and the closing bracket to the field's capacity of 30.
  const std::vector<LogCase> cases = {
      {"classic example", classic(), {jsmith}},
      {"second example",
       classic("Tue Dec 10 09:15:02 1996", "\"mjones\"", "Stop", "192.168.100.212"),
       {{"Dec", "10", "09:15:02", "[mjones]", "Stop", "192.168.100.212", "12"}}},
      {"one-digit octet", classic(std::string("Tue Dec  3 14:03:21 1996"), "\"a\"", "Start", "10.0.0.5"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "10.0.0.5", "05"}}},
      {"octet 0", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "10.0.0.0"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "10.0.0.0", "00"}}},
      {"two-digit octet", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "10.0.0.10"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "10.0.0.10", "10"}}},
      {"address with a second word", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "10.0.0.5 x"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "10.0.0.5", "05"}}},
      {"address ending in a dot", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "10.0.0."),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "10.0.0.", "00"}}},
      {"address without a dot", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "dynamic"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "dynamic", "00"}}},
      {"empty address value", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", ""),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", " ", "00"}}},
      {"dot at position 14 of the value", classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", "1234567890123.7"),
       {{"Dec", " 3", "14:03:21", "[a]", "Start", "1234567890123.7", "07"}}},
      {"quote inside the name", classic("Tue Dec  3 14:03:21 1996", "\"jo\"hn\""),
       {{"Dec", " 3", "14:03:21", "[jo]hn]", "Start", "192.168.1.105", "05"}}},
      {"name without quotes", classic("Tue Dec  3 14:03:21 1996", "jsmith"),
       {{"Dec", " 3", "14:03:21", "[smith", "Start", "192.168.1.105", "05"}}},
      {"name of 30 characters is cut",
       classic("Tue Dec  3 14:03:21 1996", "\"abcdefghijklmnopqrstuvwxyz1234\""),
       {{"Dec", " 3", "14:03:21", "[abcdefghijklmnopqrstuvwxyz123", "Start", "192.168.1.105", "05"}}},
      {"eight blanks instead of a TAB",
       [] {
         // Only a TAB in front is replaced; the date line and the empty line stay as they are.
         // fillRecord() then builds the same characters as from the TAB form, so the same entry is
         // due.
         auto r = classic();
         for (auto& s : r) if (!s.empty() && s[0] == '\t') s = "        " + s.substr(1);
         return r;
       }(),
       {jsmith}},
      {"short date line", classic("Tue Dec"),
       {{"Dec", "", "", "[jsmith]", "Start", "192.168.1.105", "05"}}},
      {"only attribute and empty lines",
       {"\tUser-Name = \"x\"", "", "\tAcct-Status-Type = Start", "", "\tFramed-Address = 1.2.3.4"},
       {}},
      {"a date line as the last record", concat({classic(), {"Wed Dec  4 10:00:00 1996"}}), {jsmith}},
      {"log ends after the status line",
       concat({classic(), {"Wed Dec  4 10:00:00 1996", "\tUser-Name = \"b\"", "\tAcct-Status-Type = Stop"}}),
       {jsmith}},
      {"User-Name without TAB is a date line, never the user line",
       {"User-Name = \"ab\"", "User-Name = \"zz\"", "\tUser-Name = \"cd\"", "\tAcct-Status-Type = Start",
        "\tFramed-Address = 1.2.3.4", ""},
       {{"-Na", "e ", " \"ab\"", "[cd]", "Start", "1.2.3.4", "04"}}},
      {"a TAB alone matches every attribute line",
       {"Tue Dec  3 14:03:21 1996", "\t", "\t", "\t", ""},
       {{"Dec", " 3", "14:03:21", "", "", " ", "00"}}},
      {"today's server: Framed-IP-Address and LF-era attribute order", kTodaysRecord,
       {{"Dec", "22", "15:30:44", "[user001]", "Stop", "192.168.10.7", "07"}}},
      {"record without User-Name bills nobody else",
       concat({{"Tue Dec  3 14:00:00 1996", "\tAcct-Status-Type = Accounting-On",
                "\tNAS-IP-Address = 10.0.0.1", ""},
               classic()}),
       {jsmith}},
      {"record without Acct-Status-Type gives no line",
       concat({{"Tue Dec  3 14:00:00 1996", "\tUser-Name = \"ghost\"", "\tFramed-Address = 1.2.3.4", ""},
               classic()}),
       {jsmith}},
      {"record without an address gives a line with none",
       concat({{"Tue Dec  3 14:00:00 1996", "\tUser-Name = \"noaddr\"", "\tAcct-Status-Type = Stop", ""},
               classic()}),
       {{"Dec", " 3", "14:00:00", "[noaddr]", "Stop", std::nullopt, "00"}, jsmith}},
      {"attributes out of order: the address before the status is not seen",
       {"Tue Dec  3 14:00:00 1996", "\tUser-Name = \"a\"", "\tFramed-IP-Address = 1.2.3.4",
        "\tAcct-Status-Type = Start", ""},
       {{"Dec", " 3", "14:00:00", "[a]", "Start", std::nullopt, "00"}}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = readLog(c.records);
    // Leaves the test when the counts differ, because the loop below indexes both lists up to the
    // expected count.
    ASSERT_EQ(result.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Expected& got = result.entries[i];
      const Expected& want = c.entries[i];
      EXPECT_EQ(got.month, want.month);
      EXPECT_EQ(got.day, want.day);
      EXPECT_EQ(got.time, want.time);
      EXPECT_EQ(got.userName, want.userName);
      EXPECT_EQ(got.status, want.status);
      // Compared as optionals, so a null address differs from the single blank that an empty
      // address value gives.
      EXPECT_EQ(got.framedAddress, want.framedAddress);
      EXPECT_EQ(got.port, want.port);
    }
  }
}

// Each record's start is told, and so is what a record that gives no entry lacks, so that the
// record can be kept aside; a record without an address is an entry.
TEST(AccountingEntryParserTest, TellsEachRecordsStartAndWhatARecordWithoutEntryLacks) {
  // The second record is followed by two empty lines: the first closes it with 'no
  // Acct-Status-Type', the second falls between records and gives Continue, so it adds nothing to
  // the list.
  Result result = readLog(concat({{"Tue Dec  3 14:00:00 1996", "\tNAS-IP-Address = 10.0.0.1", ""},
                                   {"Tue Dec  3 14:00:01 1996", "\tUser-Name = \"ghost\"", "", ""},
                                   {"Tue Dec  3 14:00:02 1996", "\tUser-Name = \"a\"",
                                    "\tAcct-Status-Type = Stop", ""},
                                   classic()}));
  EXPECT_EQ(result.outcomes,
            (std::vector<std::string>{"record", "no User-Name", "record", "no Acct-Status-Type",
                                      "record", "entry", "record", "entry"}));
}

// The second record's user line is a TAB alone. Its eight blanks agree with the line start over
// the shorter length, so it matches and a null name is announced. The empty line then closes the
// record for want of a status: the name is shown though no entry follows.
TEST(AccountingEntryParserTest, AnnouncesEachUserAsSoonAsItIsRead) {
  Result result = readLog(concat({classic(), {"Tue Dec  3 15:00:00 1996", "\t", ""}}));
  ASSERT_EQ(result.shownNames.size(), 2u);
  EXPECT_EQ(result.shownNames[0], "[jsmith]");
  EXPECT_EQ(result.shownNames[1], "");  // a null name, shown as 30 blanks
}

TEST(AccountingEntryParserTest, RestartDropsAnUnfinishedRecord) {
  AccountingEntryParser reader;
  AccountingEntry entry;
  TextField record(AccountingEntryParser::kRecordCapacity);
  for (const char* text : {"Tue Dec  3 14:00:00 1996", "\tUser-Name = \"half\""}) {
    fillRecord(record, text);
    // The outcomes are not looked at; these lines only bring the parser to where it seeks the
    // status line.
    reader.take(record, entry);
  }
  EXPECT_FALSE(reader.betweenRecords());
  reader.restart();
  EXPECT_TRUE(reader.betweenRecords());
  // The next record is sought as a date line again: an attribute line is skipped.
  fillRecord(record, "\tAcct-Status-Type = Start");
  // A parser still seeking the status line would also answer Continue here, but would then seek
  // the address; the betweenRecords() test that follows tells the two apart.
  EXPECT_EQ(reader.take(record, entry), AccountingEntryParser::Outcome::Continue);
  EXPECT_TRUE(reader.betweenRecords());
}

// Both parsers take the same records, and after each must leave the same: outcome, state,
// every member's buffer and pointers, and the condition flags. The flags are set to
// something else before each take, so that a flag left alone must be left alone by both.
class SameAsTheFieldOperations {
 public:
  void take(const TextField& record) {
    flags = {true, true, true, true};
    auto expectedOutcome = reference_.take(record, expectedEntry_);
    const std::string expected =
        reference::describeTake(expectedOutcome, reference_.betweenRecords(), expectedEntry_);
    flags = {true, true, true, true};
    auto outcome = parser_.take(record, entry_);
    const std::string got = reference::describeTake(outcome, parser_.betweenRecords(), entry_);
    // A failed ASSERT_EQ leaves only this function, so the calling test goes on with its next
    // record.
    ASSERT_EQ(got, expected) << "record " << record.formPointer() << ","
                             << record.logicalLength() << " [" << record.bufferView() << "]";
  }
  // The same for a record given as its parts, as the detail log's reader gives a line that
  // begins with a TAB: its blanks, then its text. A record that the parser says it passes over
  // is one that take() continues after, in the same state, with the same flags.
  void take(std::size_t blanks, std::string_view text) {
    // The reference gets the same characters joined into one field, so this holds take() by parts
    // to the result of the field form.
    TextField record(AccountingEntryParser::kRecordCapacity);
    fillRecord(record, std::string(blanks, ' ') + std::string(text));
    flags = {true, true, true, true};
    auto expectedOutcome = reference_.take(record, expectedEntry_);
    const std::string expected =
        reference::describeTake(expectedOutcome, reference_.betweenRecords(), expectedEntry_);
    flags = {true, true, true, true};
    // Read before take(), which may move the state on.
    const bool between = parser_.betweenRecords();
    // Asked first, while the parser still seeks what take() is about to decide on. It is const and
    // writes only the flags, which are set again below.
    const bool passed = parser_.passesOver(blanks, text);
    const std::string passedFlags = reference::describeFlags();
    flags = {true, true, true, true};
    auto outcome = parser_.take(blanks, text, entry_);
    const std::string got = reference::describeTake(outcome, parser_.betweenRecords(), entry_);
    ASSERT_EQ(got, expected) << blanks << " blanks, then [" << text << "]";
    // False only means that take() must decide, so there is nothing more to hold the answer to.
    if (!passed) return;
    ++passedOver;
    ASSERT_EQ(outcome, AccountingEntryParser::Outcome::Continue) << "[" << text << "]";
    ASSERT_EQ(parser_.betweenRecords(), between);
    // The flags now hold what take() left. Both calls began from the same values, so a reader that
    // skips take() after a true answer ends with the same flags.
    ASSERT_EQ(reference::describeFlags(), passedFlags) << "[" << text << "]";
  }
  int passedOver = 0;  // records that the parser said it passes over
  // Both restart together, or they would seek different lines from here on.
  void restart() {
    reference_.restart();
    parser_.restart();
  }

 private:
  // Each parser fills an entry of its own that lives as long as this object, so what earlier
  // records left in the members is compared as well.
  reference::AccountingEntryParser reference_;
  AccountingEntryParser parser_;
  AccountingEntry expectedEntry_;
  AccountingEntry entry_;
};

TEST(AccountingEntryParserTest, TakesWhatTheFieldOperationsTakeFromTheTable) {
  std::vector<std::vector<std::string>> logs = {
      classic(),
      classic("Tue Dec 10 09:15:02 1996", "\"mjones\"", "Stop", "192.168.100.212"),
      kTodaysRecord,
      {"User-Name = \"ab\"", "\t", "\t", "\t", "", "Tue Dec", "\tUser-Name = \"jo\"hn\"",
       "\tAcct-Status-Type = Sta", "\tFramed-Address = ", "", "x", "\tUser-Name = jsmith",
       "\tAcct-Status-Type = Start", "\tFramed-IP-Address = 1234567890123.7", ""},
  };
  // Addresses at the edges of the 15-character field and of the port rule: '123456789012345' fills
  // the field without a dot, '12345678901234.' has its dot in the last place, '1234567890123.' in
  // place 14, and \x01 is a character below the blank.
  for (const char* address : {"10.0.0.5", "10.0.0.0", "10.0.0.10", "10.0.0.5 x", "10.0.0.",
                              "dynamic", "", " 1.2.3.4", "1.2.3.4 5", "123456789012345",
                              "12345678901234.", "1234567890123.", "1.2.3.\x01", "1.2.3.4\x01"}) {
    logs.push_back(classic("Tue Dec  3 14:03:21 1996", "\"a\"", "Start", address));
  }
  // One pair of parsers serves all the logs, so each later log starts with members that the one
  // before has filled.
  SameAsTheFieldOperations parsers;
  TextField record(AccountingEntryParser::kRecordCapacity);
  for (const auto& log : logs) {
    for (const std::string& text : log) {
      fillRecord(record, text);
      parsers.take(record);
    }
  }
}

// Lines that agree with a line start up to each of its places and there differ (by a lower
// character, a higher one, one above 0x7F) or end, taken whole and as a TAB's blanks and
// text: the line starts are compared several characters at a time.
TEST(AccountingEntryParserTest, TakesWhatTheFieldOperationsTakeWhereALineStartDiffers) {
  const std::string lineStarts[] = {"User-Name = ", "Acct-Status-Type = ", "Framed-Address = ",
                                    "Framed-IP-Address = "};
  SameAsTheFieldOperations parsers;
  for (std::size_t blanks : {std::size_t{0}, std::size_t{8}}) {
    SCOPED_TRACE(blanks);
    // With blanks 0 the eight blanks are part of the text, so the line has the same characters
    // either way. passesOver() accepts an attribute line only when its blanks come apart from the
    // text.
    const std::string lead = blanks == 0 ? "        " : "";
    for (std::size_t sought = 0; sought < std::size(lineStarts); ++sought) {
      const std::string& start = lineStarts[sought];
      // The lines before the one that this line start is sought in.
      parsers.take(0, "Tue Dec  3 14:03:21 1996");
      // Both address lines are sought after the status line, so at most two lines go before: for
      // sought = 3 still only User-Name and Acct-Status-Type.
      for (std::size_t before = 0; before < sought && before < 2; ++before) {
        parsers.take(blanks, lead + lineStarts[before] + "Start");
      }
      for (std::size_t at = 0; at < start.size(); ++at) {
        const std::string agreeing = lead + start.substr(0, at);
        parsers.take(blanks, agreeing);
        for (int change : {-1, 1}) {
          parsers.take(blanks, agreeing + static_cast<char>(start[at] + change) + "x");
        }
        // The parser compares characters as unsigned, so 0xFF is higher than any character of a
        // line start; as a signed char it would be lower.
        parsers.take(blanks, agreeing + "\xff\"jsmith\"");
      }
      parsers.take(blanks, lead + start + "\"jsmith\"");
      // Closes whatever record is still open, so that the next date line is taken as one.
      parsers.take(0, "");
      parsers.take(blanks, lead + "Acct-Delay-Time = 0");  // between records
      parsers.take(0, "");
    }
  }
  // Keeps the comparison from being empty: a passesOver() that declined every record would pass
  // all the checks above, since take() returns early after a false answer.
  EXPECT_GT(parsers.passedOver, 100);
}

// Records made of the pieces that the rules look at, with any form pointer and length.
TEST(AccountingEntryParserTest, TakesWhatTheFieldOperationsTakeFromAnyRecord) {
  // A fixed seed gives the same rows on each run, so a failing record comes up again.
  std::mt19937 random(13);
  // The starts that are cut short matter because a record shorter than a line start still matches
  // when it agrees as far as it goes.
  const std::vector<std::string> starts = {
      "        User-Name = ", "        Acct-Status-Type = ", "        Framed-Address = ",
      "        Framed-IP-Address = ", "        User", "        Framed-", "Tue Dec  3 14:03:21 1996",
      " ", "\x01", "", "        "};
  const std::string pieces[] = {"\"", "\"jsmith\"", ".", "1", "12", "123", "Start", "Stop",
                                " ", "\x01", "\x7f", "10.0.0.", "\xff", "x"};
  SameAsTheFieldOperations parsers;
  TextField record(AccountingEntryParser::kRecordCapacity);
  for (int row = 0; row < 20000; ++row) {
    std::string text = starts[random() % starts.size()];
    for (std::size_t n = random() % 8; n > 0; --n) text += pieces[random() % std::size(pieces)];
    // The longest start has 28 characters and seven pieces of eight add 56, together 84, which is
    // more than the field's 80; the copy below relies on this cut.
    text.resize(std::min<std::size_t>(text.size(), record.capacity()));
    // Whatever the buffer held beyond the record stays.
    std::memcpy(record.buffer(), text.data(), text.size());
    std::size_t length = text.size();
    // An empty text gets pointer 0. Of the others about one in five gets a pointer anywhere from 0
    // to its length, and the rest start at 1.
    std::size_t pointer = length == 0 ? 0 : random() % 5 == 0 ? random() % (length + 1) : 1;
    // With pointer 0 the length is drawn as well, so null fields with a length other than 0 are
    // also compared.
    record.setPointers(pointer, pointer == 0 ? random() % (length + 1) : length);
    parsers.take(record);
    // Comes at any point of a record, so parsers also begin anew with members half filled.
    if (random() % 50 == 0) parsers.restart();
  }
}

}  // namespace
}  // namespace dialmate
