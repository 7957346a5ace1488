// No wait without end on the database of record 10, on a private PostgreSQL cluster with
// FreeRADIUS's schema as the README sets it up: a server process that stops answering in the
// middle of a change (SIGSTOP, as a hung host or a cut network would have it), the lock of the
// change held by another session, and a row that the change removes locked by another session.
// Each costs only the database step, with its message once its deadline has passed (the
// deadlines made short by record 10, which overrides the program's own), and the billing goes
// on; a break signal ends the program in order at once, and the statement it waited for is
// cancelled on the server. Each stop prints the time from the signal to the end.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/postgres_radius_database.h"
#include "platform/testing/fake_waiter.h"
#include "tests/harness.h"
#include "tests/postgres_cluster.h"
#include "tests/radius_server.h"
#include "tests/support/program_texts.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Steady = std::chrono::steady_clock;

using testing_support::kSleeping;
// The deadlines that record 10 gives: an answer within 2 + 5 seconds, a lock within 1.
constexpr std::string_view kShortDeadlines =
    " options='-c statement_timeout=2s -c lock_timeout=1s'";
constexpr std::string_view kNoAnswer = "no answer from the server within 7 seconds";
// Beyond the second a stop takes, below the deadlines it ends.
constexpr auto kStopBound = 5s;
// The lock of the RADIUS tables, which a change takes to write them.
constexpr const char* kTablesLock = "7235441175000458341";

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  for (auto end = Steady::now() + limit; Steady::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The lines of the output as one: a message broken at the edge of the screen is whole again.
std::string unwrapped(std::string output) {
  std::replace(output.begin(), output.end(), '\n', ' ');
  return output;
}

void report(const std::string& what, Steady::duration took) {
  std::printf("stop: %s: %lld ms\n", what.c_str(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A session of someone else's (an operator's psql), open while the object lives.
class OtherSession {
 public:
  OtherSession(const PostgresCluster& cluster, const std::string& statements)
      : connection_(PQconnectdb(
            (cluster.connection("radius") + " application_name=operator").c_str())) {
    if (PQstatus(connection_) != CONNECTION_OK) {
      throw HarnessError(std::string("other session: ") + PQerrorMessage(connection_));
    }
    PGresult* result = PQexec(connection_, statements.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw HarnessError(std::string("other session: ") + PQerrorMessage(connection_));
    }
  }
  ~OtherSession() { PQfinish(connection_); }
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;

  int pid() const { return PQbackendPID(connection_); }

 private:
  PGconn* connection_;
};

// A server process stopped as a hung host would leave it, continued when the object goes (so
// that the cluster can stop).
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) {
    if (::kill(pid_, SIGSTOP) != 0) throw HarnessError("cannot stop server process");
  }
  ~StoppedProcess() { ::kill(pid_, SIGCONT); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
};

class DatabaseWaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!postgresInstalled() || !freeRadiusSchemaInstalled()) {
      GTEST_SKIP() << "the PostgreSQL server or FreeRADIUS's schema is not installed";
    }
    if (!fs::exists(programPath())) GTEST_SKIP() << "the program is not built";
    cluster_ = std::make_unique<PostgresCluster>(
        kTestClusterSettings);
    setUpRadiusDatabase(*cluster_, "radius");
  }

  // The program's server process that the condition (on pg_stat_activity, as a) picks; 0 when
  // none does yet.
  pid_t programBackend(const std::string& condition) const {
    std::string pid = cluster_->psql(
        "radius", "SELECT pid FROM pg_stat_activity a WHERE application_name = 'dialmate' AND " +
                      condition + " LIMIT 1");
    return static_cast<pid_t>(std::atoi(pid.c_str()));
  }
  pid_t awaitBackend(const std::string& condition) const {
    pid_t pid = 0;
    eventually([&] { return (pid = programBackend(condition)) != 0; });
    return pid;
  }

  std::string connection(bool shortDeadlines) const {
    return cluster_->connection("radius", "dialmate") +
           std::string(shortDeadlines ? kShortDeadlines : "");
  }

  // A site with accounting on and one detail record to bill, users as given.
  void writeSite(SiteDir& site, const std::string& users, bool shortDeadlines) const {
    site.write("ipad/slip.usr", users);
    site.write("ipad/billing.txt", "");
    site.write("radius/users", "");
    site.write("radius/detail",
               "Tue Dec  3 14:03:21 1996\n\tUser-Name = \"jsmith\"\n\tNAS-Port = 5\n"
               "\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"00000012\"\n\n");
    site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                      "IPAD\\BILLING.TXT", "SL", "FREERADIUS", "", connection(shortDeadlines)});
  }

  // The program, in the state: SIGTERM ends it in order at once.
  void stopsAtOnce(RunningProgram& program, const std::string& what) {
    std::this_thread::sleep_for(200ms);  // well into the wait
    const auto sent = Steady::now();
    program.signal(SIGTERM);
    RunResult result = program.wait(60s);
    const auto took = Steady::now() - sent;
    report(what, took);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_LT(took, kStopBound);
    EXPECT_THAT(result.output, Not(HasSubstr("Radius database error"))) << result.output;
  }

  std::unique_ptr<PostgresCluster> cluster_;
  SiteDir site_;
};

