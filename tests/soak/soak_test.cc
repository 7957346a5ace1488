// A long run of the built program under faults, as it runs unattended beside IPAD and a RADIUS
// server: keys at its sleep prompt, cycle after cycle, while a writer appends accounting records
// to the detail log (without a lock, as some servers do, or under an fcntl lock), IPAD appends to
// the billing log and rewrites its user file, and on a schedule the billing log is taken away, the
// billing log or the users directory sits on a full disk, the IPAD user file is missing, the users
// directory is gone, and the program is killed with SIGKILL and started again.
//
// At the end: every record written is billed exactly once, every IPAD line is kept once, the
// RADIUS users file is what one clean run makes of the last IPAD user file, no descriptor and no
// memory grew, and the program stopped only when told to, with status 0.
//
// Usage: soak_tests [cycles], or DIALMATE_SOAK_CYCLES; default 1000. DIALMATE_SOAK_SEED picks
// another schedule.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/full_disk.h"
#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kSleeping = "Sleeping ... (Press [*] to discontinue program)";
constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";

long cyclesWanted = 1000;
unsigned seedWanted = 20261222;

// Growth of the resident size that still counts as none: buffers that a rarer path (the check
// of a batch after a crash, a bigger batch of billing lines) touches for the first time. The
// last 40% of the cycles are one process life: a leak of about 1.5 kB a cycle passes it in a run
// of 1,000 cycles, one of about 15 bytes a cycle in a run of 100,000.
[[maybe_unused]] constexpr long kRssToleranceKb = 512;

// --- The files that the other programs write ---

// A record of the detail log as the server writes it; the user name tells the records apart.
std::string detailRecord(std::uint64_t id) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Tue Dec 22 %02u:%02u:%02u 2026\n\tAcct-Session-Id = \"%08X\"\n"
                "\tUser-Name = \"s%07llu\"\n\tNAS-IP-Address = 127.0.0.1\n"
                "\tAcct-Status-Type = %s\n\tFramed-Address = 10.%u.%u.%u\n"
                "\tTimestamp = 1797953444\n\n",
                unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60),
                unsigned(id), static_cast<unsigned long long>(id), id % 2 == 0 ? "Start" : "Stop",
                unsigned(id / 65536 % 256), unsigned(id / 256 % 256), unsigned(100 + id % 100));
  return text;
}

// The billing line that the record must become.
std::string billingLine(std::uint64_t id) {
  char text[256];
  unsigned port = unsigned(id % 100);
  if (id % 2 == 0) {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 %02u:%02u:%02u [SL%02u-ANS] [s%07llu] Connected (PPP) "
                  "(Assigned IP adr 10.%u.%u.%u)\r\n",
                  unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60), port,
                  static_cast<unsigned long long>(id), unsigned(id / 65536 % 256),
                  unsigned(id / 256 % 256), unsigned(100 + id % 100));
  } else {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 %02u:%02u:%02u [SL%02u-ANS] [s%07llu] Disconnected (hangup)\r\n",
                  unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60), port,
                  static_cast<unsigned long long>(id));
  }
  return text;
}

std::string ipadLine(std::uint64_t id) {
  return "[B] Dec 22 23:59:59 [SL99-ANS] [ipad" + std::to_string(id) + "] Disconnected (hangup)\r\n";
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Appends as a server does: open, append, close. A locking server holds an fcntl lock on the
// whole file while it writes, and opens again when the name no longer leads to the file it
// locked (the file was taken meanwhile).
bool appendRecord(const fs::path& path, const std::string& record, bool locking, bool split) {
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (locking) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      int locked;
      do {
        locked = ::fcntl(fd, F_SETLKW, &lock);
      } while (locked != 0 && errno == EINTR);
      struct stat opened {};
      struct stat named {};
      if (locked != 0 || ::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
          opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        ::close(fd);
        continue;
      }
    }
    bool written;
    if (split) {
      // A slow server: the record arrives in two writes.
      std::size_t half = record.size() / 2;
      written = writeAll(fd, std::string_view(record).substr(0, half));
      std::this_thread::sleep_for(200us);
      written = written && writeAll(fd, std::string_view(record).substr(half));
    } else {
      written = writeAll(fd, record);
    }
    ::close(fd);
    return written;
  }
}

