// The accounting pass in the built program: the billing log after whole cycles, and after the
// program was killed (SIGKILL) at many moments of a pass and started again.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

using namespace std::chrono_literals;

// A detail log as today's server writes it: LF ends, a TAB before each attribute, an empty
// line after every record; every tenth record a NAS's Accounting-On, which gives no line.
std::string detailLog(int count) {
  std::string text;
  char record[512];
  for (int i = 0; i < count; ++i) {
    if (i % 10 == 9) {
      std::snprintf(record, sizeof record,
                    "Tue Dec 22 %02d:%02d:%02d 2026\n\tAcct-Status-Type = Accounting-On\n"
                    "\tNAS-IP-Address = 127.0.0.1\n\n",
                    i / 3600 % 24, i / 60 % 60, i % 60);
    } else {
      std::snprintf(record, sizeof record,
                    "Tue Dec 22 %02d:%02d:%02d 2026\n\tUser-Name = \"u%06d\"\n"
                    "\tAcct-Status-Type = %s\n\tAcct-Session-Id = \"%08X\"\n"
                    "\tNAS-IP-Address = 127.0.0.1\n\tNAS-Port = %d\n"
                    "\tFramed-IP-Address = 10.%d.%d.%d\n\tTimestamp = 1797953444\n\n",
                    i / 3600 % 24, i / 60 % 60, i % 60, i, i % 3 == 0 ? "Start" : "Stop", i,
                    i % 32, i / 65536 % 256, i / 256 % 256, i % 256);
    }
    text += record;
  }
  return text;
}

// The records of a file of records kept aside, each with how many times it stands there after
// a heading (a copy that a kill cut short is another record here).
std::map<std::string, int> keptRecords(const std::string& kept) {
  std::map<std::string, int> records;
  auto nextLine = [&](std::size_t at) {
    const std::size_t end = kept.find('\n', at);
    return end == std::string::npos ? kept.size() : end + 1;
  };
  for (std::size_t heading = 0; heading < kept.size();) {
    const std::size_t record = nextLine(heading);
    std::size_t end = record;
    while (end < kept.size() && kept.compare(end, 3, "== ") != 0) end = nextLine(end);
    ++records[kept.substr(record, end - record)];
    heading = end;
  }
  return records;
}

void writeSite(const SiteDir& site, const std::string& detail) {
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "[B] Dec 22 00:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n");
  site.write("radius/detail", detail);
}

TEST(AccountingProgramTest, ACycleBillsTheDetailLogAndTheNextRemovesTheWorkFile) {
  SiteDir site;
  writeSite(site, detailLog(3));
  RunResult run = runProgram(site.path(), "x*");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(site.read("ipad/billing.txt"),
            "[B] Dec 22 00:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n"
            "[B] Dec 22 00:00:00 [SL00-ANS] [u000000] Connected (PPP) (Assigned IP adr 10.0.0.0)\r\n"
            "[B] Dec 22 00:00:01 [SL01-ANS] [u000001] Disconnected (hangup)\r\n"
            "[B] Dec 22 00:00:02 [SL02-ANS] [u000002] Disconnected (hangup)\r\n");
  EXPECT_FALSE(site.exists("radius/detail"));
  EXPECT_FALSE(site.exists("radius/detail.work"));
  EXPECT_FALSE(site.exists("radius/detail.progress"));
  // The second cycle found no detail log.
  EXPECT_THAT(run.output, ::testing::HasSubstr("Radius INPUT file name error"));
}

// SIGKILL at moments spread over a whole pass, then a restart: each time the billing log ends
// up exactly as one undisturbed cycle leaves it, and each record kept aside stands once in the
// file beside it.
TEST(AccountingProgramTest, AKillAtManyMomentsOfAPassAndARestartBillEachRecordOnce) {
  const std::string detail = detailLog(30000);
  std::string expected;
  std::map<std::string, int> kept;
  std::chrono::milliseconds undisturbed{};
  {
    SiteDir site;
    writeSite(site, detail);
    auto started = std::chrono::steady_clock::now();
    RunResult run = runProgram(site.path(), "*", 120s);
    undisturbed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_EQ(run.exitStatus, 0) << run.output.substr(0, 2000);
    expected = site.read("ipad/billing.txt");
    ASSERT_GT(expected.size(), 27000u * 60);
    kept = keptRecords(site.read("ipad/billing.txt.kept"));
    ASSERT_EQ(kept.size(), 3000u);
    for (const auto& [record, count] : kept) ASSERT_EQ(count, 1) << record;
  }
  const int kills = 16;
  for (int k = 0; k < kills; ++k) {
    auto delay = undisturbed * (k + 1) / kills;
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
    SiteDir site;
    writeSite(site, detail);
    {
      RunningProgram program(site.path());
      // Waiting for a text that never comes drains the program's output meanwhile.
      program.waitForOutput("never shown", delay);
      program.signal(SIGKILL);
      program.wait();
    }
    RunResult restart = runProgram(site.path(), "x*", 120s);
    ASSERT_EQ(restart.exitStatus, 0) << restart.output.substr(0, 2000);
    ASSERT_EQ(site.read("ipad/billing.txt"), expected);
    std::map<std::string, int> keptAgain = keptRecords(site.read("ipad/billing.txt.kept"));
    for (const auto& [record, count] : kept) ASSERT_EQ(keptAgain[record], 1) << record;
    EXPECT_FALSE(site.exists("radius/detail.work"));
  }
}

}  // namespace
}  // namespace dialmate::e2e