// The server process stops in the middle of the change: the step fails at its deadline with its
// message, and the cycle has billed and ends; the next cycle finds the lock that the stopped
// process still holds and names it, without waiting for more than the lock's deadline. Or a
// SIGTERM while the program waits for its answer ends the program at once.
TEST_F(DatabaseWaitsTest, AServerProcessThatStopsAnsweringCostsOnlyTheDatabaseStep) {
  // Each insert into radcheck lasts a moment: the change is stopped in the middle of one.
  cluster_->psql("radius",
                 "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
                 " $$ BEGIN PERFORM pg_sleep(0.5); RETURN NULL; END $$;"
                 "CREATE TRIGGER slow BEFORE INSERT ON radcheck FOR EACH STATEMENT"
                 " EXECUTE FUNCTION slow()");
  for (bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "no signal");
    SiteDir site;
    writeSite(site, "jsmith secret DYNAMIC 600 3600 PPP\r\n", !signal);
    RunningProgram program(site.path());
    const pid_t backend = awaitBackend("wait_event = 'PgSleep'");
    ASSERT_NE(backend, 0) << program.output();
    StoppedProcess stopped(backend);
    if (signal) {
      stopsAtOnce(program, "a change whose server process stopped");
      continue;
    }
    ASSERT_TRUE(program.waitForOutput("Cycle 1:", 30s)) << program.output();
    EXPECT_THAT(program.output(), HasSubstr("Radius database error -- " + std::string(kNoAnswer)));
    EXPECT_THAT(readFile(site / "ipad/billing.txt"), HasSubstr("jsmith")) << "billed";
    program.send("x");
    ASSERT_TRUE(program.waitForOutput("Cycle 2:", 30s)) << program.output();
    const std::string output = unwrapped(program.output());
    EXPECT_THAT(output, HasSubstr("Radius database error -- the lock of the change of site "));
    EXPECT_THAT(output, HasSubstr(" is held by server process " + std::to_string(backend) +
                                  " (application dialmate"));
    program.send("*");
    EXPECT_EQ(program.wait().exitStatus, 0);
  }
}

