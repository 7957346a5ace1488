#include "accounting/accounting_pass.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "platform/testing/crash_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/full_disk.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/memory_terminal.h"
#include "tests/support/accounting_cycle.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/work_lock.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;

// Another process (a second reader, or the server writing) that holds the fcntl lock of the
// file at path from its making until release().
class LockingProcess {
 public:
  explicit LockingProcess(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release_[1]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(1);
      ::read(release_[0], &byte, 1);
      _exit(0);
    }
    // A child that could not lock ends the wait with its end of the pipe.
    close(ready[1]);
    close(release_[0]);
    char byte = 0;
    holds_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~LockingProcess() {
    if (child_ > 0) release();
  }
  bool holds() const { return holds_; }
  // Lets the lock go; the process's exit status.
  int release() {
    close(release_[1]);
    int status = -1;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
  bool holds_ = false;
};

// One accounting record as today's server writes it (LF ends), and the line it must give.
struct Session {
  int number;
  bool start;
};

std::string detailRecord(const Session& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Tue Dec 22 15:%02d:%02d 2026\n"
                "\tAcct-Session-Id = \"5A%06d\"\n"
                "\tUser-Name = \"user%03d\"\n"
                "\tAcct-Status-Type = %s\n"
                "\tNAS-IP-Address = 127.0.0.1\n"
                "\tFramed-IP-Address = 10.0.%d.%d\n"
                "\tTimestamp = 1797953444\n"
                "\n",
                s.number / 60 % 60, s.number % 60, s.number, s.number, s.start ? "Start" : "Stop",
                s.number / 200, s.number % 200 + 1);
  return text;
}

std::string billingLine(const Session& s) {
  char text[512];
  int octet = s.number % 200 + 1;
  char port[8];
  if (octet < 10) {
    std::snprintf(port, sizeof port, "0%d", octet);
  } else if (octet < 100) {
    std::snprintf(port, sizeof port, "%d", octet);
  } else {
    std::snprintf(port, sizeof port, "%02d", octet % 100);
  }
  if (s.start) {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 15:%02d:%02d [SL%s-ANS] [user%03d] Connected (PPP) (Assigned IP "
                  "adr 10.0.%d.%d)\r\n",
                  s.number / 60 % 60, s.number % 60, port, s.number, s.number / 200, octet);
  } else {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 15:%02d:%02d [SL%s-ANS] [user%03d] Disconnected (hangup)\r\n",
                  s.number / 60 % 60, s.number % 60, port, s.number);
  }
  return text;
}

std::vector<Session> sessions(int from, int count) {
  std::vector<Session> all;
  for (int i = from; i < from + count; ++i) all.push_back({i, i % 2 == 0});
  return all;
}

std::string detailOf(const std::vector<Session>& all) {
  std::string text;
  for (const Session& s : all) text += detailRecord(s);
  return text;
}

// A record that gives no billing line, as a NAS's Accounting-On (no User-Name) or a damaged
// record (no Acct-Status-Type) is; each one's bytes are its own.
std::string recordWithoutLine(int number) {
  char text[256];
  if (number % 2 == 0) {
    std::snprintf(text, sizeof text,
                  "Tue Dec 22 16:%02d:%02d 2026\n\tAcct-Status-Type = Accounting-On\n"
                  "\tNAS-IP-Address = 10.1.0.%d\n\n",
                  number / 60 % 60, number % 60, number % 250);
  } else {
    std::snprintf(text, sizeof text,
                  "Tue Dec 22 16:%02d:%02d 2026\n\tUser-Name = \"ghost%03d\"\n"
                  "\tNAS-IP-Address = 127.0.0.1\n\n",
                  number / 60 % 60, number % 60, number);
  }
  return text;
}

// The sessions' records with a record that gives no line after every third, numbered by the
// session before it.
std::string detailWithoutLines(const std::vector<Session>& all) {
  std::string text;
  for (const Session& s : all) {
    text += detailRecord(s);
    if (s.number % 3 == 2) text += recordWithoutLine(s.number);
  }
  return text;
}

// How many times the text stands in the file.
std::size_t occurrences(const std::string& file, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::string linesOf(const std::vector<Session>& all) {
  std::string text;
  for (const Session& s : all) text += billingLine(s);
  return text;
}

TextField nameField(const std::string& text) { return TextField::constant(text); }

// A DOS name for a host path: a leading '\' starts at the root.
std::string dosNameOf(const fs::path& path) {
  std::string name = path.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

class AccountingPassTest : public testing::Test {
 protected:
  AccountingPassTest()
      : root_(makeRoot()),
        radiusLogPath_(nameField(dosNameOf(root_ / "radius" / "detail") + ".")),
        billingLogPath_(nameField(dosNameOf(root_ / "ipad" / "billing.txt"))),
        terminalDesignation_(nameField("SL")) {
    console_.start();
    resetSite();
  }
  ~AccountingPassTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path makeRoot() {
    char pattern[] = "/tmp/dialmate-accounting-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
  }

  void resetSite() {
    fs::remove_all(root_ / "radius");
    fs::remove_all(root_ / "ipad");
    fs::create_directories(root_ / "radius");
    fs::create_directories(root_ / "ipad");
    write("ipad/billing.txt", "");
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void appendTo(const std::string& name, const std::string& bytes) {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::app);
    out << bytes;
  }
  std::string read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) { return fs::exists(root_ / name); }
  static std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  }
  std::string billing() { return read("ipad/billing.txt"); }

  // One pass as the driver runs it: the handler that fired, or None.
  Handler pass() {
    return testing_support::AccountingCycle{*accounting_,    trap_,           trapInfo_,
                                            billingLog_,     radiusLogPath_,  billingLogPath_,
                                            console_}
        .run(&lastError_);
  }

  // The pass from now on, with batches of this many bytes of lines.
  void useBatchCapacity(std::size_t bytes) {
    accounting_ = std::make_unique<AccountingPass>(crashes_, trap_, console_,
                                                   terminalDesignation_, bytes);
  }

  // Passes until the work file is gone (at most a few): what a run of cycles does.
  void passesUntilSettled() {
    for (int i = 0; i < 4 && (exists("radius/detail") || exists("radius/detail.work")); ++i) {
      pass();
    }
  }

  // The billing log without the lines of other programs, which must each stand whole.
  std::string ourLines(const std::vector<std::string>& foreign) {
    std::string all = billing();
    std::string ours;
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      at = end == std::string::npos ? all.size() : end + 1;
      if (std::find(foreign.begin(), foreign.end(), line) == foreign.end()) ours += line;
    }
    return ours;
  }

  fs::path root_;
  PosixFileSystem host_;
  FaultFileSystem faults_{host_};
  CrashFileSystem crashes_{faults_};
  IoTrap trap_;
  TextField trapInfo_{22};
  AppendLog billingLog_{crashes_, trap_};
  FakeClock clock_;
  MemoryTerminal terminal_{clock_};
  Console console_{terminal_, clock_};
  TextField radiusLogPath_;
  TextField billingLogPath_;
  TextField terminalDesignation_;
  std::unique_ptr<AccountingPass> accounting_ =
      std::make_unique<AccountingPass>(crashes_, trap_, console_, terminalDesignation_);
  int lastError_ = 0;
};