// The RADIUS server and IPAD's own billing lines, in a thread of their own.
class Writers {
 public:
  Writers(fs::path detail, fs::path billing, unsigned seed)
      : detail_(std::move(detail)), billing_(std::move(billing)), random_(seed) {
    thread_ = std::thread([this] { run(); });
  }
  ~Writers() { stop(); }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t records() const { return records_; }
  std::uint64_t lockedRecords() const { return locked_; }
  const std::vector<std::uint64_t>& ipadLines() const { return ipadLines_; }
  std::uint64_t failures() const { return failures_; }

 private:
  void run() {
    std::uint64_t ipadTried = 0;
    while (!stopping_) {
      bool locking = random_() % 3 == 0;
      bool split = locking && random_() % 4 == 0;
      if (appendRecord(detail_, detailRecord(records_), locking, split)) {
        records_ = records_ + 1;
        if (locking) ++locked_;
      } else {
        ++failures_;
      }
      if (random_() % 40 == 0) {
        // IPAD appends to a billing log that exists; on a full disk its line is not written.
        std::uint64_t id = ipadTried++;
        int fd = ::open(billing_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
          if (writeAll(fd, ipadLine(id))) ipadLines_.push_back(id);
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 2000));
    }
  }

  fs::path detail_;
  fs::path billing_;
  std::mt19937 random_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> records_{0};
  std::uint64_t locked_ = 0;
  std::uint64_t failures_ = 0;
  std::vector<std::uint64_t> ipadLines_;  // read only after stop()
};

// An IPAD user file: users with fixed and dynamic addresses, names that need quotes, passwords
// with quotes and backslashes, comments, and records that get no entry.
std::string ipadUserFile(std::mt19937& random, int generation) {
  std::string text = "; users, generation " + std::to_string(generation) + "\r\n";
  int count = 20 + int(random() % 180);
  for (int i = 0; i < count; ++i) {
    std::string name = "g" + std::to_string(generation) + "u" + std::to_string(i);
    switch (random() % 20) {
      case 0:
        name = "Ann " + name;  // written in quotes
        break;
      case 1:
        name = "DEFAULT";  // no entry
        break;
      default:
        break;
    }
    std::string password = "pw" + std::to_string(random() % 100000);
    if (random() % 10 == 0) password += "\"q\\";
    std::string address = random() % 3 == 0 ? (random() % 2 ? "DYNAMIC" : "dynamic")
                                            : "10.1." + std::to_string(i / 250) + "." +
                                                  std::to_string(i % 250 + 1);
    text += name + " " + password + " " + address + " " + std::to_string(600 + i) + " " +
            std::to_string(3600 + i) + " PPP\r\n";
    if (random() % 30 == 0) text += "; a comment\r\n";
  }
  return text;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw HarnessError("cannot write " + path.string());
  bool written = writeAll(fd, bytes);
  ::close(fd);
  if (!written) throw HarnessError("cannot write " + path.string());
}

// --- The program ---

struct Sample {
  long cycle = 0;
  long fds = 0;
  long rssKb = 0;
};