// Another session holds the lock of the RADIUS tables (an operator's, a stuck copy's): the step
// fails at the lock's deadline naming it, or a SIGTERM meanwhile ends the program at once.
TEST_F(DatabaseWaitsTest, TheLockOfTheTablesHeldElsewhereIsWaitedForOnlyAMoment) {
  OtherSession holder(*cluster_, std::string("SELECT pg_advisory_lock(") + kTablesLock + ")");
  for (bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "no signal");
    SiteDir site;
    writeSite(site, "jsmith secret DYNAMIC 600 3600 PPP\r\n", !signal);
    RunningProgram program(site.path());
    ASSERT_NE(awaitBackend("query LIKE '%pg_try_advisory_xact_lock%'"), 0) << program.output();
    if (signal) {
      stopsAtOnce(program, "the lock of the RADIUS tables held by another session");
      continue;
    }
    ASSERT_TRUE(program.waitForOutput(kSleeping, 30s)) << program.output();
    EXPECT_THAT(unwrapped(program.output()),
                HasSubstr("Radius database error -- the lock of the RADIUS tables is held by "
                          "server process " + std::to_string(holder.pid()) +
                          " (application operator); waited 1 second"));
    EXPECT_THAT(readFile(site / "ipad/billing.txt"), HasSubstr("jsmith")) << "billed";
    program.send("*");
    EXPECT_EQ(program.wait().exitStatus, 0);
  }
}

// A row that the change removes is locked by another session: the statement fails at the lock's
// deadline with the server's reason, or a SIGTERM meanwhile ends the program at once, and the
// server lets the waiting statement go (it is cancelled, not left to its deadline).
TEST_F(DatabaseWaitsTest, ARowLockedElsewhereIsWaitedForOnlyAMoment) {
  // The site's own row: a change of another site's would not touch it.
  SiteDir site;
  writeSite(site, "jsmith secret DYNAMIC 600 3600 PPP\r\n", false);
  Launch once;
  once.arguments = {"--once"};
  RunResult written = runProgram(site.path(), "", 30s, once);
  ASSERT_EQ(written.exitStatus, 0) << written.output;
  ASSERT_THAT(written.output, Not(HasSubstr("Radius database error"))) << written.output;
  OtherSession holder(*cluster_,
                      "BEGIN; SELECT 1 FROM radcheck WHERE username = 'jsmith' FOR UPDATE");
  for (bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "no signal");
    writeSite(site, "mjones pa55word DYNAMIC 600 3600 PPP\r\n", !signal);
    RunningProgram program(site.path());
    ASSERT_NE(awaitBackend("wait_event_type = 'Lock'"), 0) << program.output();
    if (signal) {
      stopsAtOnce(program, "a row of the change locked by another session");
      EXPECT_TRUE(eventually([&] { return programBackend("true") == 0; }, 3s))
          << "the statement still waits on the server";
      continue;
    }
    ASSERT_TRUE(program.waitForOutput(kSleeping, 30s)) << program.output();
    EXPECT_THAT(program.output(),
                HasSubstr("Radius database error -- canceling statement due to lock timeout"));
    EXPECT_THAT(readFile(site / "ipad/billing.txt"), HasSubstr("jsmith")) << "billed";
    program.send("*");
    EXPECT_EQ(program.wait().exitStatus, 0);
  }
}

// Of the client alone: a stop of the program ends each wait for the server at once, whatever
// the server does, and a change that no longer waits leaves the server nothing to wait for.
TEST_F(DatabaseWaitsTest, AStopEndsEveryWaitOfTheClientAtOnce) {
  Clock& clock = hostClock();
  PostgresRadiusDatabase database(clock);
  FakeWaiter waiter(clock);
  ASSERT_TRUE(database.begin(connection(false), "east", waiter)) << database.failure();
  const pid_t backend = awaitBackend("true");
  ASSERT_NE(backend, 0);
  {
    StoppedProcess stopped(backend);
    waiter.stopAt(clock.now() + 300ms);
    SiteState state;
    const auto start = Steady::now();
    EXPECT_FALSE(database.siteState(state));
    EXPECT_EQ(database.failure(), "stopped");
    EXPECT_LT(Steady::now() - start, kStopBound);
    database.rollback();
  }
  // The lock goes with the change, once the server process runs again.
  FakeWaiter next(clock);
  ASSERT_TRUE(database.begin(connection(false), "east", next)) << database.failure();
  database.rollback();
}

}  // namespace
}  // namespace dialmate::e2e