TEST_F(AccountingPassTest, BillsEveryRecordOnceShowsEachUserAndTakesTheDetailLog) {
  // The classic CR LF form, an Accounting-On record of a NAS (no user: no line), today's form.
  write("radius/detail",
        "Tue Dec  3 14:03:21 1996\r\n\tAcct-Session-Id = \"00000012\"\r\n"
        "\tUser-Name = \"jsmith\"\r\n\tNAS-IP-Address = 192.168.1.1\r\n\tNAS-Port = 5\r\n"
        "\tAcct-Status-Type = Start\r\n\tFramed-Protocol = PPP\r\n"
        "\tFramed-Address = 192.168.1.105\r\n\tAcct-Delay-Time = 0\r\n\r\n"
        "Tue Dec 22 15:00:00 2026\n\tAcct-Status-Type = Accounting-On\n"
        "\tNAS-IP-Address = 127.0.0.1\n\n" +
            detailRecord({7, false}));
  const std::size_t descriptors = openDescriptors();
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(),
            "[B] Dec  3 14:03:21 [SL05-ANS] [jsmith] Connected (PPP) (Assigned IP adr "
            "192.168.1.105)\r\n" +
                billingLine({7, false}));
  EXPECT_FALSE(exists("radius/detail"));
  EXPECT_EQ(terminal_.text(24, 1, 18), "Radius working ...");
  EXPECT_EQ(terminal_.text(24, 40, 30), "[user007]                     ");
  EXPECT_FALSE(billingLog_.isOpen());
  // Of the detail log only its lock file stays open, held until the run ends.
  EXPECT_EQ(openDescriptors(), descriptors + 1);

  // No new detail log: the work file is read once more and removed, nothing billed again.
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_FALSE(exists("radius/detail.work"));
  EXPECT_FALSE(exists("radius/detail.progress"));

  write("radius/detail", detailRecord({8, true}));
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_EQ(billing(),
            "[B] Dec  3 14:03:21 [SL05-ANS] [jsmith] Connected (PPP) (Assigned IP adr "
            "192.168.1.105)\r\n" +
                billingLine({7, false}) + billingLine({8, true}));
}

// A record that gives no billing line is kept aside whole in the file beside the billing log,
// after a heading with the detail log's name and the record's offset, and counted; one without
// an address gives its line (port 00) and is kept aside too; what the last reading of a work
// file cannot make a record of goes aside before the file is removed. The message names the
// file.
TEST_F(AccountingPassTest, RecordsThatCannotBeBilledAsTheyStandAreKeptAside) {
  const std::string noUser = recordWithoutLine(0);
  const std::string noStatus = recordWithoutLine(1);
  const std::string noAddress =
      "Tue Dec 22 16:10:00 2026\n\tUser-Name = \"nomad\"\n\tAcct-Status-Type = Start\n\n";
  const std::string unfinished = "Tue Dec 22 16:11:00 2026\n\tUser-Name = \"late\"";
  const std::string first = detailRecord({1, true});
  const std::string detail = first + noUser + noStatus + noAddress + detailRecord({2, false});
  write("radius/detail", detail);

  EXPECT_EQ(pass(), Handler::None);

  EXPECT_EQ(billing(), billingLine({1, true}) +
                           "[B] Dec 22 16:10:00 [SL00-ANS] [nomad] Connected (PPP) (Assigned IP "
                           "adr )\r\n" +
                           billingLine({2, false}));
  const std::string kept = read("ipad/billing.txt.kept");
  const std::size_t takeAt = kept.find(" of take ") + 9;
  const std::string take = kept.substr(takeAt, kept.find(": ", takeAt) - takeAt);
  auto heading = [&](std::size_t offset, const std::string& reason) {
    return "== " + (root_ / "radius/detail").string() + ", byte " + std::to_string(offset) +
           " of take " + take + ": " + reason + "\n";
  };
  std::string wanted = heading(first.size(), "no User-Name, not billed") + noUser +
                       heading(first.size() + noUser.size(), "no Acct-Status-Type, not billed") +
                       noStatus +
                       heading(first.size() + noUser.size() + noStatus.size(),
                               "no address, billed with port 00") +
                       noAddress;
  EXPECT_EQ(kept, wanted);
  EXPECT_EQ(accounting_->counts().recordsRead, 5u);
  EXPECT_EQ(accounting_->counts().kept, 3u);
  EXPECT_EQ(accounting_->counts().keptBilled, 1u);
  accounting_->showKept();
  std::string shown;
  for (const std::string& line : terminal_.history()) shown += line + " ";
  const std::string keptPath = (root_ / "ipad/billing.txt.kept").string();
  EXPECT_NE(shown.find("2 accounting records not billed, kept aside in " + keptPath), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("1 accounting record billed without an address, kept aside in"),
            std::string::npos)
      << shown;

  // The server's last record, never finished: the last reading keeps it aside, with a line end.
  appendTo("radius/detail.work", unfinished);
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_FALSE(exists("radius/detail.work"));
  wanted += heading(detail.size(), "unfinished at the end of the detail log, not billed") +
            unfinished + "\n";
  EXPECT_EQ(read("ipad/billing.txt.kept"), wanted);
}

TEST_F(AccountingPassTest, AWriteThatLandsInTheWorkFileAfterItWasTakenIsBilledByTheNextPass) {
  // The server was writing a record when the file was taken: its first part is there.
  std::string late = detailRecord({2, true});
  write("radius/detail", detailOf(sessions(0, 2)) + late.substr(0, 40));
  ASSERT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), linesOf(sessions(0, 2)));
  // The rest lands in the work file; the server's next records go to a new detail log.
  appendTo("radius/detail.work", late.substr(40));
  write("radius/detail", detailRecord({3, false}));
  ASSERT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)) + billingLine({3, false}));
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)) + billingLine({3, false}));
  EXPECT_FALSE(exists("radius/detail.work"));
}

TEST_F(AccountingPassTest, AppendsOverAClosingEndOfFileByteAndAfterOthersLines) {
  write("ipad/billing.txt", "[B] Dec  1 00:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n\x1A");
  write("radius/detail", detailOf(sessions(0, 2)));
  ASSERT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), "[B] Dec  1 00:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n" +
                           linesOf(sessions(0, 2)));
}

TEST_F(AccountingPassTest, WithoutABillingLogTheDetailLogStaysUntilThereIsOne) {
  fs::remove(root_ / "ipad" / "billing.txt");
  write("radius/detail", detailOf(sessions(0, 3)));
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  EXPECT_EQ(read("radius/detail"), detailOf(sessions(0, 3)));
  EXPECT_FALSE(exists("radius/detail.work"));
  EXPECT_FALSE(exists("ipad/billing.txt"));  // never created

  write("ipad/billing.txt", "");
  EXPECT_EQ(pass(), Handler::None);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)));
}

