// The accounting pass in the built program, with its state in the hands of others: IPAD
// rotating the billing log while a pass appends to it, and a progress record damaged between
// two runs. Every record is billed once, and the damage is reported.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/neighbours.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string detailOf(std::uint64_t from, std::uint64_t count) {
  std::string text;
  for (std::uint64_t id = from; id < from + count; ++id) text += detailRecord(id);
  return text;
}

void writeSite(const SiteDir& site) {
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "Y", "acct\\detail.",
                    "ipad\\billing.txt", "SL"});
  site.write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
  fs::create_directories(site / "radius");
  fs::create_directories(site / "acct");
}

// IPAD renames the billing log and starts a new one at moments spread over a long pass (two
// batches of lines): whatever the moment, each record's line is in one of the two files, once.
TEST(AccountingStateTest, ABillingLogRotatedDuringAPassKeepsEveryLineOnce) {
  const std::uint64_t records = 20000;
  const std::string detail = detailOf(0, records);
  std::chrono::milliseconds undisturbed{};
  {
    SiteDir site;
    writeSite(site);
    site.write("ipad/billing.txt", "");
    site.write("acct/detail", detail);
    auto started = std::chrono::steady_clock::now();
    RunResult run = runProgram(site.path(), "*", 120s);
    undisturbed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_EQ(run.exitStatus, 0) << run.output.substr(0, 2000);
    ASSERT_GT(site.read("ipad/billing.txt").size(), std::size_t(1) << 20);  // two batches
  }
  const int rotations = 12;
  int split = 0;  // rotations that left lines in both files
  for (int k = 0; k < rotations; ++k) {
    auto delay = undisturbed * (k + 1) / (rotations + 1);
    SCOPED_TRACE("rotated after " + std::to_string(delay.count()) + " ms");
    SiteDir site;
    writeSite(site);
    site.write("ipad/billing.txt", "");
    site.write("acct/detail", detail);
    RunningProgram program(site.path());
    std::this_thread::sleep_for(delay);
    fs::rename(site / "ipad/billing.txt", site / "ipad/billing.001");
    site.write("ipad/billing.txt", "");
    program.send("xxx*");
    RunResult run = program.wait(120s);
    ASSERT_EQ(run.exitStatus, 0) << run.output.substr(0, 2000);
    const std::string rotated = site.read("ipad/billing.001");
    const std::string fresh = site.read("ipad/billing.txt");
    if (!rotated.empty() && !fresh.empty()) ++split;
    BillingCount count = countBilling(rotated + fresh, 0, records, {});
    EXPECT_EQ(count.lost, 0) << count.examples;
    EXPECT_EQ(count.twice, 0) << count.examples;
    EXPECT_EQ(count.foreign, 0) << count.firstForeign;
    EXPECT_FALSE(site.exists("acct/detail.work"));
  }
  std::printf("rotation: %d of %d rotations fell inside the pass\n", split, rotations);
}

// The progress record, damaged between two runs: the first billed 60 records, 40 more landed in
// its work file after it was taken. The next run says so, naming the file, and bills the 40.
TEST(AccountingStateTest, ADamagedProgressRecordIsReportedAndEachRecordBilledOnce) {
  // The words of a progress line: tag, device, inode, first bytes' length and hash, offset
  // reached, and the batch under way.
  auto word = [](const std::string& line, std::size_t index, const std::string& value) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string w; split >> w;) words.push_back(w);
    if (index >= words.size()) throw HarnessError("no progress line: " + line);
    words[index] = value;
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
    return joined + "\n";
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"offset past the end", [&](const std::string& good) { return word(good, 5, "99999999"); }},
      {"offset inside a record", [&](const std::string& good) { return word(good, 5, "77"); }},
      {"cut", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"garbage", [](const std::string&) { return std::string("dialmate says hello\n"); }},
      {"another file's", [&](const std::string& good) { return word(good, 2, "12"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    writeSite(site);
    site.write("ipad/billing.txt", ipadLine(0));
    site.write("acct/detail", detailOf(0, 60));
    RunResult first = runProgram(site.path(), "*");
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    ASSERT_TRUE(site.exists("acct/detail.work"));
    const std::string good = site.read("acct/detail.progress");
    std::ofstream(site / "acct/detail.work", std::ios::binary | std::ios::app) << detailOf(60, 40);
    site.write("acct/detail.progress", c.damage(good));

    RunResult next = runProgram(site.path(), "x*");
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_THAT(next.output, HasSubstr("Radius progress file damaged -- the billing log tells "
                                       "what was billed:\nacct/detail.progress\n"));
    BillingCount count = countBilling(site.read("ipad/billing.txt"), 0, 100, {0});
    EXPECT_EQ(count.lost, 0) << count.examples;
    EXPECT_EQ(count.twice, 0) << count.examples;
    EXPECT_EQ(count.ipadWrong, 0);
    EXPECT_FALSE(site.exists("acct/detail.work"));
    EXPECT_FALSE(site.exists("acct/detail.progress"));
  }
}

}  // namespace
}  // namespace dialmate::e2e