long descriptorsOf(pid_t pid) {
  long count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

long rssKbOf(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// One process life: from a start to a SIGKILL, or to the end of the run.
struct Life {
  long firstCycle = 0;
  std::vector<Sample> clean;  // at prompts after a cycle that showed no error message
};

// Counts of the messages that the routes show.
struct Routes {
  long input = 0, output = 0, radiusInput = 0, radiusOutput = 0;
  void count(std::string_view chunk) {
    // "Radius INPUT ..." also holds "INPUT file name error": the bare ones are told apart.
    auto occurrences = [&](std::string_view text) {
      long found = 0;
      for (std::size_t at = chunk.find(text); at != std::string_view::npos;
           at = chunk.find(text, at + 1)) {
        ++found;
      }
      return found;
    };
    long radiusIn = occurrences("Radius INPUT file name error");
    long radiusOut = occurrences("Radius OUTPUT file name error");
    radiusInput += radiusIn;
    radiusOutput += radiusOut;
    input += occurrences("INPUT file name error") - radiusIn;
    output += occurrences("OUTPUT file name error") - radiusOut;
  }
};

class Program {
 public:
  explicit Program(const fs::path& dir) : dir_(dir) { start(); }

  void start() {
    process_ = std::make_unique<RunningProgram>(dir_);
    from_ = 0;
  }
  RunningProgram& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }

  // Waits for the next prompt; returns the output since the one before, or nothing when the
  // program ended or never came back to a prompt.
  std::optional<std::string> nextPrompt() {
    if (!process_->waitForOutput(kSleeping, 60s, from_)) return std::nullopt;
    const std::string& output = process_->output();
    std::size_t at = output.find(kSleeping, from_);
    std::string chunk = output.substr(from_, at - from_);
    from_ = at + kSleeping.size();
    return chunk;
  }

  std::string tail() {
    const std::string& output = process_->output();
    return output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
  }

 private:
  fs::path dir_;
  std::unique_ptr<RunningProgram> process_;
  std::size_t from_ = 0;
};

// A small file system that is full, for the users directory; only where tmpfs can be mounted.
// It is mounted in a mount namespace of the test's own (made before any thread starts), which
// the program inherits: a test that is killed leaves no mount behind.
enum class Fault { BillingAway, BillingFull, UserFileMissing, UsersDirGone, UsersDirFull };

const char* nameOf(Fault fault) {
  switch (fault) {
    case Fault::BillingAway:
      return "billing log removed";
    case Fault::BillingFull:
      return "billing log on a full disk (tmpfs; else a link to /dev/full, refused as a device)";
    case Fault::UserFileMissing:
      return "IPAD user file missing";
    case Fault::UsersDirGone:
      return "users file's directory gone";
    case Fault::UsersDirFull:
      return "users directory on a full disk (tmpfs)";
  }
  return "";
}

// The faults of the schedule: each starts at a prompt or during a cycle, lasts a few cycles,
// and is undone at a later prompt.
class Faults {
 public:
  Faults(const SiteDir& site, FullDisk& fullDisk)
      : billing_(site / "ipad/billing.txt"),
        billingAside_(site / "ipad/.billing.aside"),
        userFile_(site / "ipad/slip.usr"),
        userFileAside_(site / "ipad/.slip.aside"),
        usersDir_(site / "radius"),
        usersDirAside_(site / ".radius.aside"),
        fullDisk_(fullDisk) {}

  bool active(Fault fault) const { return until_.count(fault) != 0; }
  long started(Fault fault) const {
    auto found = started_.find(fault);
    return found == started_.end() ? 0 : found->second;
  }

  // Where IPAD keeps its user file at the moment.
  fs::path userFile() const { return active(Fault::UserFileMissing) ? userFileAside_ : userFile_; }

  void start(Fault fault, long untilCycle) {
    switch (fault) {
      case Fault::BillingAway:
        fs::rename(billing_, billingAside_);
        break;
      case Fault::BillingFull:
        fs::rename(billing_, billingAside_);
        if (fullDisk_.available()) {
          fs::create_symlink(fullDisk_.emptyFile("billing.txt"), billing_);
          fullDisk_.fill();
        } else {
          fs::create_symlink("/dev/full", billing_);
        }
        break;
      case Fault::UserFileMissing:
        fs::rename(userFile_, userFileAside_);
        break;
      case Fault::UsersDirGone:
        // During a cycle the program may be making a file in it meanwhile.
        for (std::error_code error; fs::exists(usersDir_);) fs::remove_all(usersDir_, error);
        break;
      case Fault::UsersDirFull:
        fs::rename(usersDir_, usersDirAside_);
        fullDisk_.fill();
        fs::create_directory_symlink(fullDisk_.path(), usersDir_);
        break;
    }
    until_[fault] = untilCycle;
    ++started_[fault];
  }

  void end(Fault fault) {
    switch (fault) {
      case Fault::BillingAway:
      case Fault::BillingFull:
        fs::rename(billingAside_, billing_);  // replaces the link to the full disk
        break;
      case Fault::UserFileMissing:
        fs::rename(userFileAside_, userFile_);
        break;
      case Fault::UsersDirGone:
        fs::create_directory(usersDir_);
        break;
      case Fault::UsersDirFull:
        fs::remove(usersDir_);
        fs::rename(usersDirAside_, usersDir_);
        break;
    }
    until_.erase(fault);
  }

  // Undoes the faults whose time is over (all of them with cycle < 0).
  void endDue(long cycle) {
    std::vector<Fault> due;
    for (const auto& [fault, until] : until_) {
      if (cycle < 0 || cycle >= until) due.push_back(fault);
    }
    for (Fault fault : due) end(fault);
  }

 private:
  fs::path billing_, billingAside_, userFile_, userFileAside_, usersDir_, usersDirAside_;
  FullDisk& fullDisk_;
  std::map<Fault, long> until_;
  std::map<Fault, long> started_;
};

// What one clean run makes of the IPAD user file: the RADIUS users file.
std::string convertedAlone(const std::string& userFile) {
  SiteDir site;
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", userFile);
  fs::create_directories(site / "radius");
  RunResult run = runProgram(site.path(), "*");
  if (run.exitStatus != 0) throw HarnessError("the clean run failed:\n" + run.output);
  return site.read("radius/users");
}

TEST(SoakTest, CyclesUnderFaultsLoseNothingBillNothingTwiceAndLeakNothing) {
  const long cycles = cyclesWanted;
  const long lastKill = cycles * 6 / 10;  // the last stretch is one long life, for the leaks
  std::mt19937 random(seedWanted);
  auto chance = [&](unsigned in) { return random() % in == 0; };

  SiteDir site;
  FullDisk fullDisk(site / "full");
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "Y", "acct\\detail.",
                    "ipad\\billing.txt", "SL"});
  const std::string firstLines = "[B] Dec 22 00:00:00 [SL01-ANS] [ipad] Disconnected (hangup)\r\n";
  site.write("ipad/billing.txt", firstLines);
  int generation = 0;
  std::string userFile = ipadUserFile(random, generation);
  site.write("ipad/slip.usr", userFile);
  fs::create_directories(site / "radius");
  fs::create_directories(site / "acct");

  Faults faults(site, fullDisk);
  std::vector<Fault> kinds = {Fault::BillingAway, Fault::BillingFull, Fault::UserFileMissing,
                              Fault::UsersDirGone};
  if (fullDisk.available()) kinds.push_back(Fault::UsersDirFull);
  long midCycleFaults = 0;
  long kills = 0;
  long userFileChanges = 0;
  Routes routes;

  Writers writers(site / "acct/detail", site / "ipad/billing.txt", seedWanted + 1);
  Program program(site.path());
  std::vector<Life> lives(1);
  // How long a cycle takes, from the key to the next prompt: the moments of the faults and
  // kills during a cycle are spread over it.
  std::chrono::microseconds cycleTime = 10ms;
  std::optional<Steady::time_point> lastKey;
  const auto runStarted = Steady::now();

  auto awaitPrompt = [&](long cycle) -> bool {
    std::optional<std::string> chunk = program.nextPrompt();
    if (!chunk) {
      RunResult ended = program.process().wait(1s);
      ADD_FAILURE() << "cycle " << cycle << ": no prompt; the program "
                    << (ended.timedOut ? "hung" : "ended, status " +
                                                      std::to_string(ended.exitStatus) +
                                                      ", signal " + std::to_string(ended.signal))
                    << "\n" << program.tail();
      return false;
    }
    if (chunk->find("ERROR:") != std::string::npos ||
        chunk->find("DIALMATE.CFG File Error") != std::string::npos) {
      ADD_FAILURE() << "cycle " << cycle << ": the error line\n" << *chunk;
      return false;
    }
    if (lastKey) {
      auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - *lastKey);
      cycleTime = (cycleTime * 7 + took) / 8;
    }
    routes.count(*chunk);
    if (chunk->find("file name error") == std::string::npos) {
      long fds = descriptorsOf(program.pid());
      long rss = rssKbOf(program.pid());
      if (fds >= 0 && rss >= 0) lives.back().clean.push_back({cycle, fds, rss});
    }
    return true;
  };

  for (long cycle = 0; cycle < cycles; ++cycle) {
    if (!awaitPrompt(cycle)) return;

    faults.endDue(cycle);
    std::vector<Fault> duringCycle;
    for (Fault kind : kinds) {
      if (!chance(50)) continue;
      auto taken = [&](Fault a, Fault b) {
        return faults.active(a) || faults.active(b) ||
               std::count(duringCycle.begin(), duringCycle.end(), a) +
                       std::count(duringCycle.begin(), duringCycle.end(), b) > 0;
      };
      bool billing = kind == Fault::BillingAway || kind == Fault::BillingFull;
      bool users = kind == Fault::UsersDirGone || kind == Fault::UsersDirFull;
      if (billing && taken(Fault::BillingAway, Fault::BillingFull)) continue;
      if (users && taken(Fault::UsersDirGone, Fault::UsersDirFull)) continue;
      if (faults.active(kind)) continue;
      // Some go while the cycle works, in the middle of a pass.
      if ((kind == Fault::BillingAway || kind == Fault::UsersDirGone) && chance(2)) {
        duringCycle.push_back(kind);
        ++midCycleFaults;
      } else {
        faults.start(kind, cycle + 1 + long(random() % 4));
      }
    }
    if (chance(15)) {
      userFile = ipadUserFile(random, ++generation);
      fs::path target = faults.userFile();
      if (chance(2)) {
        writeFile(target, userFile);  // in place, as IPAD's editor saves it
      } else {
        writeFile(target.string() + ".tmp", userFile);
        fs::rename(target.string() + ".tmp", target);
      }
      ++userFileChanges;
    }
    bool kill = cycle < lastKill && chance(60);

    static const char* const kKeys[] = {"x", "\r", " ", "n"};
    lastKey = Steady::now();
    program.process().send(kKeys[random() % 4]);

    if (!duringCycle.empty() || kill) {
      long spread = long(std::chrono::duration_cast<std::chrono::microseconds>(cycleTime).count());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max(1L, spread)));
    }
    for (Fault kind : duringCycle) faults.start(kind, cycle + 1 + long(random() % 4));
    if (kill) {
      program.process().signal(SIGKILL);
      RunResult killed = program.process().wait(20s);
      if (killed.signal != SIGKILL) {
        ADD_FAILURE() << "cycle " << cycle << ": the program ended before the kill, status "
                      << killed.exitStatus << "\n" << program.tail();
        return;
      }
      ++kills;
      lastKey.reset();
      program.start();
      lives.push_back(Life{cycle + 1, {}});
    }
  }
  // The end: the faults undone, the writers stopped, cycles enough to bill what is left (the
  // last work file is finished by the pass after the one that took it), then "*".
  faults.endDue(-1);
  writers.stop();
  for (long cycle = cycles; cycle < cycles + 3; ++cycle) {
    if (!awaitPrompt(cycle)) return;
    program.process().send("x");
  }
  if (!awaitPrompt(cycles + 3)) return;
  program.process().send("*");
  RunResult end = program.process().wait(20s);
  ASSERT_EQ(end.exitStatus, 0) << program.tail();
  EXPECT_NE(end.output.find(kClosing), std::string::npos) << program.tail();
  const double seconds = std::chrono::duration<double>(Steady::now() - runStarted).count();

  // Every record once, every IPAD line once, and nothing else in the billing log.
  const std::string billing = site.read("ipad/billing.txt");
  std::vector<int> billed(writers.records(), 0);
  std::map<std::uint64_t, int> ipadKept;
  long foreign = 0;
  std::string firstForeign;
  std::size_t lineStart = 0;
  ASSERT_TRUE(billing.size() >= 2 && billing.substr(billing.size() - 2) == "\r\n");
  ASSERT_EQ(billing.substr(0, firstLines.size()), firstLines);
  for (std::size_t at = firstLines.size(); at < billing.size(); at = lineStart) {
    lineStart = billing.find("\r\n", at) + 2;
    std::string line = billing.substr(at, lineStart - at);
    unsigned long long id = 0;
    std::size_t user = line.find("-ANS] [");
    if (user != std::string::npos && std::sscanf(line.c_str() + user + 7, "s%7llu]", &id) == 1 &&
        id < billed.size() && line == billingLine(id)) {
      ++billed[id];
    } else if (user != std::string::npos &&
               std::sscanf(line.c_str() + user + 7, "ipad%llu]", &id) == 1 && line == ipadLine(id)) {
      ++ipadKept[id];
    } else {
      if (foreign++ == 0) firstForeign = line;
    }
  }
  long lost = 0;
  long twice = 0;
  std::string examples;
  for (std::size_t id = 0; id < billed.size(); ++id) {
    if (billed[id] == 1) continue;
    (billed[id] == 0 ? lost : twice) += 1;
    if (examples.size() < 200) {
      examples += " s" + std::to_string(id) + "x" + std::to_string(billed[id]);
    }
  }
  long ipadWrong = 0;
  for (std::uint64_t id : writers.ipadLines()) {
    if (ipadKept[id] != 1) ++ipadWrong;
  }
  EXPECT_EQ(lost, 0) << "records never billed:" << examples;
  EXPECT_EQ(twice, 0) << "records billed more than once:" << examples;
  EXPECT_EQ(ipadWrong, 0) << "IPAD lines lost or repeated";
  EXPECT_EQ(foreign, 0) << "lines that are no whole billing line, the first: " << firstForeign;
  EXPECT_EQ(writers.failures(), 0u);
  EXPECT_FALSE(site.exists("acct/detail"));
  EXPECT_FALSE(site.exists("acct/detail.work"));
  EXPECT_FALSE(site.exists("acct/detail.progress"));

  // The users file is what a clean run makes of the last IPAD user file, with nothing beside it.
  EXPECT_EQ(site.read("radius/users"), convertedAlone(userFile));
  for (const auto& entry : fs::directory_iterator(site / "radius")) {
    EXPECT_EQ(entry.path().filename(), "users") << "left behind: " << entry.path();
  }

  // Descriptors: the same count at every prompt after a clean cycle, in every life. Memory: no
  // growth within a life past the first prompts (ASan's quarantine grows on its own).
  long fdsFirst = -1, fdsLast = -1, fdsMax = 0, rssFirst = -1, rssLast = -1, rssMax = 0;
  long longestLife = 0;
  for (const Life& life : lives) {
    if (life.clean.empty()) continue;
    if (fdsFirst < 0) fdsFirst = life.clean.front().fds;
    fdsLast = life.clean.back().fds;
    for (const Sample& sample : life.clean) {
      EXPECT_EQ(sample.fds, fdsFirst) << "descriptors at the prompt of cycle " << sample.cycle;
      fdsMax = std::max(fdsMax, sample.fds);
      rssMax = std::max(rssMax, sample.rssKb);
    }
    if (life.clean.size() < 20) continue;
    const Sample& settled = life.clean[10];
    if (rssFirst < 0) rssFirst = settled.rssKb;
    rssLast = life.clean.back().rssKb;
    longestLife = std::max<long>(longestLife, long(life.clean.size()));
#if !defined(DIALMATE_SANITIZE)
    EXPECT_LE(life.clean.back().rssKb - settled.rssKb, kRssToleranceKb)
        << "resident size grew over the life from cycle " << life.firstCycle << " ("
        << life.clean.size() << " clean prompts)";
#endif
  }
