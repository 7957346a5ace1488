// Several RADIUS servers, one accounting table: two private stock FreeRADIUS servers whose
// packaged `sql` module writes radacct in a private PostgreSQL cluster with FreeRADIUS's schema,
// set up as the README says, and the program billing from it (record 11). radclient sessions
// over both servers, with what NASes do: a Start sent again with a new Acct-Delay-Time, to the
// same server or to the other, interim updates, a Stop without its Start, a Stop sent twice, a
// session that never stops. Every session's connect and disconnect line is in the billing log
// exactly once, through kills of the program at any moment and a database restarted in the
// middle of a take.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::kSleeping;

constexpr int kServers = 2;

bool sqlModuleInstalled() { return fs::exists("/usr/lib/freeradius/rlm_sql_postgresql.so"); }

// The address of session `number`.
std::string addressOf(int number) {
  return "10." + std::to_string(1 + number / 40000) + "." + std::to_string(number / 200 % 200) +
         "." + std::to_string(number % 200 + 1);
}

// What a NAS sends of session `number`: its Start, an Interim-Update, its Stop.
enum class Packet { Start, Interim, Stop };

std::string packetText(int number, Packet packet, int delay) {
  const char* status = packet == Packet::Start     ? "Start"
                       : packet == Packet::Interim ? "Interim-Update"
                                                   : "Stop";
  char text[512];
  std::snprintf(text, sizeof text,
                "User-Name = \"user%03d\"\nAcct-Status-Type = %s\nAcct-Session-Id = \"S%05d\"\n"
                "NAS-IP-Address = 127.0.0.1\nNAS-Port = %d\nFramed-IP-Address = %s\n"
                "Acct-Delay-Time = %d\n%s",
                number, status, number, number % 48 + 1, addressOf(number).c_str(), delay,
                packet == Packet::Start ? "" : "Acct-Session-Time = 60\n");
  return text;
}

// The line that an event of session `number` gives, without its date and time (the server's
// clock).
std::string expectedTail(int number, bool connect) {
  char text[256];
  if (connect) {
    std::snprintf(text, sizeof text,
                  " [SL%02d-ANS] [user%03d] Connected (PPP) (Assigned IP adr %s)\r",
                  number % 48 + 1, number, addressOf(number).c_str());
  } else {
    std::snprintf(text, sizeof text, " [SL%02d-ANS] [user%03d] Disconnected (hangup)\r",
                  number % 48 + 1, number);
  }
  return text;
}

// How many connect and disconnect lines of each session the billing log holds; every line must
// be one of a session, whole and right.
struct Billed {
  std::map<int, int> connects;
  std::map<int, int> disconnects;
};

Billed billedOf(const std::string& billing) {
  static const std::regex line(
      R"(\[B\] [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}( \[SL[0-9]{2}-ANS\] \[user([0-9]{3,})\] (Connected|Disconnected).*\r))");
  Billed billed;
  std::size_t at = 0;
  while (at < billing.size()) {
    const std::size_t end = billing.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a cut line at the end of the billing log";
    if (end == std::string::npos) break;
    const std::string text = billing.substr(at, end - at);
    at = end + 1;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, line)) << text;
    if (match.empty()) continue;
    const int number = std::stoi(match[2]);
    const bool connect = match[3] == "Connected";
    EXPECT_EQ(match[1].str(), expectedTail(number, connect));
    ++(connect ? billed.connects : billed.disconnects)[number];
  }
  return billed;
}

class FreeRadiusRadacctTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!freeRadiusInstalled() || !sqlModuleInstalled()) {
      GTEST_SKIP() << "freeradius, its PostgreSQL module and radclient are not installed";
    }
    if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
      GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
    }
    if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
    cluster_ = std::make_unique<PostgresCluster>(
        kTestClusterSettings);
    setUpRadiusDatabase(*cluster_, "radius");
    site_.write("ipad/slip.usr", "jsmith secret DYNAMIC 600 3600 PPP\r\n");
    site_.write("ipad/billing.txt", "");
    site_.write("radius/users", "");
    // Record 5 empty: the database alone is billed, as the README sets it up.
    site_.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "",
                       "IPAD\\BILLING.TXT", "SL", "", "", "",
                       cluster_->connection("radius", "dialmate")});
    for (int i = 0; i < kServers; ++i) {
      const fs::path dir = site_ / ("server" + std::to_string(i));
      fs::create_directories(dir);
      configurations_[i] = std::make_unique<RadiusConfiguration>(
          dir, RadiusSiteFiles{.users = site_ / "radius/users", .detail = {},
                               .sql = RadiusSqlSettings{cluster_->socketDirectory().string(),
                                                        5432, "radius", "radpass", "radius"}});
      servers_[i] = std::make_unique<RunningRadius>(*configurations_[i], dir / "server.log");
    }
  }

  // Sends one packet of the session to the server; what radclient printed, and whether the
  // server answered.
  bool send(int server, int number, Packet packet, int delay = 0, std::string* printed = nullptr) {
    const fs::path file =
        site_ / ("server" + std::to_string(server)) / ("packet" + std::to_string(number));
    writeTextFile(file, packetText(number, packet, delay));
    const std::string out = radclient(file, configurations_[server]->acctPort(), "acct");
    if (printed != nullptr) *printed = out;
    return out.find("Received Accounting-Response") != std::string::npos;
  }

  std::string billing() { return readFile(site_ / "ipad/billing.txt"); }

  void cycle() {
    RunResult run = runProgram(site_.path(), "*", std::chrono::seconds(60));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_THAT(run.output, Not(HasSubstr("Radius accounting database error"))) << run.output;
  }

  SiteDir site_;
  std::unique_ptr<PostgresCluster> cluster_;
  std::unique_ptr<RadiusConfiguration> configurations_[kServers];
  std::unique_ptr<RunningRadius> servers_[kServers];
};

// Five kinds of session, ten of each, their packets spread over both servers and over four
// cycles of the program.
TEST_F(FreeRadiusRadacctTest, EachSessionsStartAndStopAreBilledOnceWhateverTheServersGot) {
  constexpr int kSessions = 50;
  std::string log;
  auto logged = [&](const std::string& what, const std::string& printed) {
    log += "--- " + what + "\n" + printed;
  };
  int answered = 0;
  int sent = 0;
  auto packet = [&](int server, int number, Packet kind, int delay = 0) {
    std::string printed;
    ++sent;
    answered += send(server, number, kind, delay, &printed) ? 1 : 0;
    if (number == 1) {
      logged("session 1 to server " + std::to_string(server), printed);
    }
  };
  // First the Starts (kind 2 has none: its Stop comes first).
  for (int i = 0; i < kSessions; ++i) {
    if (i % 5 != 2) packet(i % 2, i, Packet::Start);
  }
  cycle();
  std::string afterStarts = billing();
  // The Start again with a new Acct-Delay-Time: to the same server (kind 0), to the other one
  // (kind 1); interim updates (kinds 1 and 3); the Stops without Starts (kind 2).
  for (int i = 0; i < kSessions; ++i) {
    if (i % 5 == 0) packet(i % 2, i, Packet::Start, 5);
    if (i % 5 == 1) packet(1 - i % 2, i, Packet::Start, 5);
    if (i % 5 == 1 || i % 5 == 3) packet(i % 2, i, Packet::Interim);
    if (i % 5 == 2) packet(i % 2, i, Packet::Stop);
  }
  cycle();
  // The Stops (kind 3 never stops), kind 4's sent again to the other server; a Start that
  // comes once its session stopped.
  for (int i = 0; i < kSessions; ++i) {
    if (i % 5 == 0 || i % 5 == 1 || i % 5 == 4) packet(1 - i % 2, i, Packet::Stop);
    if (i % 5 == 4) packet(i % 2, i, Packet::Stop, 3);
  }
  cycle();
  for (int i = 0; i < kSessions; ++i) {
    if (i % 5 == 2) packet(1 - i % 2, i, Packet::Start, 30);
  }
  cycle();
  EXPECT_EQ(answered, sent) << "on loopback every packet is answered";

  const std::string all = billing();
  const Billed billed = billedOf(all);
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE("session " + std::to_string(i) + " of kind " + std::to_string(i % 5));
    EXPECT_EQ(billed.connects.count(i) ? billed.connects.at(i) : 0, 1);
    EXPECT_EQ(billed.disconnects.count(i) ? billed.disconnects.at(i) : 0, i % 5 == 3 ? 0 : 1);
  }
  // The starts of the first cycle, in the order of their times.
  EXPECT_EQ(billedOf(afterStarts).connects.size(), 40u);
  std::string previous;
  for (std::size_t at = 0; at < afterStarts.size(); at = afterStarts.find('\n', at) + 1) {
    const std::string when = afterStarts.substr(at + 8, 11);  // "DD HH:MM:SS"
    EXPECT_LE(previous, when);
    previous = when;
  }
  EXPECT_EQ(cluster_->psql("radius", "SELECT count(*) FROM radacct"), "50\n");
  EXPECT_EQ(cluster_->psql("radius",
                           "SELECT kind, count(*) FROM dialmate_billed GROUP BY kind ORDER BY 1"),
            "start|50\nstop|40\n");

  // The log of the closing note: session 1's Start through both servers, billed once.
  log += "--- radacct\n" +
         cluster_->psql("radius",
                        "SELECT radacctid, acctuniqueid, username, nasportid, acctstarttime,"
                        " acctstoptime FROM radacct WHERE username = 'user001'") +
         "--- dialmate_billed\n" +
         cluster_->psql("radius",
                        "SELECT b.* FROM dialmate_billed b JOIN radacct r USING (radacctid)"
                        " WHERE r.username = 'user001' ORDER BY kind") +
         "--- billing log\n";
  for (std::size_t at = 0; (at = all.find("[user001]", at)) != std::string::npos; ++at) {
    const std::size_t start = all.rfind('\n', at);
    log += all.substr(start == std::string::npos ? 0 : start + 1,
                      all.find('\n', at) - (start == std::string::npos ? 0 : start + 1)) +
           "\n";
  }
  std::printf("%s", log.c_str());
}

