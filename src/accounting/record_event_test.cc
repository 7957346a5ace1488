#include "accounting/record_event.h"

#include <gtest/gtest.h>

#include <string>

namespace dialmate {
namespace {

// A record as the server writes it: the date line, the attribute lines, the empty line.
std::string record(const std::string& attributes, const std::string& date = "Tue Dec 22 16:00:05 2026") {
  return date + "\n" + attributes + "\n";
}

const std::string kStart =
    "\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n\tAcct-Delay-Time = 0\n"
    "\tAcct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\n";

// The same event whatever else the copies hold; another status, session or interim update's
// session time is another event; a record that lacks the unique id or the status has none.
TEST(RecordEventTest, TheStatusAndTheUniqueIdTellTheEvent) {
  const RecordEvent start = recordEventOf(record(kStart));
  ASSERT_TRUE(start.known);
  EXPECT_TRUE(start.whole);
  EXPECT_EQ(start.length, record(kStart).size());
  EXPECT_EQ(start.seconds, 1797955205);
  struct Case {
    const char* name;
    std::string record;
    bool known;
    bool same;
  } cases[] = {
      {"sent again later with a new delay",
       record("\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n\tAcct-Delay-Time = 5\n"
              "\tAcct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\n",
              "Tue Dec 22 16:00:10 2026"),
       true, true},
      {"CR LF and blanks in front", "Tue Dec 22 16:00:05 2026\r\n        Acct-Status-Type = Start\r\n"
       "        Acct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\r\n\r\n", true, true},
      {"its stop", record("\tAcct-Status-Type = Stop\n\tAcct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\n"),
       true, false},
      {"another session", record("\tAcct-Status-Type = Start\n\tAcct-Unique-Session-Id = \"00\"\n"),
       true, false},
      {"no unique id", record("\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n"), false,
       false},
      {"no status", record("\tAcct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\n"), false, false},
      {"the unique id in the next record",
       record("\tAcct-Status-Type = Start\n") + record("\tAcct-Unique-Session-Id = \"5f\"\n"), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordEvent event = recordEventOf(c.record);
    EXPECT_EQ(event.known, c.known);
    if (c.known) {
      EXPECT_EQ(event.digest == start.digest, c.same);
    }
  }
  const std::string interim = "\tAcct-Status-Type = Interim-Update\n"
                              "\tAcct-Unique-Session-Id = \"5f3a9c0d1e2f3a4b\"\n";
  const RecordEvent first = recordEventOf(record(interim + "\tAcct-Session-Time = 60\n"));
  EXPECT_EQ(recordEventOf(record("\tAcct-Session-Time = 60\n" + interim)).digest, first.digest);
  EXPECT_NE(recordEventOf(record(interim + "\tAcct-Session-Time = 120\n")).digest, first.digest);
  // A record whose end is not among the bytes: what is there, and not whole.
  const RecordEvent cut =
      recordEventOf("Tue Dec 22 16:00:05 2026\n\tAcct-Status-Type = Start\n\tAcct-Uni");
  EXPECT_FALSE(cut.whole);
  EXPECT_FALSE(cut.known);
  EXPECT_EQ(recordEventOf("a damaged date\n" + kStart + "\n").seconds, 0);
}

}  // namespace
}  // namespace dialmate