// Only a damaged log holds a raw 0x1A (the server escapes that byte): the records after it are
// billed, not removed unread with the work file.
TEST_F(AccountingPassTest, ARawEndOfFileByteInTheDetailLogLosesNoRecordAfterIt) {
  write("radius/detail", detailOf(sessions(0, 3)) + "\x1A" + detailOf(sessions(3, 3)));
  EXPECT_EQ(pass(), Handler::None);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 6)));
  EXPECT_FALSE(exists("radius/detail.work"));
}

TEST_F(AccountingPassTest, AnEmptyDetailLogGivesNoLineAndIsTaken) {
  write("radius/detail", "");
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), "");
  EXPECT_FALSE(exists("radius/detail"));
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_FALSE(exists("radius/detail.work"));
}

TEST_F(AccountingPassTest, ARefusedRemovalIsTriedAgainWithoutBillingTwice) {
  write("radius/detail", detailOf(sessions(0, 3)));
  ASSERT_EQ(pass(), Handler::None);
  write("radius/detail", detailOf(sessions(3, 2)));
  faults_.failCall(FaultCall::Remove, 1, EBUSY);
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  EXPECT_EQ(lastError_, kRemovalFailed);
  EXPECT_TRUE(exists("radius/detail.work"));
  faults_.clearFault();
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 5)));
  EXPECT_FALSE(exists("radius/detail.work"));
  EXPECT_FALSE(exists("radius/detail.progress"));
}

TEST_F(AccountingPassTest, AFullDiskInTheMiddleOfAnAppendCutsNoLineAndBillsNothingTwice) {
  useBatchCapacity(600);  // a few lines a batch
  write("radius/detail", detailOf(sessions(0, 12)));
  // The second batch's append stops after 50 bytes: the middle of a line.
  faults_.failCall(FaultCall::Append, 2, ENOSPC, 50);
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  EXPECT_EQ(lastError_, kShortWrite);
  faults_.clearFault();
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 12)));
}

// Once there is room again IPAD may log before the next pass: its line must not join the cut
// line that the full disk left.
TEST_F(AccountingPassTest, AFullDiskLeavesNoCutLineForAnotherProgramsLineToJoin) {
  const std::string ipad = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n";
  useBatchCapacity(600);
  const std::vector<Session> all = sessions(0, 12);
  for (FaultCall call : {FaultCall::Append, FaultCall::WriteAt}) {
    SCOPED_TRACE(call == FaultCall::Append ? "append" : "over a closing 0x1A");
    resetSite();
    write("ipad/billing.txt", call == FaultCall::Append ? ipad : ipad + "\x1A");
    write("radius/detail", detailOf(all));
    // The second batch's append, or the first batch's write over the 0x1A (the first WriteAt
    // is the progress note's).
    faults_.failCall(call, 2, ENOSPC, 50);
    EXPECT_EQ(pass(), Handler::RadiusOutput);
    EXPECT_EQ(lastError_, kShortWrite);
    faults_.clearFault();
    appendTo("ipad/billing.txt", ipad);
    passesUntilSettled();
    EXPECT_EQ(ourLines({ipad}), linesOf(all));
    EXPECT_EQ(billing().substr(0, ipad.size()), ipad);
    EXPECT_NE(billing().find(ipad, ipad.size()), std::string::npos);
  }
}

TEST_F(AccountingPassTest, ARealFullDiskRoutesAndTheRecordsAreBilledOnceThereIsRoom) {
  FullDisk disk(root_ / "full");
  if (!disk.available()) GTEST_SKIP() << "no tmpfs can be mounted here";
  fs::remove(root_ / "ipad" / "billing.txt");
  fs::create_symlink(disk.emptyFile("billing.txt"), root_ / "ipad" / "billing.txt");
  disk.fill();
  write("radius/detail", detailOf(sessions(0, 3)));
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  EXPECT_EQ(lastError_, kShortWrite);
  fs::remove(root_ / "ipad" / "billing.txt");
  write("ipad/billing.txt", "");
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)));
}

// A batch noted against a shorter file than the billing log that a restart finds (the billing
// log was another file for a while) is looked for from near the start of the long log: that log
// is read in pieces, never held whole, and the records are billed once.
TEST_F(AccountingPassTest, ABatchNotedAgainstAShorterFileIsLookedForPieceByPiece) {
  const std::string billingPath = (root_ / "ipad" / "billing.txt").string();
  std::string years;
  for (int i = 0; years.size() < (4u << 20); ++i) {
    years += "[B] Dec 22 14:00:00 [SL01-ANS] [ipad" + std::to_string(i) + "] Disconnected (hangup)\r\n";
  }
  write("radius/detail", detailOf(sessions(0, 3)));
  crashes_.crashAt(1, false, "append");  // killed once the batch was noted, before its append
  EXPECT_THROW(pass(), Crash);
  crashes_.disarm();
  write("ipad/billing.txt", years);
  passesUntilSettled();
  EXPECT_EQ(billing(), years + linesOf(sessions(0, 3)));
  EXPECT_LE(crashes_.largestRead(billingPath), std::size_t(1) << 20);
}

const std::string kIpadLine = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n";

