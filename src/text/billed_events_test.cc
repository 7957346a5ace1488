#include "text/billed_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/text_services.h"

namespace dialmate {
namespace {

constexpr std::int64_t kDay = BilledEvents::kWindowSeconds;
constexpr std::int64_t kNoon = 1797955200;

class BilledEventsTest : public testing_support::TextServicesTest {
 protected:
  BilledEventsTest() {
    host.makeDirectory("ipad");
    trap.TRAP(Handler::RadiusOutput, trapInfo);
    events_.placeBeside("ipad/billing.txt");
  }

  BilledEvents events_{files, trap};
};

// An event is billed elsewhere once another record noted it within the day before it; the
// record that noted it, read again after a crash, is no retransmission of itself. What was put
// on the disk is known to the next run, a line that a crash cut short is passed over, and
// what is older than a day before the newest is forgotten.
TEST_F(BilledEventsTest, AnEventIsBilledElsewhereWithinADayAndAcrossRuns) {
  EXPECT_EQ(events_.path(), "ipad/billing.txt.events");
  events_.note({1, 100, kNoon});
  EXPECT_TRUE(events_.billedElsewhere({1, 200, kNoon + 30}));
  EXPECT_FALSE(events_.billedElsewhere({1, 100, kNoon + 30})) << "its own record";
  EXPECT_FALSE(events_.billedElsewhere({2, 200, kNoon}));
  EXPECT_FALSE(events_.billedElsewhere({1, 200, kNoon + kDay + 1})) << "more than a day later";
  events_.note({1, 300, kNoon + 60});  // noted already: stays the first record's
  events_.note({2, 300, kNoon + 60});
  events_.sync();
  EXPECT_EQ(host.contents("ipad/billing.txt.events"),
            "1797955200 0000000000000001 0000000000000064\n"
            "1797955260 0000000000000002 000000000000012c\n");
  events_.note({3, 400, kNoon + 90});  // never synced: a kill loses it

  host.putFile("ipad/billing.txt.events",
               host.contents("ipad/billing.txt.events") + "1797955300 00000000000");
  BilledEvents next(files, trap);
  next.placeBeside("ipad/billing.txt");
  EXPECT_TRUE(next.billedElsewhere({1, 200, kNoon + 120}));
  EXPECT_TRUE(next.billedElsewhere({2, 200, kNoon + 120}));
  EXPECT_FALSE(next.billedElsewhere({3, 200, kNoon + 120}));
  next.note({4, 500, kNoon + kDay + 70});  // a day on: the first two are forgotten
  EXPECT_FALSE(next.billedElsewhere({1, 200, kNoon + kDay + 80}));
  EXPECT_EQ(next.held(), 1u);
  next.sync();
  EXPECT_EQ(host.contents("ipad/billing.txt.events").substr(90),
            "1797955300 00000000000\n1798041670 0000000000000004 00000000000001f4\n");
  // Noted but never put on the disk, as a pass that an error ended leaves it: the file is read
  // again, and the record billed again notes its event anew.
  events_.close();
  EXPECT_FALSE(events_.billedElsewhere({3, 200, kNoon + 120}));
}

// A file that holds far more than is remembered is written anew between passes, with what is
// remembered, under its own name.
TEST_F(BilledEventsTest, AFileOfForgottenEventsIsWrittenAnew) {
  for (std::uint64_t i = 0; i < 6000; ++i) {
    events_.note({i + 1, i, kNoon + static_cast<std::int64_t>(i) * 60});
  }
  events_.sync();
  EXPECT_EQ(events_.held(), 1441u) << "a day of minutes, and the minute that begins it";
  events_.close();
  events_.placeBeside("ipad/billing.txt");
  const std::string text = host.contents("ipad/billing.txt.events");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1441);
  EXPECT_EQ(text.substr(0, 45), "1798228740 00000000000011d0 00000000000011cf\n");
  EXPECT_FALSE(host.exists("ipad/billing.txt.new.events"));
  BilledEvents next(files, trap);
  next.placeBeside("ipad/billing.txt");
  EXPECT_TRUE(next.billedElsewhere({6000, 1, kNoon + 5999 * 60}));
}

}  // namespace
}  // namespace dialmate
