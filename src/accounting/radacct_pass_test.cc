#include "accounting/radacct_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/testing/crash_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_accounting_database.h"
#include "platform/testing/memory_terminal.h"
#include "tests/support/dos_name_for.h"
#include "tests/support/temporary_site.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;
using Row = MemoryAccountingDatabase::Row;

// 2026-12-22 15:00:00 UTC.
constexpr std::int64_t kBase = 1797951600;

// Session i of a day's traffic: starts every 10 seconds, lasts 5 to 125 seconds, so that starts
// and stops interleave; every fifth one is still under way.
Row session(int i) {
  Row row;
  row.id = i;
  row.start = kBase + 10 * i;
  if (i % 5 != 4) row.stop = *row.start + 5 + (i % 7) * 20;
  char text[32];
  std::snprintf(text, sizeof text, "user%03d", i);
  row.userName = text;
  row.nasPortId = std::to_string(i % 48 + 1);
  std::snprintf(text, sizeof text, "10.0.%d.%d", i / 200, i % 200 + 1);
  row.address = text;
  row.uniqueId = "unique" + std::to_string(i);
  row.nasAddress = "127.0.0.1";
  return row;
}

std::string clockOf(std::int64_t when) {
  const CalendarTime t = utcCalendarTime(when);
  char text[16];
  std::snprintf(text, sizeof text, "%2d %02d:%02d:%02d", t.day, t.hour, t.minute, t.second);
  return text;
}

std::string connectLine(const Row& row) {
  char port[8];
  std::snprintf(port, sizeof port, "%02d", std::stoi(row.nasPortId) % 100);
  return "[B] Dec " + clockOf(*row.start) + " [SL" + port + "-ANS] [" + row.userName +
         "] Connected (PPP) (Assigned IP adr " + row.address + ")\r\n";
}

std::string disconnectLine(const Row& row) {
  char port[8];
  std::snprintf(port, sizeof port, "%02d", std::stoi(row.nasPortId) % 100);
  return "[B] Dec " + clockOf(*row.stop) + " [SL" + port + "-ANS] [" + row.userName +
         "] Disconnected (hangup)\r\n";
}

// The billing log's lines, one each, sorted: what was billed, whatever the order.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines that every event of the rows gives, one each, sorted.
std::vector<std::string> everyEvent(const std::vector<Row>& rows) {
  std::string all;
  for (const Row& row : rows) {
    all += connectLine(row);
    if (row.stop) all += disconnectLine(row);
  }
  return linesOf(all);
}

class RadacctPassTest : public testing::Test {
 protected:
  RadacctPassTest() {
    console_.start();
    resetSite();
  }