// Killed after a batch reached the billing log, before that was noted; the billing log then
// stands on a full disk for a while, and the pass meanwhile finds none of the lines there and
// tries them again in vain. Once the billing log is back, the lines already in it count: each
// record is billed once.
TEST_F(AccountingPassTest, ABatchThatArrivedBeforeTheBillingLogWasReplacedForAWhileIsNotRepeated) {
  FullDisk disk(root_ / "full");
  if (!disk.available()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string billingPath = (root_ / "ipad" / "billing.txt").string();
  const std::string asidePath = (root_ / "ipad" / "billing.aside").string();
  write("ipad/billing.txt", kIpadLine);
  write("radius/detail", detailOf(sessions(0, 3)));
  crashes_.crashAt(1, true, "append");  // killed right after the append
  EXPECT_THROW(pass(), Crash);
  crashes_.disarm();
  fs::rename(billingPath, asidePath);
  fs::create_symlink(disk.emptyFile("billing.txt"), billingPath);
  disk.fill();
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  fs::rename(asidePath, billingPath);
  write("radius/detail", detailOf(sessions(3, 1)));
  passesUntilSettled();
  EXPECT_EQ(billing(), kIpadLine + linesOf(sessions(0, 4)));
}

// The same, killed again in the pass on the full disk, right after its first progress note:
// still each record once.
TEST_F(AccountingPassTest, AKillWhileTheBillingLogIsReplacedForAWhileRepeatsNoBatch) {
  FullDisk disk(root_ / "full");
  if (!disk.available()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string billingPath = (root_ / "ipad" / "billing.txt").string();
  const std::string asidePath = (root_ / "ipad" / "billing.aside").string();
  write("ipad/billing.txt", kIpadLine);
  write("radius/detail", detailOf(sessions(0, 3)));
  crashes_.crashAt(1, true, "append");
  EXPECT_THROW(pass(), Crash);
  fs::rename(billingPath, asidePath);
  fs::create_symlink(disk.emptyFile("billing.txt"), billingPath);
  disk.fill();
  crashes_.crashAt(1, true, "rename");  // the first progress note of the pass
  EXPECT_THROW(pass(), Crash);
  crashes_.disarm();
  fs::remove(billingPath);
  fs::rename(asidePath, billingPath);
  passesUntilSettled();
  EXPECT_EQ(billing(), kIpadLine + linesOf(sessions(0, 3)));
}

// Every failure of every call the pass makes, each at every moment it can come: the handler
// fires, and the passes after it bill every record exactly once.
TEST_F(AccountingPassTest, AnyFailingCallLeavesEveryRecordBilledExactlyOnce) {
  const FaultCall calls[] = {FaultCall::OpenExisting,    FaultCall::CreateNew,
                             FaultCall::Rename,          FaultCall::RenameNoReplace,
                             FaultCall::Remove,          FaultCall::SyncDirectory,
                             FaultCall::ReadAt,          FaultCall::WriteAt,
                             FaultCall::Append,          FaultCall::SyncData,
                             FaultCall::LockExclusive,   FaultCall::LinkCount,
                             FaultCall::OpenOrCreate,    FaultCall::Close};
  useBatchCapacity(600);
  const std::vector<Session> first = sessions(0, 7);
  const std::vector<Session> second = sessions(7, 3);
  for (FaultCall call : calls) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(int(call)) + " failing at " + std::to_string(n));
      resetSite();
      write("radius/detail", detailWithoutLines(first));
      const int before = faults_.calls(call);
      faults_.failCall(call, n, EIO, 30);
      pass();
      appendTo("radius/detail", detailOf(second));  // the server logs on meanwhile
      pass();
      const bool reached = faults_.calls(call) - before >= n;
      faults_.clearFault();
      passesUntilSettled();
      ASSERT_EQ(billing(), linesOf(first) + linesOf(second));
      // The records that give no line are kept aside whole, each once (beside what a failed
      // write left of one).
      for (int number : {2, 5}) {
        ASSERT_EQ(occurrences(read("ipad/billing.txt.kept"), recordWithoutLine(number)), 1u)
            << number;
      }
      ASSERT_FALSE(exists("radius/detail.work"));
      ASSERT_FALSE(exists("radius/detail.progress"));
      if (!reached) break;  // the pass never made the n-th call: every moment was tried
    }
  }
}

// A kill at any moment of the pass, before or after any call that changes the disk, and a
// restart: every record is billed exactly once, and the other program's lines stay whole.
TEST_F(AccountingPassTest, AKillAtAnyMomentAndARestartBillEveryRecordExactlyOnce) {
  useBatchCapacity(600);
  const std::vector<Session> first = sessions(0, 9);
  const std::vector<Session> second = sessions(9, 2);
  const std::string ipadBefore = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad1] Disconnected (hangup)\r\n";
  const std::string ipadAfter = "[B] Dec 22 14:00:01 [SL02-ANS] [ipad2] Disconnected (hangup)\r\n";
  const std::vector<Session> earlier = sessions(100, 3);
  // The pass killed takes the first detail log; or (steady) first finishes the work file an
  // earlier pass left, then takes the next detail log; or (leftover) finds no detail log and
  // finishes the work file, into which records landed after it was taken.
  enum Kind { kFirst, kSteady, kLeftover };
  for (Kind kind : {kFirst, kSteady, kLeftover})
  for (bool afterCall : {false, true}) {
    for (int n = 1;; ++n) {
      const char* name = kind == kSteady ? "steady pass, " : kind == kLeftover ? "leftover, " : "";
      SCOPED_TRACE(std::string(name) + (afterCall ? "after" : "before") + " change " +
                   std::to_string(n));
      resetSite();
      write("ipad/billing.txt", ipadBefore);
      if (kind != kFirst) {
        write("radius/detail", detailOf(earlier));
        ASSERT_EQ(pass(), Handler::None);
      }
      if (kind == kLeftover) appendTo("radius/detail.work", detailWithoutLines(first));
      else write("radius/detail", detailWithoutLines(first));
      crashes_.crashAt(n, afterCall);
      bool crashed = false;
      try {
        pass();
      } catch (const Crash&) {
        crashed = true;
      }
      crashes_.disarm();
      // Meanwhile IPAD logs a line and the server new records.
      appendTo("ipad/billing.txt", ipadAfter);
      appendTo("radius/detail", detailOf(second));
      passesUntilSettled();
      ASSERT_EQ(ourLines({ipadBefore, ipadAfter}),
                (kind != kFirst ? linesOf(earlier) : "") + linesOf(first) + linesOf(second));
      ASSERT_EQ(billing().substr(0, ipadBefore.size()), ipadBefore);
      ASSERT_NE(billing().find(ipadAfter), std::string::npos);
      for (int number : {2, 5, 8}) {
        ASSERT_EQ(occurrences(read("ipad/billing.txt.kept"), recordWithoutLine(number)), 1u)
            << number;
      }
      ASSERT_FALSE(exists("radius/detail.work"));
      if (!crashed) break;
    }
  }
}

// An event of session `number` as a server with the stock acct_unique policy writes it, its
// Acct-Unique-Session-Id after the request's attributes; a retransmission comes `late` seconds
// after the first with that Acct-Delay-Time. Without a unique id: as an older server writes it.
struct Event {
  int number;
  const char* status;
  int late = 0;
  int sessionTime = 0;
  bool unique = true;
};

std::string eventRecord(const Event& e) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Tue Dec 22 16:%02d:%02d 2026\n\tUser-Name = \"user%03d\"\n"
                "\tAcct-Status-Type = %s\n\tAcct-Session-Id = \"S%d\"\n"
                "\tFramed-IP-Address = 10.1.0.%d\n\tAcct-Delay-Time = %d\n"
                "\tAcct-Session-Time = %d\n%s\tTimestamp = 1797955200\n\n",
                e.number, e.late, e.number, e.status, e.number, e.number + 1, e.late,
                e.sessionTime,
                e.unique ? ("\tAcct-Unique-Session-Id = \"u" + std::to_string(e.number) + "\"\n")
                               .c_str()
                         : "");
  return text;
}

std::string eventLine(const Event& e) {
  char text[256];
  const bool start = std::string_view(e.status) == "Start";
  std::snprintf(text, sizeof text, "[B] Dec 22 16:%02d:%02d [SL%02d-ANS] [user%03d] %s\r\n",
                e.number, e.late, e.number + 1, e.number,
                start ? ("Connected (PPP) (Assigned IP adr 10.1.0." + std::to_string(e.number + 1) +
                         ")")
                            .c_str()
                      : "Disconnected (hangup)");
  return text;
}