#if !defined(DIALMATE_SANITIZE)
  EXPECT_LE(rssLast - rssFirst, kRssToleranceKb) << "resident size grew over the run";
#endif

  std::printf("\nsoak: %ld cycles in %.1f s (seed %u), %ld process lives, %ld kills (SIGKILL)\n",
              cycles, seconds, seedWanted, long(lives.size()), kills);
  std::printf("soak: records written %llu (%llu under a lock), billed once %llu, lost %ld, "
              "twice %ld; IPAD lines %zu, kept once %zu\n",
              static_cast<unsigned long long>(writers.records()),
              static_cast<unsigned long long>(writers.lockedRecords()),
              static_cast<unsigned long long>(writers.records() - lost - twice), lost, twice,
              writers.ipadLines().size(), writers.ipadLines().size() - ipadWrong);
  for (Fault kind : {Fault::BillingAway, Fault::BillingFull, Fault::UserFileMissing,
                     Fault::UsersDirGone, Fault::UsersDirFull}) {
    if (kind == Fault::UsersDirFull && !fullDisk.available()) {
      std::printf("soak: fault %-40s not run (tmpfs cannot be mounted here)\n", nameOf(kind));
    } else {
      std::printf("soak: fault %-40s %ld times\n", nameOf(kind), faults.started(kind));
    }
  }
  std::printf("soak: %ld of the faults started in the middle of a cycle; IPAD user file "
              "changed %ld times\n",
              midCycleFaults, userFileChanges);
  std::printf("soak: messages INPUT %ld, OUTPUT %ld, Radius INPUT %ld, Radius OUTPUT %ld\n",
              routes.input, routes.output, routes.radiusInput, routes.radiusOutput);
  std::printf("soak: descriptors at a clean prompt: first %ld, last %ld, most %ld\n", fdsFirst,
              fdsLast, fdsMax);
  std::printf("soak: resident size (kB), settled in the first long life %ld, at the end %ld, "
              "most %ld; longest life %ld clean prompts%s\n",
              rssFirst, rssLast, rssMax, longestLife,
#if defined(DIALMATE_SANITIZE)
              " (sanitizer build: not checked)"
#else
              ""
#endif
  );
}

}  // namespace
}  // namespace dialmate::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* cycles = std::getenv("DIALMATE_SOAK_CYCLES")) {
    dialmate::e2e::cyclesWanted = std::atol(cycles);
  }
  if (argc > 1) dialmate::e2e::cyclesWanted = std::atol(argv[1]);
  if (const char* seed = std::getenv("DIALMATE_SOAK_SEED")) {
    dialmate::e2e::seedWanted = unsigned(std::strtoul(seed, nullptr, 10));
  }
  return RUN_ALL_TESTS();
}
