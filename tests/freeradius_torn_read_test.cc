// A login never mixes two lists. FreeRADIUS's `sql` module reads a user's check rows and its
// reply rows in two statements, and the program's change may commit between them: 20,000 users
// flipped between two lists 40 times or more, each flip a cycle of the program that changes
// every one of them, while readers log in without a pause at two stock servers set up as the
// README says (the program's reply query installed) and at a third that reads with the packaged
// query. An Accept is torn when its reply items are not exactly those of the list whose password
// it took. The README's servers give none; the third, which reads the reply rows that a change
// sets aside beside the new ones, gives many, which shows that the loop finds a tear.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/radius_users.h"
#include "tests/sql_sites.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::kSleeping;

constexpr int kUsers = 20000;
constexpr int kFlips = 40;
// A loaded machine logs in more slowly: the flips go on until the servers have answered enough
// for the counts to mean something, within a bound.
constexpr int kMostFlips = 200;
constexpr long kEnoughAccepts = 10000;
constexpr int kReadersPerServer = 3;

// The IPAD user file of list 0 or 1: each user's password and session time-out are the list's.
std::string listOf(int list) {
  std::string records;
  const std::string letter = list == 0 ? "a" : "b";
  const std::string session = list == 0 ? "1000" : "2000";
  for (int i = 0; i < kUsers; ++i) {
    records += "u" + std::to_string(i) + " " + letter + std::to_string(i) + " DYNAMIC 600 " +
               session + " X\r\n";
  }
  return records;
}

// The reply of list 0 or 1, as radclient prints it.
std::vector<std::string> replyOf(int list) {
  return {"Service-Type = Framed-User",
          std::string("Session-Timeout = ") + (list == 0 ? "1000" : "2000"),
          "Idle-Timeout = 600"};
}

struct Counts {
  std::atomic<long> logins = 0;
  std::atomic<long> accepts = 0;
  std::atomic<long> torn = 0;
};

TEST(FreeRadiusTornReadTest, NoLoginTakesOneListsPasswordWithAnothersReply) {
  if (std::string missing = sqlSitesMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SqlSites sql;
  SiteDir site;
  site.write("radius/users", "");
  site.write("ipad/slip.usr", listOf(0));
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                    "FREERADIUS", "", sql.connection()});
  RunningProgram program(site.path());
  ASSERT_TRUE(program.waitForOutput(kSleeping, 120s)) << program.output();
  // Servers 0 and 1 as the README sets them up; server 2 with the packaged reply query.
  for (int server = 0; server < 3; ++server) {
    sql.startServer(site / ("server" + std::to_string(server)), server < 2);
  }

  Counts counts[2];  // the README's servers, the packaged query's
  std::atomic<bool> done = false;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 3 * kReadersPerServer; ++reader) {
    readers.emplace_back([&, reader] {
      const int server = reader / kReadersPerServer;
      Counts& count = counts[server < 2 ? 0 : 1];
      const fs::path dir = site / ("reader" + std::to_string(reader));
      fs::create_directories(dir);
      std::mt19937 random(static_cast<unsigned>(reader));
      std::uniform_int_distribution<int> user(0, kUsers - 1);
      while (!done) {
        // Each user with both lists' passwords: one of them is the user's at any moment.
        Logins logins;
        for (int i = 0; i < 50; ++i) {
          const std::string n = std::to_string(user(random));
          logins.emplace_back("u" + n, "a" + n);
          logins.emplace_back("u" + n, "b" + n);
        }
        std::vector<Answer> answers = authenticate(dir, sql.authPort(server), logins);
        for (std::size_t i = 0; i < answers.size(); ++i) {
          ++count.logins;
          if (answers[i].code != "Access-Accept") continue;
          ++count.accepts;
          if (answers[i].reply != replyOf(static_cast<int>(i % 2))) ++count.torn;
        }
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  int flip = 1;
  for (; flip <= kFlips || (flip <= kMostFlips && (counts[0].accepts <= kEnoughAccepts ||
                                                   counts[1].torn == 0));
       ++flip) {
    site.write("ipad/slip.usr", listOf(flip % 2));
    const std::size_t prompts = program.count(kSleeping);
    program.send("x");
    for (int i = 0; i < 6000 && program.count(kSleeping) <= prompts; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(program.count(kSleeping), prompts) << program.output();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  for (std::thread& reader : readers) reader.join();
  program.send("*");
  RunResult result = program.wait(60s);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.output, ::testing::Not(::testing::HasSubstr("Radius database error")));

  std::printf("%d users flipped %d times in %.1f s: the README's two servers %ld logins, %ld "
              "Accepts, %ld torn; the packaged reply query %ld logins, %ld Accepts, %ld torn\n",
              kUsers, flip - 1, seconds, counts[0].logins.load(), counts[0].accepts.load(),
              counts[0].torn.load(), counts[1].logins.load(), counts[1].accepts.load(),
              counts[1].torn.load());
  EXPECT_EQ(counts[0].torn, 0);
  EXPECT_GT(counts[0].accepts, kEnoughAccepts);
  EXPECT_GT(counts[1].torn, 0) << "the loop finds a tear where there is one";
}

}  // namespace
}  // namespace dialmate::e2e