// A NAS's request sent again, to this server or to another whose detail log this one's
// pattern takes, in the same detail log, in the next, or after a restart: one line, and each
// copy after the first kept aside and counted; an interim update is an event of its own for
// each session time. Records without Acct-Unique-Session-Id are billed as always. A kill at
// any moment of the pass that reads the copies loses and doubles nothing of this.
TEST_F(AccountingPassTest, ARetransmittedEventIsBilledOnceWhereverItsCopiesCome) {
  const std::vector<Event> first = {{0, "Start"}, {0, "Start", 5}, {1, "Start"},
                                    {2, "Interim-Update", 0, 60}, {2, "Interim-Update", 1, 120},
                                    {2, "Interim-Update", 4, 60}, {3, "Start", 0, 0, false},
                                    {3, "Start", 2, 0, false}};
  const std::vector<Event> second = {{1, "Start", 9}, {1, "Stop", 20, 300}, {0, "Start", 30},
                                     {1, "Stop", 25, 300}};
  auto detail = [](const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) text += eventRecord(e);
    return text;
  };
  const std::string billed = eventLine(first[0]) + eventLine(first[2]) + eventLine(first[3]) +
                             eventLine(first[4]) + eventLine(first[6]) + eventLine(first[7]) +
                             eventLine(second[1]);
  const std::vector<Event> copies = {first[1], first[5], second[0], second[2], second[3]};
  for (int n = 0;; ++n) {
    SCOPED_TRACE("kill at change " + std::to_string(n));
    resetSite();
    accounting_ = std::make_unique<AccountingPass>(crashes_, trap_, console_, terminalDesignation_);
    write("radius/detail", detail(first));
    ASSERT_EQ(pass(), Handler::None);
    EXPECT_EQ(accounting_->counts().retransmitted, 2u);
    // The next detail log is read by a new run, killed at the n-th change (none: n = 0).
    accounting_ = std::make_unique<AccountingPass>(crashes_, trap_, console_, terminalDesignation_);
    write("radius/detail", detail(second));
    crashes_.crashAt(n, n % 2 == 0);
    bool crashed = false;
    try {
      pass();
    } catch (const Crash&) {
      crashed = true;
    }
    crashes_.disarm();
    if (crashed) {
      accounting_ =
          std::make_unique<AccountingPass>(crashes_, trap_, console_, terminalDesignation_);
    }
    passesUntilSettled();
    ASSERT_EQ(billing(), billed);
    const std::string kept = read("ipad/billing.txt.kept");
    for (const Event& copy : copies) {
      ASSERT_EQ(occurrences(kept, eventRecord(copy)), 1u) << eventRecord(copy);
    }
    // (A copy that a kill cut short in the file may stand beside the whole one.)
    ASSERT_GE(occurrences(kept, ": a retransmission of an event billed already, not billed\n"),
              copies.size());
    if (n > 0 && !crashed) break;
  }
}

// The detail log's close is one of the closings of the logs: a refusal is a Radius OUTPUT
// error, not the Radius INPUT one of a missing log.
TEST_F(AccountingPassTest, ARefusedCloseOfTheDetailLogGoesToTheRadiusOutputRoute) {
  write("radius/detail", detailOf(sessions(0, 3)));
  faults_.failCall(FaultCall::Close, 1, EIO);
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  EXPECT_EQ(lastError_, kCloseFailed);
  faults_.clearFault();
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)));
}

// The detail log's name is a symbolic link to the file the server writes: that file is taken,
// not the link, so that the server's next records go where later passes look.
TEST_F(AccountingPassTest, ADetailLogReachedThroughALinkIsTakenItselfAndBilledOnAndOn) {
  fs::create_directories(root_ / "server");
  const fs::path served = root_ / "server" / "detail";
  fs::create_symlink(served, root_ / "radius" / "detail");
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::ofstream(served, std::ios::binary | std::ios::app) << detailOf(sessions(round * 3, 3));
    expected += linesOf(sessions(round * 3, 3));
    EXPECT_EQ(pass(), Handler::None);
    EXPECT_EQ(pass(), Handler::RadiusInput);  // the server has logged nothing new yet
    EXPECT_EQ(billing(), expected);
    EXPECT_TRUE(fs::is_symlink(root_ / "radius" / "detail"));
  }
  EXPECT_FALSE(exists("server/detail.work"));
  EXPECT_FALSE(exists("server/detail.progress"));
}

TEST_F(AccountingPassTest, AWorkFileLockedByAnotherProcessWaitsForALaterPass) {
  write("radius/detail", detailOf(sessions(0, 2)));
  ASSERT_EQ(pass(), Handler::None);
  write("radius/detail", detailOf(sessions(2, 2)));
  // Another process (a second reader, or the server writing) holds the work file's lock.
  LockingProcess other((root_ / "radius" / "detail.work").string());
  ASSERT_TRUE(other.holds());
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), linesOf(sessions(0, 2)));
  EXPECT_TRUE(exists("radius/detail"));  // not taken while the work file is busy
  EXPECT_EQ(other.release(), 0);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 4)));
}

// The pass lives for the whole run: what a pass that an error ended had under way (lines
// gathered, a batch noted) is nothing to the next one, also when that one finds the work file
// busy and bills nothing.
TEST_F(AccountingPassTest, APassEndedByAnErrorLeavesNothingToTheNextPass) {
  useBatchCapacity(600);
  const std::vector<Session> all = sessions(0, 12);
  write("radius/detail", detailOf(all));
  faults_.failCall(FaultCall::Append, 2, ENOSPC, 50);  // the second batch
  EXPECT_EQ(pass(), Handler::RadiusOutput);
  faults_.clearFault();
  // Another process holds the work file's lock through the next pass (the pass that failed
  // holds it no more).
  LockingProcess other((root_ / "radius" / "detail.work").string());
  ASSERT_TRUE(other.holds());
  const std::string before = billing();
  pass();
  EXPECT_EQ(billing(), before);
  EXPECT_EQ(other.release(), 0);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(all));
}

// The billing log taken away while a pass appends to it: removed (lines written after that
// would go with it) or renamed away for a new one. The pass routes, and once there is a billing
// log again the lines that the old file did not get reach the new one, each once.
TEST_F(AccountingPassTest, ABillingLogTakenAwayDuringThePassLosesNoRecord) {
  useBatchCapacity(600);  // a few lines a batch, one append each
  const std::vector<Session> all = sessions(0, 20);
  struct Case {
    const char* call;  // the call it happens right before, and its number in the pass (the
    int n;             // first syncDirectory is the detail log's rename, before any batch)
    bool renamed;
  };
  for (const Case& c : {Case{"append", 1, false}, Case{"append", 2, false},
                        Case{"append", 3, false}, Case{"syncDirectory", 1, true}}) {
    SCOPED_TRACE(std::string(c.renamed ? "renamed" : "removed") + " before " + c.call + " " +
                 std::to_string(c.n));
    resetSite();
    write("radius/detail", detailOf(all));
    std::string old;
    crashes_.actBefore(c.call, c.n, [&] {
      if (c.renamed) {
        fs::rename(root_ / "ipad" / "billing.txt", root_ / "ipad" / "billing.old");
        write("ipad/billing.txt", "");
      } else {
        old = billing();
        fs::remove(root_ / "ipad" / "billing.txt");
      }
    });
    EXPECT_EQ(pass(), Handler::RadiusOutput);
    crashes_.disarm();
    if (c.renamed) old = read("ipad/billing.old");
    else write("ipad/billing.txt", "");
    passesUntilSettled();
    EXPECT_EQ(old + billing(), linesOf(all));
  }
}

