// Two copies of the built program on the same files, for many cycles, beside a RADIUS server
// writing its detail log and IPAD appending to its billing log and rewriting its user file:
// copies started on the same site (an operator at a terminal while the service runs), and on
// two sites whose settings name the same detail log. Each second copy says which process holds
// which file and stops with status 75, touching nothing of it; now and then the copy at work is
// killed and the other one takes over. At the end every record is billed once, every IPAD line
// kept once, and no reader of the users file ever saw a cut one.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/neighbours.h"
#include "tests/support/dos_name_for.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::dosNameFor;

constexpr std::string_view kSecondCopy = "works on this file -- this copy stops:";

// A DOS name for a host path: a leading '\' starts at the root.
// IPAD's user file of a site, rewritten now and then by a rename, and a reader of the site's
// RADIUS users file that checks, over and over, that what it reads is whole: the conversion of
// one of the user files IPAD wrote.
class UsersWatch {
 public:
  UsersWatch(const SiteDir& site, unsigned seed) : site_(site), random_(seed) {
    rewrite();
    reader_ = std::thread([this] { read(); });
  }
  ~UsersWatch() { stop(); }

  void rewrite() {
    std::string text = ipadUserFile(random_, generation_++);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      whole_.insert(convertedAlone(text));
    }
    writeFile(site_ / "ipad/slip.new", text);
    fs::rename(site_ / "ipad/slip.new", site_ / "ipad/slip.usr");
  }
  void stop() {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
  }
  long reads() const { return reads_; }
  long cut() const { return cut_; }

 private:
  void read() {
    while (!stopping_) {
      std::ifstream in(site_ / "radius/users", std::ios::binary);
      if (in) {
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::lock_guard<std::mutex> hold(mutex_);
        ++reads_;
        if (whole_.count(bytes.str()) == 0) ++cut_;
      }
      std::this_thread::sleep_for(200us);
    }
  }

  const SiteDir& site_;
  std::mt19937 random_;
  int generation_ = 0;
  std::mutex mutex_;
  std::set<std::string> whole_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> reads_{0};
  std::atomic<long> cut_{0};
};

// Runs the copies beside each other. sites: 1, both copies in one site directory; 2, each in
// its own, with its own users file, both naming the shared detail log and billing log.
void runBesideEachOther(int sites, long cycles, unsigned seed) {
  std::mt19937 random(seed);
  SiteDir shared;
  fs::create_directories(shared / "acct");
  const std::string firstLines = ipadLine(999999);
  shared.write("ipad/billing.txt", firstLines);
  SiteDir siteA;
  SiteDir siteB;
  const SiteDir* site[2] = {&siteA, sites == 1 ? &siteA : &siteB};
  for (const SiteDir* s : {&siteA, &siteB}) {
    s->writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "Y",
                    dosNameFor(shared / "acct" / "detail") + ".",
                    dosNameFor(shared / "ipad" / "billing.txt"), "SL"});
    s->write("ipad/slip.usr", "jsmith secret 192.168.10.21 600 3600 PPP\r\n");
    fs::create_directories(*s / "radius");
  }
  // Where the copy that stops finds the other at work: its users file on one site, the detail
  // log from two (its own users file is its own).
  const std::string heldFile = sites == 1 ? "radius/users" : (shared / "acct/detail").string();

  UsersWatch users(siteA, seed + 1);
  Writers writers(shared / "acct/detail", shared / "ipad/billing.txt", seed + 2);
  int atWork = 0;  // the site of the copy at work
  auto primary = std::make_unique<PromptedProgram>(site[atWork]->path());
  bool settled = false;  // it has ended a cycle, so it holds its files
  long seconds = 0, kills = 0, duringCycles = 0;

  for (long cycle = 0; cycle < cycles; ++cycle) {
    std::optional<std::string> chunk = primary->nextPrompt();
    ASSERT_TRUE(chunk) << "cycle " << cycle << ": no prompt\n" << primary->tail();
    ASSERT_EQ(chunk->find(kSecondCopy), std::string::npos) << "cycle " << cycle << "\n" << *chunk;
    settled = true;
    if (random() % 5 == 0) users.rewrite();
    if (random() % 25 == 0) {
      // The copy at work dies; its lock goes with it, and the other copy takes over.
      primary->process().signal(SIGKILL);
      primary->process().wait(20s);
      ++kills;
      atWork = sites == 1 ? 0 : 1 - atWork;
      writers.awaitUnlockedWrite();
      primary = std::make_unique<PromptedProgram>(site[atWork]->path());
      settled = false;
      continue;
    }
    writers.awaitUnlockedWrite();
    primary->process().send("x");
    if (!settled || random() % 3 != 0) continue;
    // A second copy, started while the first one works on its cycle or sleeps.
    bool during = random() % 2 == 0;
    if (during) ++duringCycles;
    else std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
    RunResult second = runProgram(site[sites == 1 ? 0 : 1 - atWork]->path(), "x*");
    ++seconds;
    EXPECT_EQ(second.exitStatus, 75) << second.output;
    EXPECT_NE(second.output.find("Another DIALMATE (process " +
                                 std::to_string(primary->pid()) + ") " + std::string(kSecondCopy) +
                                 "\n" + heldFile + "\n"),
              std::string::npos)
        << second.output;
    if (sites == 2) {
      // It did its own users file before it met the detail log of the other.
      EXPECT_NE(second.output.find("Working ..."), std::string::npos);
    }
  }
  users.stop();
  writers.stop();
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(primary->nextPrompt()) << primary->tail();
    primary->process().send("x");
  }
  ASSERT_TRUE(primary->nextPrompt()) << primary->tail();
  primary->process().send("*");
  RunResult end = primary->process().wait(20s);
  ASSERT_EQ(end.exitStatus, 0) << primary->tail();

  const std::string billing = shared.read("ipad/billing.txt");
  ASSERT_EQ(billing.substr(0, firstLines.size()), firstLines);
  BillingCount count =
      countBilling(billing, firstLines.size(), writers.records(), writers.ipadLines());
  EXPECT_EQ(count.lost, 0) << "records never billed:" << count.examples;
  EXPECT_EQ(count.twice, 0) << "records billed more than once:" << count.examples;
  EXPECT_EQ(count.ipadWrong, 0);
  EXPECT_EQ(count.foreign, 0) << count.firstForeign;
  EXPECT_GT(users.reads(), 0);
  EXPECT_EQ(users.cut(), 0) << "reads of a users file that was no whole one";
  EXPECT_GT(seconds, 0);
  // Nothing left beside the files once the last copy ended in order.
  EXPECT_FALSE(shared.exists("acct/detail.lock"));
  EXPECT_FALSE(site[atWork]->exists("radius/users.lock"));
  std::printf("%d site%s: %ld cycles, %llu records billed once, %ld second copies stopped (%ld "
              "started with the first one's cycle), %ld kills, %ld reads of the users file, none "
              "cut\n",
              sites, sites == 1 ? "" : "s", cycles,
              static_cast<unsigned long long>(writers.records()), seconds, duringCycles, kills,
              users.reads());
}

TEST(OneCopyTest, ASecondCopyOnTheSameSiteStopsAndNothingIsLostOrRepeated) {
  runBesideEachOther(1, 300, 20261225);
}

TEST(OneCopyTest, TwoSitesSharingADetailLogBillEachRecordOnce) {
  runBesideEachOther(2, 300, 20261226);
}

}  // namespace
}  // namespace dialmate::e2e