  void resetSite() {
    fs::remove_all(site_.path() / "ipad");
    fs::create_directories(site_.path() / "ipad");
    write("ipad/billing.txt", "");
    database_ = std::make_unique<MemoryAccountingDatabase>(capacity_);
    restart();
  }
  // A new process of the program: nothing of the pass before is left.
  void restart() {
    pass_.reset();
    pass_ = std::make_unique<RadacctPass>(crashes_, trap_, console_, designation_,
                                          utcCalendarTime);
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(site_.path() / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& name) {
    std::ifstream in(site_.path() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) { return fs::exists(site_.path() / name); }
  std::string billing() { return read("ipad/billing.txt"); }

  // One pass as the driver runs it: the handler whose route it took (None), and whether the
  // database answered.
  struct Outcome {
    Handler handler = Handler::None;
    bool billed = false;
  };
  Outcome pass() {
    Outcome outcome;
    try {
      trap_.TRAP(Handler::RadiusOutput, trapInfo_);
      billingLog_.OPEN(billingLogPath_);
      outcome.billed = pass_->bill(connection_, *database_, billingLog_);
      billingLog_.CLOSE();
    } catch (const IoError& error) {
      billingLog_.closeQuietly();
      outcome.handler = error.handler;
    }
    return outcome;
  }
  // Passes until one goes through with nothing left beside the billing log.
  void passesUntilSettled() {
    for (int i = 0; i < 4; ++i) {
      const Outcome outcome = pass();
      if (outcome.handler == Handler::None && outcome.billed && !exists("ipad/billing.txt.radacct"))
        return;
    }
  }

  testing_support::TemporarySite site_;
  PosixFileSystem host_;
  FaultFileSystem faults_{host_};
  CrashFileSystem crashes_{faults_};
  IoTrap trap_;
  TextField trapInfo_{22};
  AppendLog billingLog_{crashes_, trap_};
  FakeClock clock_;
  MemoryTerminal terminal_{clock_};
  Console console_{terminal_, clock_};
  TextField designation_ = TextField::constant("SL");
  TextField billingLogPath_ =
      TextField::constant(testing_support::dosNameFor(site_.path() / "ipad" / "billing.txt"));
  TextField connection_ = TextField::constant("service=accounting");
  std::size_t capacity_ = AccountingDatabase::kTakeCapacity;
  std::unique_ptr<MemoryAccountingDatabase> database_;
  std::unique_ptr<RadacctPass> pass_;
};

TEST_F(RadacctPassTest, BillsEachEventOnceInTheOrderOfTheEventsTimes) {
  // Starts and stops interleave; one session's Stop came before its Start (the server made the
  // row whole from the Stop); one is still under way; one row has no start time.
  Row early = session(0);           // 15:00:00 to 15:00:05
  Row open = session(1);            // 15:00:10, under way
  open.stop.reset();
  Row long_ = session(2);           // 15:00:20 to 15:01:05
  Row stopFirst = session(3);       // made from its Stop: both times new at once
  stopFirst.start = kBase + 25;
  stopFirst.stop = kBase + 35;
  Row noStart = session(4);         // its start unknown, its stop 15:00:50
  noStart.start.reset();
  noStart.stop = kBase + 50;
  database_->radacct = {early, open, long_, stopFirst, noStart};
  EXPECT_TRUE(pass().billed);
  EXPECT_EQ(billing(), connectLine(early) + disconnectLine(early) + connectLine(open) +
                           connectLine(long_) + connectLine(stopFirst) +
                           disconnectLine(stopFirst) + disconnectLine(noStart) +
                           disconnectLine(long_));
  EXPECT_EQ(pass_->counts().written, 8u);
  EXPECT_EQ(pass_->counts().kept, 1u) << "the start without a time";
  EXPECT_FALSE(exists("ipad/billing.txt.radacct"));
  EXPECT_FALSE(exists("ipad/billing.txt.radacct.progress"));
  ASSERT_EQ(database_->takes().size(), 1u);
  EXPECT_EQ(database_->takes()[0].billingLog, (site_.path() / "ipad" / "billing.txt").string());

  // Nothing new, nothing billed; then the open session stops and a new one starts.
  const std::string before = billing();
  EXPECT_TRUE(pass().billed);
  EXPECT_EQ(billing(), before);
  database_->radacct[1].stop = kBase + 600;
  const std::string stopped = disconnectLine(database_->radacct[1]);
  Row later = session(70);
  database_->radacct.push_back(later);
  EXPECT_TRUE(pass().billed);
  database_->radacct[1].stop = kBase + 900;  // a Stop sent again changes nothing billed
  EXPECT_TRUE(pass().billed);
  EXPECT_EQ(billing(), before + stopped + connectLine(later) + disconnectLine(later));
}

TEST_F(RadacctPassTest, EventsThatLackAPartOfTheirLineAreKeptAside) {
  Row noUser = session(0);
  noUser.userName.clear();
  Row noPort = session(1);
  noPort.nasPortId = "eth-a";
  Row noAddress = session(2);
  noAddress.address.clear();
  database_->radacct = {noUser, noPort, noAddress};
  EXPECT_TRUE(pass().billed);
  const std::string kept = read("ipad/billing.txt.kept");
  EXPECT_TRUE(kept.starts_with("== radacct, byte ")) << kept;
  EXPECT_NE(kept.find(" of take take-1: row 0, no UserName, its start not billed\n"
                      "\tRadAcctId = \"0\"\n\tAcctUniqueId = \"unique0\"\n"),
            std::string::npos)
      << kept;
  EXPECT_NE(kept.find("of take take-1: row 0, no UserName, its stop not billed\n"),
            std::string::npos);
  EXPECT_NE(kept.find("of take take-1: row 1, no port number in NASPortId, its start billed with "
                      "port 00\n"),
            std::string::npos);
  EXPECT_NE(kept.find("of take take-1: row 2, no FramedIPAddress, its start billed without an "
                      "address\n"),
            std::string::npos);
  const std::string port00 = "[B] Dec 22 15:00:10 [SL00-ANS] [user001] Connected";
  EXPECT_NE(billing().find(port00), std::string::npos);
  EXPECT_NE(billing().find("[user002] Connected (PPP) (Assigned IP adr )\r\n"), std::string::npos);
  EXPECT_EQ(billing().find("user000"), std::string::npos);
  EXPECT_EQ(pass_->counts().kept, 5u);
  EXPECT_EQ(pass_->counts().keptBilled, 3u);
  pass_->showKept();
  EXPECT_NE(terminal_.screen().find("2 session events not billed, kept aside in"),
            std::string::npos)
      << terminal_.screen();
  EXPECT_NE(terminal_.screen().find("3 session events billed with a part missing, kept aside"),
            std::string::npos);
}

TEST_F(RadacctPassTest, ABacklogLargerThanATakeGoesInSeveralInOnePass) {
  capacity_ = 4;
  resetSite();
  for (int i = 0; i < 10; ++i) database_->radacct.push_back(session(i));
  EXPECT_TRUE(pass().billed);
  EXPECT_EQ(linesOf(billing()), everyEvent(database_->radacct));
  EXPECT_EQ(database_->takes().size(), 3u);
}

// Whatever call fails, of the database or of the disk, and wherever: a later pass bills every
// event exactly once, and keeps aside each record once.
TEST_F(RadacctPassTest, AnyFailingCallLeavesEveryEventBilledExactlyOnce) {
  struct DatabaseFault {
    const char* call;
    std::size_t rows;
  };
  const DatabaseFault databaseFaults[] = {{"begin", 0}, {"take", 0}, {"take", 3}, {"record", 0},
                                          {"commit", 0}, {"lost commit", 0}};
  const FaultCall calls[] = {FaultCall::CreateNew,       FaultCall::Append,
                             FaultCall::SyncData,        FaultCall::SyncDirectory,
                             FaultCall::ReadAt,          FaultCall::Remove,
                             FaultCall::Rename,          FaultCall::WriteAt,
                             FaultCall::OpenExistingNoFollow, FaultCall::LockExclusive,
                             FaultCall::Close};
  Row noUser = session(100);
  noUser.userName.clear();
  auto check = [&](const std::vector<Row>& all) {
    passesUntilSettled();
    std::vector<Row> billed;
    for (const Row& row : all) {
      if (!row.userName.empty()) billed.push_back(row);
    }
    ASSERT_EQ(linesOf(billing()), everyEvent(billed));
    const std::string kept = read("ipad/billing.txt.kept");
    std::size_t count = 0;
    for (std::size_t at = kept.find("\tAcctUniqueId = \"unique100\"\n"); at != std::string::npos;
         at = kept.find("\tAcctUniqueId = \"unique100\"\n", at + 1)) {
      ++count;
    }
    ASSERT_EQ(count, 2u) << kept;
    ASSERT_FALSE(exists("ipad/billing.txt.radacct"));
  };
  for (const DatabaseFault& fault : databaseFaults) {
    SCOPED_TRACE(std::string(fault.call) + " failing after " + std::to_string(fault.rows));
    resetSite();
    for (int i = 0; i < 7; ++i) database_->radacct.push_back(session(i));
    database_->radacct.push_back(noUser);
    if (std::string(fault.call) == "lost commit") {
      database_->loseNextCommitAnswer();
    } else {
      database_->failNext(fault.call, "server closed the connection unexpectedly", fault.rows);
    }
    EXPECT_FALSE(pass().billed);
    // The next pass asks whether a take whose answer was lost was made; that fails too.
    database_->failNext("takeRecorded", "server closed the connection unexpectedly");
    pass();
    database_->radacct[4].stop = kBase + 1000;  // the servers write on meanwhile
    database_->radacct.push_back(session(7));
    check(database_->radacct);
  }
  for (FaultCall call : calls) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(int(call)) + " failing at " + std::to_string(n));
      resetSite();
      for (int i = 0; i < 7; ++i) database_->radacct.push_back(session(i));
      database_->radacct.push_back(noUser);
      const int before = faults_.calls(call);
      faults_.failCall(call, n, EIO, 30);
      pass();
      database_->radacct[4].stop = kBase + 1000;
      database_->radacct.push_back(session(7));
      pass();
      const bool reached = faults_.calls(call) - before >= n;
      faults_.clearFault();
      check(database_->radacct);
      if (!reached) break;  // the pass never made the n-th call: every moment was tried
    }
  }
}