// A progress record that does not fit its work file says nothing of what was billed: it is
// reported with its name, and billing goes on after the lines that the billing log holds. Here
// the first 60 records were billed, and 40 more landed in the work file after its first pass.
TEST_F(AccountingPassTest, ADamagedProgressRecordIsReportedAndLosesOrRepeatsNoRecord) {
  const std::vector<Session> all = sessions(0, 100);
  const std::string progress = (root_ / "radius" / "detail.progress").string();
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good)> damage;
  };
  auto field = [](const std::string& line, int index, const std::string& value) {
    std::vector<std::string> words;
    std::stringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    words[static_cast<std::size_t>(index)] = value;
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined + "\n";
  };
  const std::vector<Case> cases = {
      {"offset past the end", [&](const std::string& good) { return field(good, 5, "99999999"); }},
      {"offset inside a record", [&](const std::string& good) { return field(good, 5, "100"); }},
      {"cut", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"garbage", [](const std::string&) { return std::string("\x01\x02 not a record\n"); }},
      {"another file's", [&](const std::string& good) { return field(good, 2, "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSite();
    write("ipad/billing.txt", kIpadLine);
    // First a NAS's record that gives no line: the billing log's search starts at the first
    // record that gives one.
    write("radius/detail", recordWithoutLine(0) + detailOf(sessions(0, 60)));
    ASSERT_EQ(pass(), Handler::None);
    appendTo("radius/detail.work", detailOf(sessions(60, 40)));
    appendTo("ipad/billing.txt", kIpadLine);  // IPAD logs on meanwhile
    write("radius/detail.progress", c.damage(read("radius/detail.progress")));
    const int bells = terminal_.bellCount();
    EXPECT_EQ(pass(), Handler::RadiusInput);
    EXPECT_EQ(terminal_.bellCount(), bells + 1);
    // The name may take more than one line.
    auto withoutBlanks = [](std::string text) {
      text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
      return text;
    };
    std::string seen;
    for (const std::string& line : terminal_.history()) seen += withoutBlanks(line);
    EXPECT_NE(seen.find(withoutBlanks("Radius progress file damaged -- the billing log tells "
                                      "what was billed:" + progress)),
              std::string::npos)
        << terminal_.screen();
    passesUntilSettled();
    EXPECT_EQ(ourLines({kIpadLine}), linesOf(all));
    EXPECT_EQ(occurrences(read("ipad/billing.txt.kept"), recordWithoutLine(0)), 1u);
    EXPECT_FALSE(exists("radius/detail.work"));
    EXPECT_FALSE(exists("radius/detail.progress"));
  }
}

// A copy that opened the work file just before another one finished and removed it gets its lock
// on a file without a name: it bills nothing of it again.
TEST_F(AccountingPassTest, AWorkFileThatLostItsNameBeforeItsLockIsNotBilledAgain) {
  write("radius/detail", detailOf(sessions(0, 5)));
  ASSERT_EQ(pass(), Handler::None);
  crashes_.actBefore("lockExclusive", 1, [&] {
    fs::remove(root_ / "radius" / "detail.work");
    fs::remove(root_ / "radius" / "detail.progress");
  });
  EXPECT_EQ(pass(), Handler::RadiusInput);
  crashes_.disarm();
  EXPECT_EQ(billing(), linesOf(sessions(0, 5)));
}

// A work file that appears between the pass's look for one and its take (another copy's, where
// locks do not work) is never replaced by the take: it is finished first, then the detail log
// is taken, and every record of both is billed once.
TEST_F(AccountingPassTest, TheTakeNeverReplacesAWorkFile) {
  write("radius/detail", detailOf(sessions(0, 3)));
  crashes_.actBefore("rename", 1, [&] { write("radius/detail.work", detailOf(sessions(3, 2))); });
  EXPECT_EQ(pass(), Handler::None);
  crashes_.disarm();
  EXPECT_TRUE(exists("radius/detail"));  // not taken this time
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(3, 2)) + linesOf(sessions(0, 3)));
  EXPECT_FALSE(exists("radius/detail.work"));
}

// A take by link and removal (where the file system cannot rename without replacing) that a
// crash cut short leaves the work file under the detail log's name too: its records are billed
// once, and that name does not bring them back.
TEST_F(AccountingPassTest, ATakeCutShortBetweenItsLinkAndItsRemovalBillsOnce) {
  write("radius/detail", detailOf(sessions(0, 3)));
  fs::create_hard_link(root_ / "radius" / "detail", root_ / "radius" / "detail.work");
  EXPECT_EQ(pass(), Handler::None);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)));
  EXPECT_FALSE(exists("radius/detail"));
  EXPECT_FALSE(exists("radius/detail.work"));
}

// IPAD rotates the billing log (renames it, starts a new one) while a batch is appended and put
// on the disk: the batch's lines are in the renamed file, which still exists, and are billed
// there; the next batch goes to the new billing log (in a later pass, after the Radius OUTPUT
// message). A billing log removed instead lost the batch: it goes to the new one, and only it.
TEST_F(AccountingPassTest, ABillingLogRotatedDuringABatchKeepsItsLines) {
  const std::string all = linesOf(sessions(0, 20));
  struct Case {
    const char* name;
    std::size_t batch;  // bytes of lines a batch
    int sync;           // the sync right after the batch's append (its note is synced before)
    bool removed;
    Handler handler;
  };
  for (const Case& c : {Case{"one batch, renamed", 1 << 20, 2, false, Handler::None},
                        Case{"second of several, renamed", 600, 4, false, Handler::RadiusOutput},
                        Case{"second of several, removed", 600, 4, true, Handler::RadiusOutput}}) {
    SCOPED_TRACE(c.name);
    resetSite();
    useBatchCapacity(c.batch);
    write("radius/detail", detailOf(sessions(0, 20)));
    std::string old;
    crashes_.actBefore("syncData", c.sync, [&] {
      old = billing();
      if (c.removed) fs::remove(root_ / "ipad" / "billing.txt");
      else fs::rename(root_ / "ipad" / "billing.txt", root_ / "ipad" / "billing.old");
      write("ipad/billing.txt", "");
    });
    EXPECT_EQ(pass(), c.handler);
    crashes_.disarm();
    passesUntilSettled();
    if (!c.removed) {
      EXPECT_EQ(read("ipad/billing.old"), old);
      EXPECT_EQ(old + billing(), all);
    } else {
      // The batches before the removed one count as billed; the removed one goes out again.
      const std::size_t kept = all.size() - billing().size();
      EXPECT_EQ(all.substr(kept), billing());
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, old.size());
      EXPECT_EQ(old.substr(0, kept), all.substr(0, kept));
    }
  }
}