// A backlog that takes a while to bill, radclient sessions coming in over both servers all
// the while, the program killed at random moments and the database restarted in the middle of a
// take: at the end every session's events are billed exactly once.
TEST_F(FreeRadiusRadacctTest, AKillAtAnyMomentAndADatabaseRestartBillEveryEventOnce) {
  // Sessions 1000 on as the servers' sql module would have written them, a few thousand a
  // round: half of them stopped.
  auto backlog = [&](int first, int count) {
    cluster_->psql(
        "radius",
        "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid,"
        " acctstarttime, acctstoptime, acctsessiontime, framedipaddress)"
        " SELECT 'B' || i, md5('B' || i), 'user' || i, '127.0.0.1', (i % 48 + 1)::text,"
        " now() - interval '1 hour' + i * interval '1 second',"
        " CASE WHEN i % 2 = 0 THEN now() - interval '1 hour' + (i + 30) * interval '1 second' END,"
        " 30, ('10.' || (1 + i / 40000) || '.' || (i / 200 % 200) || '.' || (i % 200 + 1))::inet"
        " FROM generate_series(" + std::to_string(first) + ", " +
            std::to_string(first + count - 1) + ") i");
  };
  // The stops of the backlog's open sessions.
  auto stopBacklog = [&](int first, int count) {
    cluster_->psql("radius", "UPDATE radacct SET acctstoptime = acctstarttime + interval '40 s'"
                             " WHERE acctsessionid LIKE 'B%' AND acctstoptime IS NULL AND"
                             " substr(acctsessionid, 2)::int BETWEEN " +
                                 std::to_string(first) + " AND " +
                                 std::to_string(first + count - 1));
  };
  constexpr int kLive = 60;  // sessions 0 .. 59 by radclient, each a Start and a Stop
  std::atomic<bool> done{false};
  std::atomic<int> unanswered{0};
  // Joined whichever way the test ends.
  struct Joined : std::thread {
    using std::thread::thread;
    ~Joined() {
      if (joinable()) join();
    }
  };
  // As a NAS does: a request that gets no answer (its server's database restarting) is sent
  // again with a new Acct-Delay-Time, to the other server every other time.
  auto sendUntilAnswered = [&](int server, int number, Packet kind, int delay = 0) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (send((server + attempt) % 2, number, kind, delay + attempt)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ++unanswered;
  };
  Joined sender([&] {
    for (int i = 0; i < kLive && !done; ++i) {
      sendUntilAnswered(i % 2, i, Packet::Start);
      if (i % 3 == 0) sendUntilAnswered(1 - i % 2, i, Packet::Start, 2);
      sendUntilAnswered(1 - i % 2, i, Packet::Stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::mt19937 random(20270104);
  constexpr int kRounds = 12;
  constexpr int kPerRound = 5000;
  int restarts = 0;
  for (int round = 0; round < kRounds; ++round) {
    backlog(1000 + round * kPerRound, kPerRound);
    if (round > 0) stopBacklog(1000 + (round - 1) * kPerRound, kPerRound);
    RunningProgram program(site_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
    if (round % 3 == 1) {
      // The database stops under the program, in the middle of what it does, and comes back.
      cluster_->stop();
      cluster_->start();
      ++restarts;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 800)(random)));
    }
    program.signal(SIGKILL);
    program.wait();
  }
  sender.join();
  done = true;
  stopBacklog(1000 + (kRounds - 1) * kPerRound, kPerRound);
  cycle();
  EXPECT_EQ(unanswered, 0);

  const Billed billed = billedOf(billing());
  int wrong = 0;
  auto expectOnce = [&](const std::map<int, int>& counts, int number) {
    const int n = counts.count(number) ? counts.at(number) : 0;
    if (n != 1 && ++wrong <= 10) ADD_FAILURE() << "session " << number << ": " << n << " lines";
  };
  for (int i = 0; i < kLive; ++i) {
    expectOnce(billed.connects, i);
    expectOnce(billed.disconnects, i);
  }
  for (int i = 1000; i < 1000 + kRounds * kPerRound; ++i) {
    expectOnce(billed.connects, i);
    expectOnce(billed.disconnects, i);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(billed.connects.size() + billed.disconnects.size(),
            2u * (kLive + kRounds * kPerRound));
  std::printf("%d rounds killed at random moments, %d database restarts: %zu lines, each once\n",
              kRounds, restarts, billed.connects.size() + billed.disconnects.size());
}

// The same NAS behaviour through the servers' packaged detail modules instead, both servers'
// detail logs taken by one pattern: a Start or a Stop that came twice, to one server or to
// both, gives one line; every copy after the first is kept aside as a retransmission.
TEST_F(FreeRadiusRadacctTest, TheSameRetransmissionsThroughTheDetailLogsGiveOneLineEach) {
  site_.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                     "SERVER?\\LOG\\RADACCT\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL"});
  constexpr int kSessions = 40;  // the NAS port and the address's last part agree
  int answered = 0;
  int sent = 0;
  auto packet = [&](int server, int number, Packet kind, int delay = 0) {
    ++sent;
    answered += send(server, number, kind, delay) ? 1 : 0;
  };
  for (int i = 0; i < kSessions; ++i) {
    if (i % 4 != 2) packet(i % 2, i, Packet::Start);
    if (i % 4 == 0) packet(i % 2, i, Packet::Start, 5);
    if (i % 4 == 1 || i % 4 == 3) packet(1 - i % 2, i, Packet::Start, 5);
  }
  cycle();
  for (int i = 0; i < kSessions; ++i) {
    if (i % 4 == 0 || i % 4 == 1 || i % 4 == 2) packet(1 - i % 2, i, Packet::Stop);
    if (i % 4 == 1) packet(i % 2, i, Packet::Stop, 3);
  }
  cycle();
  for (int i = 0; i < kSessions; ++i) {
    if (i % 4 == 2) packet(i % 2, i, Packet::Start, 30);
  }
  cycle();
  EXPECT_EQ(answered, sent);
  const Billed billed = billedOf(billing());
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE("session " + std::to_string(i) + " of kind " + std::to_string(i % 4));
    EXPECT_EQ(billed.connects.count(i) ? billed.connects.at(i) : 0, 1);
    EXPECT_EQ(billed.disconnects.count(i) ? billed.disconnects.at(i) : 0, i % 4 == 3 ? 0 : 1);
  }
  const std::string kept = readFile(site_ / "ipad/billing.txt.kept");
  std::size_t copies = 0;
  for (std::size_t at = 0;
       (at = kept.find("a retransmission of an event billed already", at)) != std::string::npos;
       ++at) {
    ++copies;
  }
  EXPECT_EQ(copies, 40u) << kept;
}

// The database and the servers of these tests are set up as the README shows an operator.
TEST(FreeRadiusRadacctReadme, ShowsTheSetUpThatTheTestsMake) {
  const std::string readme = readFile(fs::path(DIALMATE_SOURCE_DIR) / "README.md");
  EXPECT_THAT(readme, HasSubstr("   GRANT SELECT ON radacct TO dialmate;\n"
                                "   GRANT CREATE ON SCHEMA public TO dialmate;\n"));
  EXPECT_THAT(readme, HasSubstr("GRANT SELECT ON radacct TO dialmate;\n"));
  EXPECT_THAT(programRoleText(), HasSubstr("GRANT SELECT ON radacct TO dialmate;\n"));
}

}  // namespace
}  // namespace dialmate::e2e
