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

#include "platform/testing/full_disk.h"
#include "tests/harness.h"
#include "tests/neighbours.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";

long cyclesWanted = 1000;
unsigned seedWanted = 20261222;

// Growth of the resident size that still counts as none: buffers that a rarer path (the check
// of a batch after a crash, a bigger batch of billing lines) touches for the first time. The
// last 40% of the cycles are one process life: a leak of about 1.5 kB a cycle passes it in a run
// of 1,000 cycles, one of about 15 bytes a cycle in a run of 100,000.
[[maybe_unused]] constexpr long kRssToleranceKb = 512;

// --- The program ---

struct Sample {
  long cycle = 0;
  long fds = 0;
  long rssKb = 0;   // VmRSS: the program's own and its libraries' pages too
  long anonKb = 0;  // RssAnon: what a leak grows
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

// A field of /proc/PID/status in kB, -1 when there is none.
long statusKbOf(pid_t pid, std::string_view field) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find(field);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size());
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
  PromptedProgram program(site.path());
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
      long rss = statusKbOf(program.pid(), "VmRSS:");
      long anon = statusKbOf(program.pid(), "RssAnon:");
      if (fds >= 0 && rss >= 0 && anon >= 0) lives.back().clean.push_back({cycle, fds, rss, anon});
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
    writers.awaitUnlockedWrite();
    lastKey = Steady::now();
    program.process().send(kKeys[random() % 4]);

    if (!duringCycle.empty() || kill) {
      auto spread = static_cast<unsigned long>(
          std::chrono::duration_cast<std::chrono::microseconds>(cycleTime).count());
      std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max(1UL, spread)));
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
      writers.awaitUnlockedWrite();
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
  ASSERT_TRUE(billing.size() >= 2 && billing.substr(billing.size() - 2) == "\r\n");
  ASSERT_EQ(billing.substr(0, firstLines.size()), firstLines);
  const BillingCount count =
      countBilling(billing, firstLines.size(), writers.records(), writers.ipadLines());
  const long lost = count.lost;
  const long twice = count.twice;
  const long ipadWrong = count.ipadWrong;
  EXPECT_EQ(lost, 0) << "records never billed:" << count.examples;
  EXPECT_EQ(twice, 0) << "records billed more than once:" << count.examples;
  EXPECT_EQ(ipadWrong, 0) << "IPAD lines lost or repeated";
  EXPECT_EQ(count.foreign, 0) << "lines that are no whole billing line, the first: "
                              << count.firstForeign;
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
  long anonFirst = -1, anonLast = -1;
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
    if (anonFirst < 0) anonFirst = settled.anonKb;
    rssLast = life.clean.back().rssKb;
    anonLast = life.clean.back().anonKb;
    longestLife = std::max<long>(longestLife, long(life.clean.size()));
#if !defined(DIALMATE_SANITIZE)
    EXPECT_LE(life.clean.back().rssKb - settled.rssKb, kRssToleranceKb)
        << "resident size grew over the life from cycle " << life.firstCycle << " ("
        << life.clean.size() << " clean prompts)";
#endif
  }
#if !defined(DIALMATE_SANITIZE)
  // Across lives only the anonymous part compares: each life touches other pages of the
  // program's and its libraries' code (libpq and what it brings are megabytes of them).
  EXPECT_LE(anonLast - anonFirst, kRssToleranceKb) << "anonymous memory grew over the run";
#endif

  std::printf("\nsoak: %ld cycles in %.1f s (seed %u), %ld process lives, %ld kills (SIGKILL)\n",
              cycles, seconds, seedWanted, long(lives.size()), kills);
  std::printf("soak: records written %llu (%llu under a lock), billed once %llu, lost %ld, "
              "twice %ld; IPAD lines %zu, kept once %zu\n",
              static_cast<unsigned long long>(writers.records()),
              static_cast<unsigned long long>(writers.lockedRecords()),
              static_cast<unsigned long long>(writers.records() -
                                              static_cast<std::uint64_t>(lost + twice)),
              lost, twice, writers.ipadLines().size(),
              writers.ipadLines().size() - static_cast<std::size_t>(ipadWrong));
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
  std::printf("soak: resident size (kB), settled in the first long life %ld (anonymous %ld), "
              "at the end %ld (anonymous %ld), most %ld; longest life %ld clean prompts%s\n",
              rssFirst, anonFirst, rssLast, anonLast, rssMax, longestLife,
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