// A restart that finds the noted batch's lines in the billing log puts them on the disk before
// it notes them as billed: a power cut afterwards must not leave a record neither billed nor
// left to bill.
TEST_F(AccountingPassTest, LinesFoundAfterACrashAreOnTheDiskBeforeTheyCountAsBilled) {
  const std::string billingPath = (root_ / "ipad" / "billing.txt").string();
  write("radius/detail", detailOf(sessions(0, 3)));
  crashes_.markDurable(billingPath);
  crashes_.crashAt(1, true, "append");  // killed right after the append, before its sync
  EXPECT_THROW(pass(), Crash);
  crashes_.disarm();
  EXPECT_EQ(pass(), Handler::RadiusInput);  // the restart finishes the work file
  crashes_.powerCut(billingPath);
  write("radius/detail", detailOf(sessions(3, 1)));
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 4)));
}

// A billing log that ends in 0x1A, and another program writing its line over that 0x1A while
// the pass notes its batch: the pass's lines go after that line, never over it.
TEST_F(AccountingPassTest, ALineWrittenOverTheEndByteMeanwhileIsNotOverwritten) {
  const std::string ipad0 = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad0] Disconnected (hangup)\r\n";
  const std::string ipad1 = "[B] Dec 22 14:00:01 [SL02-ANS] [ipad1] Disconnected (hangup)\r\n";
  write("ipad/billing.txt", ipad0 + "\x1A");
  write("radius/detail", detailOf(sessions(0, 3)));
  // The note's rename (the detail log's own rename comes first).
  crashes_.actBefore("rename", 2, [&] {
    std::fstream ipad(root_ / "ipad" / "billing.txt",
                      std::ios::binary | std::ios::in | std::ios::out);
    ipad.seekp(static_cast<std::streamoff>(ipad0.size()));
    ipad << ipad1 << '\x1A';
  });
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), ipad0 + ipad1 + linesOf(sessions(0, 3)));
}

// Record 5 as a pattern, for the packaged detail module's layout (radacct/<client
// address>/detail-<date>), on the file system in memory: each change there is one tick later
// than the one before, so the order in which a test writes the files sets their ages.
class PatternPassTest : public testing::Test {
 protected:
  PatternPassTest() { resetSite(); }

  // A new disk: the two clients' directories, and an empty billing log.
  void resetSite() {
    program_.reset();
    disk_ = std::make_unique<MemoryFileSystem>();
    disk_->makeDirectory("/radacct");
    disk_->makeDirectory("/radacct/127.0.0.1");
    disk_->makeDirectory("/radacct/127.0.0.2");
    disk_->makeDirectory("/ipad");
    disk_->putFile("/ipad/billing.txt", "");
    restart();
  }

  // The program starts again (after a kill: the disk keeps what it holds).
  void restart(std::size_t batchCapacity = AccountingPass::kBatchCapacity) {
    program_.reset();
    program_ = std::make_unique<Program>(*disk_, batchCapacity);
    program_->pass.neverTake({&billingLogPath_});
  }

  struct Program {
    Program(MemoryFileSystem& disk, std::size_t batchCapacity)
        : faults(disk), crashes(faults), pass(crashes, trap, console, designation, batchCapacity) {
      console.start();
    }
    FaultFileSystem faults;
    CrashFileSystem crashes;
    IoTrap trap;
    TextField trapInfo{22};
    AppendLog billingLog{crashes, trap};
    FakeClock clock;
    MemoryTerminal terminal{clock};
    Console console{terminal, clock};
    const TextField designation = nameField("SL");
    AccountingPass pass;
  };

  Handler pass(const TextField& name, Program& p) {
    return testing_support::AccountingCycle{p.pass,       p.trap,          p.trapInfo,
                                            p.billingLog, name,            billingLogPath_,
                                            p.console}
        .run(&lastError_);
  }
  Handler pass(const TextField& name) { return pass(name, *program_); }
  Handler pass() { return pass(pattern_); }
  void passesUntilSettled() {
    for (int i = 0; i < 4; ++i) pass();
  }