// A kill at any moment of the pass, before or after any call that changes the disk, and a
// restart: every event is billed exactly once, and the other program's lines stay whole.
TEST_F(RadacctPassTest, AKillAtAnyMomentAndARestartBillEveryEventExactlyOnce) {
  capacity_ = 5;  // two takes a pass
  const std::string ipad = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad1] Disconnected (hangup)\r\n";
  for (bool afterCall : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((afterCall ? "after change " : "before change ") + std::to_string(n));
      resetSite();
      write("ipad/billing.txt", ipad);
      for (int i = 0; i < 8; ++i) database_->radacct.push_back(session(i));
      crashes_.crashAt(n, afterCall);
      bool crashed = false;
      try {
        pass();
      } catch (const Crash&) {
        crashed = true;
      }
      crashes_.disarm();
      restart();
      database_->radacct.push_back(session(8));
      passesUntilSettled();
      std::vector<std::string> want = everyEvent(database_->radacct);
      want.push_back(ipad);
      std::sort(want.begin(), want.end());
      ASSERT_EQ(linesOf(billing()), want);
      ASSERT_EQ(billing().substr(0, ipad.size()), ipad);
      if (!crashed) break;
    }
  }
}

TEST_F(RadacctPassTest, ABillingLogRotatedDuringATakeKeepsItsLines) {
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    resetSite();
    for (int i = 0; i < 12; ++i) database_->radacct.push_back(session(i));
    std::string old;
    // Right before the sync of the take's lines (the file's, its first note's and the batch's
    // note's come first).
    crashes_.actBefore("syncData", 4, [&] {
      old = billing();
      if (removed) {
        fs::remove(site_.path() / "ipad" / "billing.txt");
      } else {
        fs::rename(site_.path() / "ipad" / "billing.txt", site_.path() / "ipad" / "billing.old");
      }
      write("ipad/billing.txt", "");
    });
    const Outcome rotated = pass();
    crashes_.disarm();
    EXPECT_FALSE(old.empty());
    database_->radacct.push_back(session(12));
    passesUntilSettled();
    if (removed) {
      // The lines went into a file that no longer has a name: billed again, once.
      EXPECT_EQ(rotated.handler, Handler::RadiusOutput);
      EXPECT_EQ(linesOf(billing()), everyEvent(database_->radacct));
    } else {
      EXPECT_EQ(rotated.handler, Handler::None);
      EXPECT_EQ(read("ipad/billing.old"), old);
      EXPECT_EQ(linesOf(old + billing()), everyEvent(database_->radacct));
      EXPECT_EQ(billing(), connectLine(database_->radacct[12]) +
                               disconnectLine(database_->radacct[12]));
    }
  }
}

TEST_F(RadacctPassTest, ADamagedNoteIsReportedAndTheBillingLogTellsWhatWasBilled) {
  for (int i = 0; i < 6; ++i) database_->radacct.push_back(session(i));
  // A kill once the take's lines are on the disk, and the note found garbage after it.
  crashes_.crashAt(4, true, "syncData");
  EXPECT_THROW(pass(), Crash);
  crashes_.disarm();
  write("ipad/billing.txt.radacct.progress", "junk\n");
  restart();
  passesUntilSettled();
  EXPECT_EQ(linesOf(billing()), everyEvent(database_->radacct));
  EXPECT_NE(terminal_.screen().find("Radius progress file damaged"), std::string::npos);
}

}  // namespace
}  // namespace dialmate
