/*
 * Checks the layout of the error text, the statement numbers, and both ways out of raise(). The
 * trap is armed once and fired twice: the first error must reach the handler and the second must
 * stop the program, which shows that firing disarms it.
 */
#include "text/io_trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/stop.h"

namespace dialmate {
namespace {

TEST(IoTrapTest, ErrorTextHasNumberStatementAndHostCode) {
  struct Case {
    int number;
    std::uint32_t statement;
    int hostCode;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kPrepareFailed, 0x0A3F0057, 5, "I10 0A3F0057  00005"},
      {kNotOpen, 0xFFFFFFFF, 0, "I05 FFFFFFFF"},
      {kOpenFailed, 0x12, 2, "I03 00000012  00002"},
      {kRemovalFailed, 0, 11, "I30 00000000  00011"},
      {kShortWrite, 1, 123456, "I08 00000001  23456"},  // five digits at most
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatErrorText(c.number, c.statement, c.hostCode), c.text) << c.text;
  }
}

TEST(IoTrapTest, StatementIdsDifferByLineAndStayTheSame) {
  auto here = SourcePlace::current();
  auto next = SourcePlace::current();
  // Both places are in one file, so the file's half is equal and the line alone makes the
  // difference.
  EXPECT_NE(statementId(here), statementId(next));
  EXPECT_EQ(statementId(here), statementId(here));
  EXPECT_EQ(statementId(here) & 0xFFFF, here.line() & 0xFFFF);
}

TEST(IoTrapTest, ArmedTrapFillsInfoFieldCutAndDisarms) {
  IoTrap trap;
  TextField info(5);
  trap.TRAP(Handler::RadiusInput, info);
  // Taken once and handed to raise(), so that the expected text below can be built from the same
  // statement number.
  const auto where = SourcePlace::current();
  try {
    trap.raise(kOpenFailed, where, 2);
    ADD_FAILURE() << "raise returned";
  } catch (const IoError& error) {
    EXPECT_EQ(error.handler, Handler::RadiusInput);
    EXPECT_EQ(error.number, kOpenFailed);
  }
  // Five characters hold "I03 " and the first digit of the statement.
  EXPECT_EQ(info.activePart(), formatErrorText(kOpenFailed, statementId(where), 2).substr(0, 5));
  EXPECT_EQ(trap.handler(), Handler::None);
  // Disarmed: the next error goes to the error line and stops, also without a hook.
  std::vector<std::string> shown;
  // This hook returns, so the StopRequest expected next is thrown by raise() itself.
  trap.setUnhandled([&](std::string_view text) { shown.emplace_back(text); });
  EXPECT_THROW(trap.raise(kNullName, SourcePlace::current(), 0), StopRequest);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].substr(0, 4), "I11 ");
  // Four characters for "I11 " and eight digits for the statement.
  EXPECT_EQ(shown[0].size(), 12u);  // no host code
  IoTrap bare;
  EXPECT_THROW(bare.raise(kNotOpen, SourcePlace::current(), 0), StopRequest);
}

}  // namespace
}  // namespace dialmate