  // The server logs: records at the end of the file, which it starts when there is none.
  void log(const std::string& path, const std::vector<Session>& records) {
    disk_->putFile(path, disk_->contents(path) + detailOf(records));
  }
  std::string billing() { return disk_->contents("/ipad/billing.txt"); }
  // The billing log's lines, sorted: each record's once, in whatever order.
  static std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(at, end - at));
      at = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // What stands in a directory, but the lock files of the copy at work.
  std::vector<std::string> leftIn(const std::string& directory) {
    std::vector<std::string> names;
    disk_->listDirectory(directory, &names);
    std::erase_if(names, [](const std::string& name) { return name.ends_with(".lock"); });
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> lockFilesIn(const std::string& directory) {
    std::vector<std::string> names;
    disk_->listDirectory(directory, &names);
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".lock"); });
    return names;
  }

  const TextField pattern_ = nameField("\\RADACCT\\*\\DETAIL-*.");
  const TextField billingLogPath_ = nameField("\\IPAD\\BILLING.TXT");
  std::unique_ptr<MemoryFileSystem> disk_;
  std::unique_ptr<Program> program_;
  int lastError_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(PatternPassTest, EveryMatchingFileIsBilledOnceOldestFirstAndNothingIsLeft) {
  // Yesterday's files before today's, one client's before the other's, whatever their names.
  log("/radacct/127.0.0.2/detail-20261224", sessions(0, 3));
  log("/radacct/127.0.0.1/detail-20261224", sessions(3, 3));
  log("/radacct/127.0.0.1/detail-20261225", sessions(6, 3));
  log("/radacct/127.0.0.2/detail-20261225", sessions(9, 3));
  log("/radacct/127.0.0.1/auth-detail-20261225", sessions(50, 1));  // no match
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), linesOf(sessions(0, 12)));
  EXPECT_EQ(program_->terminal.text(24, 1, 18), "Radius working ...");

  // Today's files go on; yesterday's are left only as their work files.
  log("/radacct/127.0.0.1/detail-20261225", sessions(12, 2));
  EXPECT_EQ(pass(), Handler::None);
  // Nothing new: what the passes left is finished, then the message of a missing detail log.
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_EQ(lastError_, kOpenFailed);
  EXPECT_EQ(billing(), linesOf(sessions(0, 14)));
  EXPECT_EQ(leftIn("/radacct/127.0.0.1"), Names{"auth-detail-20261225"});
  EXPECT_EQ(leftIn("/radacct/127.0.0.2"), Names{});
  EXPECT_EQ(leftIn("/radacct"), (Names{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(pass(), Handler::RadiusInput);

  // The end of the run takes the lock files with it.
  program_.reset();
  for (const char* directory : {"/radacct", "/radacct/127.0.0.1", "/radacct/127.0.0.2"}) {
    EXPECT_EQ(lockFilesIn(directory), Names{}) << directory;
  }
}

TEST_F(PatternPassTest, AFileWhoseWorkFileIsLockedWaitsAndTheOthersAreTaken) {
  log("/radacct/127.0.0.1/detail-20261225", sessions(0, 2));
  log("/radacct/127.0.0.2/detail-20261225", sessions(2, 2));
  ASSERT_EQ(pass(), Handler::None);
  log("/radacct/127.0.0.1/detail-20261225", sessions(4, 2));
  log("/radacct/127.0.0.2/detail-20261225", sessions(6, 2));
  // Another process (the server writing, a second reader) holds the first one's work file.
  disk_->holdLock("/radacct/127.0.0.1/detail-20261225.work", true);
  EXPECT_EQ(pass(), Handler::None);
  EXPECT_EQ(billing(), linesOf(sessions(0, 4)) + linesOf(sessions(6, 2)));
  EXPECT_TRUE(disk_->exists("/radacct/127.0.0.1/detail-20261225"));  // it waits too
  disk_->holdLock("/radacct/127.0.0.1/detail-20261225.work", false);
  passesUntilSettled();
  EXPECT_EQ(billing(), linesOf(sessions(0, 4)) + linesOf(sessions(6, 2)) + linesOf(sessions(4, 2)));
  EXPECT_EQ(leftIn("/radacct/127.0.0.1"), Names{});
}

TEST_F(PatternPassTest, NoMatchIsAMissingDetailLogAndWhatEarlierRunsLeftIsFinished) {
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_EQ(lastError_, kOpenFailed);
  // Yesterday's file, taken by a run that ended before its second reading; a progress record
  // that a crash between the two removals left; neither's detail log is there.
  log("/radacct/127.0.0.1/detail-20261224.work", sessions(0, 3));
  disk_->putFile("/radacct/127.0.0.2/detail-20261223.progress", "left by a crash");
  EXPECT_EQ(pass(), Handler::RadiusInput);
  EXPECT_EQ(billing(), linesOf(sessions(0, 3)));
  EXPECT_EQ(leftIn("/radacct/127.0.0.1"), Names{});
  EXPECT_EQ(leftIn("/radacct/127.0.0.2"), Names{});
}

TEST_F(PatternPassTest, APatternNeverTakesTheSitesOtherFiles) {
  const TextField userFile = nameField("\\IPAD\\SLIP.USR");
  program_->pass.neverTake({&billingLogPath_, &userFile});
  const std::string before = "[B] Dec 22 14:00:00 [SL01-ANS] [ipad0] Disconnected (hangup)\r\n";
  const std::string users = "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
  const std::string kept = "== records kept aside before\n";
  disk_->putFile("/ipad/billing.txt", before);
  disk_->putFile("/ipad/slip.usr", users);
  disk_->putFile("/ipad/billing.txt.kept", kept);
  log("/ipad/detail.log", sessions(0, 2));
  const TextField everything = nameField("\\IPAD\\*.*");
  EXPECT_EQ(pass(everything), Handler::None);
  EXPECT_EQ(pass(everything), Handler::RadiusInput);
  EXPECT_EQ(billing(), before + linesOf(sessions(0, 2)));
  EXPECT_EQ(disk_->contents("/ipad/slip.usr"), users);
  EXPECT_EQ(disk_->contents("/ipad/billing.txt.kept"), kept);
  EXPECT_EQ(leftIn("/ipad"), (Names{"billing.txt", "billing.txt.kept", "slip.usr"}));
}

TEST_F(PatternPassTest, ASecondCopyOnTheSamePatternStopsBeforeItTouchesAnyFile) {
  log("/radacct/127.0.0.1/detail-20261225", sessions(0, 2));
  ASSERT_EQ(pass(), Handler::None);
  const Names locks = lockFilesIn("/radacct");
  ASSERT_EQ(locks.size(), 1u);
  // The copy at work is another process now.
  disk_->holdLock("/radacct/" + locks[0], true, 4711);
  log("/radacct/127.0.0.2/detail-20261225", sessions(2, 2));
  // The same pattern, also as typed in another case, from another site.
  for (const char* name : {"\\RADACCT\\*\\DETAIL-*.", "C:\\radacct\\*\\detail-*."}) {
    SCOPED_TRACE(name);
    Program second(*disk_, AccountingPass::kBatchCapacity);
    try {
      pass(nameField(name), second);
      ADD_FAILURE() << "a second copy went on";
    } catch (const AnotherCopyAtWork& other) {
      EXPECT_EQ(other.holder, 4711);
      EXPECT_EQ(other.file, name[0] == 'C' ? "/radacct/*/detail-*" : "/radacct/*/DETAIL-*");
    }
    EXPECT_TRUE(disk_->exists("/radacct/127.0.0.1/detail-20261225.work"));
    EXPECT_TRUE(disk_->exists("/radacct/127.0.0.2/detail-20261225"));
    EXPECT_EQ(billing(), linesOf(sessions(0, 2)));
  }
  // Another pattern is another copy's own.
  EXPECT_EQ(pass(nameField("\\RADACCT\\*\\AUTH-*.")), Handler::RadiusInput);
}

// Two clients' files of two days, the pass killed at any moment, before or after any call that
// changes the disk, or any call failing, while the server logs on; then the program runs
// again: every record is billed exactly once, and nothing but the program's empty state stays.
TEST_F(PatternPassTest, AKillOrAFailingCallAtAnyMomentBillsEveryRecordExactlyOnce) {
  const std::vector<Session> all = sessions(0, 14);
  auto scenario = [&](const std::function<void()>& disturb, const std::function<void()>& after) {
    resetSite();
    restart(600);  // a few lines a batch
    log("/radacct/127.0.0.2/detail-20261224", sessions(0, 4));
    log("/radacct/127.0.0.1/detail-20261224", sessions(4, 3));
    log("/radacct/127.0.0.1/detail-20261225", sessions(7, 3));
    disturb();
    try {
      pass();
    } catch (const Crash&) {
    }
    after();
    log("/radacct/127.0.0.1/detail-20261225", sessions(10, 2));
    log("/radacct/127.0.0.2/detail-20261225", sessions(12, 2));
    pass();
    program_->faults.clearFault();
    passesUntilSettled();
    EXPECT_EQ(sortedLines(billing()), sortedLines(linesOf(all)));
    EXPECT_EQ(leftIn("/radacct/127.0.0.1"), Names{});
    EXPECT_EQ(leftIn("/radacct/127.0.0.2"), Names{});
    return !testing::Test::HasFailure();
  };
  for (bool afterCall : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(afterCall ? "killed after" : "killed before") + " change " +
                   std::to_string(n));
      bool crashed = false;
      ASSERT_TRUE(scenario([&] { program_->crashes.crashAt(n, afterCall); },
                           [&] {
                             crashed = program_->crashes.crashed();
                             program_->crashes.disarm();
                             restart(600);
                           }));
      if (!crashed) break;
    }
  }
  for (int call = 0; call < int(FaultCall::kCount); ++call) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(call) + " failing at " + std::to_string(n));
      bool reached = false;
      int before = 0;
      ASSERT_TRUE(scenario(
          [&] {
            before = program_->faults.calls(FaultCall(call));
            program_->faults.failCall(FaultCall(call), n, EIO, 30);
          },
          [&] { reached = program_->faults.calls(FaultCall(call)) - before >= n; }));
      if (!reached) break;
    }
  }
}

}  // namespace
}  // namespace dialmate
