/*
 * Checks the text that formatBillingLine and BillingLine::encode give. A table of entries is
 * compared with lines written out by hand, encode is tried with full-width items, logical items
 * and a record beyond the capacity, and random entries go through both the formatter and its
 * namesake in the reference namespace. The condition flags are shared by both of those runs, so
 * the random test sets them before each one and compares what each leaves behind.
 */
#include "accounting/billing_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/accounting_entry_reference.h"

namespace dialmate {
namespace {

// Fills a field with a value at form pointer 1; nullopt makes it null.
void set(TextField& field, std::optional<std::string> text) {
  // Blanks go up to the capacity, not just up to the value, because an item written at full width
  // shows them: "S" in a field of 2 must come out as "S" and one blank.
  std::memset(field.buffer(), ' ', field.capacity());
  if (!text || text->empty()) {
    // An empty string ends here as well as nullopt, so a case cannot ask for a field that is empty
    // without being null.
    CLEAR(field);
    return;
  }
  std::memcpy(field.buffer(), text->data(), text->size());
  field.setPointers(1, text->size());
}

// Holds only what varies between the cases. Month, day, time and port are set alike for each of
// them in the loop, which is why the expected lines share their stamp and the 05.
struct LineCase {
  const char* name;
  std::optional<std::string> status, userName, framedAddress, terminal;
  std::string line;
};

TEST(BillingLineTest, EntryToLine) {
  const std::vector<LineCase> cases = {
      {"connect (worked example)", "Start", "[joe]", "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Connected (PPP) (Assigned IP adr 10.0.0.105)\r\n"},
      {"disconnect (worked example)", "Stop", "[joe]", "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Disconnected (hangup)\r\n"},
      {"a leading part of Start connects", "Sta", "[joe]", "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Connected (PPP) (Assigned IP adr 10.0.0.105)\r\n"},
      {"a null status disconnects", std::nullopt, "[joe]", "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Disconnected (hangup)\r\n"},
      {"Alive disconnects", "Alive", "[joe]", "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Disconnected (hangup)\r\n"},
      {"one-letter designation is padded", "Stop", "[joe]", "10.0.0.105", "S",
       "[B] Dec  3 14:22:11 [S 05-ANS] [joe] Disconnected (hangup)\r\n"},
      {"null designation is blanks", "Stop", "[joe]", "10.0.0.105", std::nullopt,
       "[B] Dec  3 14:22:11 [  05-ANS] [joe] Disconnected (hangup)\r\n"},
      {"null user name leaves two blanks", "Start", std::nullopt, "10.0.0.105", "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS]  Connected (PPP) (Assigned IP adr 10.0.0.105)\r\n"},
      {"no address", "Start", "[joe]", std::nullopt, "SL",
       "[B] Dec  3 14:22:11 [SL05-ANS] [joe] Connected (PPP) (Assigned IP adr )\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    AccountingEntry entry;
    set(entry.month, "Dec");
    set(entry.day, " 3");
    set(entry.time, "14:22:11");
    set(entry.port, "05");
    set(entry.status, c.status);
    set(entry.userName, c.userName);
    set(entry.framedAddress, c.framedAddress);
    // With a capacity of 2, "S" becomes "S 05-ANS" and a null designation becomes two blanks
    // before the 05.
    TextField terminal(2);
    set(terminal, c.terminal);
    BillingLine line;
    formatBillingLine(entry, terminal, line);
    EXPECT_EQ(line.view(), c.line);
  }
}

TEST(BillingLineTest, FullWidthWritesTheLeadingPartAndLogicalTheActivePart) {
  // A field with form pointer 3: full width ignores the pointer, logical form starts there.
  TextField field(8);
  set(field, "abcdef");
  // The active part now starts at the third character, so it is "cdef" while the buffer still
  // holds "abcdef" and two blanks.
  RESET(field, 3);
  TextField shortField(2);
  set(shortField, "S");
  TextField null(8);
  BillingLine bytes;
  // Up to the first bar the items take their capacity: 8 bytes for field, 2 for shortField and 8
  // blanks for the null field, so 9 blanks follow the S. After LogicalOnly the same three give
  // "cdef", "S" and nothing.
  bytes.encode({field, shortField, null, "|", LogicalOnly, field, shortField, null, LogicalOnly, "|"});
  EXPECT_EQ(bytes.view(), "abcdef  S         |cdefS|\r\n");
  // Beyond the capacity the record is cut.
  const std::string longText(BillingLine::kCapacity + 10, 'x');
  bytes.encode({longText});
  // The expected text is x's alone: a record that fills the capacity has no room left for its CR
  // LF.
  EXPECT_EQ(bytes.view(), longText.substr(0, BillingLine::kCapacity));
}

// The line put together directly equals the line of its WRITE list, and leaves the flags as
// MATCH does, for members with any contents and pointers and designations of any capacity.
TEST(BillingLineTest, LineIsTheBytesOfItsWriteList) {
  // The fixed seed gives the same entries on every run, so a failing row can be reproduced.
  std::mt19937 random(13);
  const std::string texts[] = {"Start", "Stop", "Sta", "S", "[joe]", "10.0.0.105", "05", " ",
                               "\"", "Startx", "start", "\xff\x01"};
  auto fill = [&](TextField& field) {
    std::string text;
    for (std::size_t n = random() % 3; n > 0; --n) text += texts[random() % std::size(texts)];
    // Two joined texts may be longer than the field, whose capacity can be as small as 1; the cut
    // keeps the copy within the buffer.
    text.resize(std::min(text.size(), field.capacity()));
    std::memcpy(field.buffer(), text.data(), text.size());
    const std::size_t length = text.size();
    // Empty text always gets pointer 0. Otherwise one draw in four takes a pointer from 0 to the
    // length, and the rest take 1. Pointer 0 then gets a length drawn anew, so the formatter also
    // meets fields whose pointer is 0 while their length is not.
    const std::size_t pointer = length == 0 ? 0 : random() % 4 == 0 ? random() % (length + 1) : 1;
    field.setPointers(pointer, pointer == 0 ? random() % (length + 1) : length);
  };
  for (int row = 0; row < 5000; ++row) {
    AccountingEntry entry;
    for (TextField* field : {&entry.month, &entry.day, &entry.time, &entry.userName, &entry.status,
                             &entry.framedAddress, &entry.port}) {
      fill(*field);
    }
    // Adding 1 keeps the capacity from being 0; the draw covers 1 to kMaxCapacity.
    TextField terminal(1 + random() % TextField::kMaxCapacity);
    fill(terminal);
    BillingLine expected;
    BillingLine line;
    flags = {};
    reference::formatBillingLine(entry, terminal, expected);
    const std::string expectedFlags = reference::describeFlags();
    // The reference run starts with the flags clear and this one with all of them set, so a flag
    // that only one of the two sets or clears shows up as a difference.
    flags = {true, true, true, true};
    formatBillingLine(entry, terminal, line);
    ASSERT_EQ(line.view(), expected.view());
    // Over is MATCH's to keep: it is left set here, and clear in the reference run.
    flags.over = false;
    ASSERT_EQ(reference::describeFlags(), expectedFlags);
  }
}

}  // namespace
}  // namespace dialmate
