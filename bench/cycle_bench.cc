// Whole cycles of the built program against what the same work costs without it, in one run:
// for the user list (accounting off) and for accounting (a one-user list), at 10,000, 100,000
// and 1,000,000 regular records, the program run three ways (plain mode with standard input at
// its end after the "*", plain mode with standard input open, and at a pseudo-terminal whose
// output is read as fast as it comes), beside
//   cat   the input read (to /dev/null) and the output the cycle wrote copied to a file and put
//         on the disk (fdatasync): the same bytes in and out, durably, as the cycle moves them;
//   mawk  the conversion an operator would write for regular records, its output compared with
//         the program's.
// Each figure is the median of the rounds, which alternate the ways. The peak resident memory
// is the program's largest over the rounds.
//
//   cycle_bench [--rounds N] [--seed S] [--sizes N,N,...] [--work users|accounting]
//               [--before PROGRAM]
//
// The program is ../dialmate beside bench/; --before names another build (the program as it
// was) to be measured in the same rounds. mawk must be installed (apt-get install mawk).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

using namespace dialmate::bench;

namespace {

constexpr const char* kMawk = "/usr/bin/mawk";

// The users file's original form, for regular records (single blanks, plain names and
// passwords); DYNAMIC in any case leaves the address and netmask out.
constexpr const char* kUsersScript = R"awk(BEGIN { RS = "\r\n"; ORS = "\r\n" }
/^;/ { next }
NF == 6 {
  password = $2
  gsub(/[\\"]/, "\\\\&", password)
  print $1 "\tPassword = \"" password "\""
  print "\tUser-Service = Framed-User"
  if (toupper($3) != "DYNAMIC") {
    print "\tFramed-Address = " $3
    print "\tFramed-Netmask = 255.255.255.0"
  }
  print "\tSession-Timeout = " $5
  print "\tIdle-Timeout = " $4
}
)awk";

// The billing lines of a detail log of regular records, terminal designation SL.
constexpr const char* kAccountingScript = R"awk(BEGIN { RS = "\r\n"; ORS = "\r\n" }
/^[A-Z]/ { month = substr($0, 5, 3); day = substr($0, 9, 2); time = substr($0, 12, 8); next }
/^\tUser-Name = / { user = "[" substr($0, 15); gsub(/"/, "]", user); next }
/^\tAcct-Status-Type = / { status = substr($0, 21); next }
/^\tFramed-Address = / {
  address = substr($0, 19)
  n = split(address, part, ".")
  last = part[n]
  port = length(last) == 1 ? "0" last : (length(last) == 2 ? last : substr(last, 2, 2))
  head = "[B] " month " " day " " time " [SL" port "-ANS] " user
  if (substr(status, 1, 5) == "Start") print head " Connected (PPP) (Assigned IP adr " address ")"
  else print head " Disconnected (hangup)"
}
)awk";

enum class Way { StdinAtEnd, StdinOpen, Terminal };
constexpr Way kWays[] = {Way::StdinAtEnd, Way::StdinOpen, Way::Terminal};
const char* nameOf(Way way) {
  switch (way) {
    case Way::StdinAtEnd: return "stdin at end";
    case Way::StdinOpen: return "stdin open";
    default: return "terminal";
  }
}

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

Run finish(pid_t pid, double start) {
  Run run;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = now() - start;
  run.maxRssKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// One cycle of the program in dir, "*" answering its prompt.
Run runProgram(const fs::path& program, const fs::path& dir, Way way) {
  const fs::path screen = dir / "screen";
  const fs::path star = dir / "star";
  double start = now();
  if (way == Way::Terminal) {
    int terminal = -1;
    struct winsize size {};
    size.ws_col = 80;
    size.ws_row = 25;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return {};
    // A terminal that shows everything at once; the "*" is typed once the banner stands.
    std::string seen;
    bool typed = false;
    char buffer[65536];
    for (;;) {
      ssize_t count = read(terminal, buffer, sizeof buffer);
      if (count <= 0) break;  // EIO once the program is gone
      if (!typed) {
        seen.append(buffer, static_cast<std::size_t>(count));
        if (seen.find("DIALMATE - Dialmate") != std::string::npos) {
          typed = write(terminal, "*", 1) == 1;
          seen.clear();
        }
      }
    }
    Run run = finish(pid, start);
    close(terminal);
    return run;
  }
  int keys[2] = {-1, -1};
  if (way == Way::StdinOpen && pipe(keys) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = way == Way::StdinOpen ? keys[0] : open(star.c_str(), O_RDONLY);
    int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (way == Way::StdinOpen) close(keys[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (way == Way::StdinOpen) {
    close(keys[0]);
    // Typed at once and the input left open: each keyboard check finds it open and empty.
    if (write(keys[1], "*", 1) != 1) std::perror("write");
  }
  Run run = finish(pid, start);
  if (way == Way::StdinOpen) close(keys[1]);
  return run;
}

Run runFiltered(const char* const argv[], const fs::path& input, const fs::path& output) {
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  return finish(pid, start);
}

// cat of the input to /dev/null, then of the output to a file, which is put on the disk.
double catAndSync(const fs::path& input, const fs::path& output, const fs::path& copy) {
  double start = now();
  const char* const cat[] = {"/bin/cat", nullptr};
  Run in = runFiltered(cat, input, "/dev/null");
  Run out = runFiltered(cat, output, copy);
  int fd = open(copy.c_str(), O_WRONLY);
  bool synced = fd >= 0 && fdatasync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!in.ok || !out.ok || !synced) std::fprintf(stderr, "cat or fdatasync failed\n");
  return now() - start;
}

bool sameContents(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(1 << 16), y(1 << 16);
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() ||
        std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Work {
  const char* name;
  bool accounting;
};

// The site of one work and size: the input, the settings, the mawk script.
struct Site {
  fs::path dir;
  fs::path input;   // what the cycle reads
  fs::path output;  // what it writes
  fs::path source;  // accounting: the detail log's bytes, linked in anew before each cycle
};

Site makeSite(const fs::path& root, const Work& work, long records, std::uint64_t seed) {
  Site site;
  site.dir = root / (std::string(work.name) + std::to_string(records));
  fs::create_directories(site.dir / "ipad");
  fs::create_directories(site.dir / "radius");
  std::ofstream(site.dir / "star", std::ios::binary) << "*";
  std::ofstream(site.dir / "convert.awk", std::ios::binary)
      << (work.accounting ? kAccountingScript : kUsersScript);
  if (work.accounting) {
    site.source = site.dir / "detail.source";
    site.input = site.source;
    site.output = site.dir / "ipad/billing.txt";
    if (!generate("detail", records, seed, site.source, 0)) std::exit(1);
    std::ofstream(site.dir / "ipad/slip.usr", std::ios::binary)
        << "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
    std::ofstream(site.dir / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nY\r\nradius\\detail.\r\n"
           "ipad\\billing.txt\r\nSL\r\n";
  } else {
    site.input = site.dir / "ipad/slip.usr";
    site.output = site.dir / "radius/users";
    if (!generate("users", records, seed, site.input, 0)) std::exit(1);
    std::ofstream(site.dir / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nN\r\n\r\n\r\n\r\n";
  }
  return site;
}

// Accounting takes the detail log away and appends to the billing log: both as before.
void resetSite(const Site& site, bool accounting) {
  if (!accounting) return;
  std::error_code ignored;
  for (const char* name : {"radius/detail", "radius/detail.work", "radius/detail.progress"}) {
    fs::remove(site.dir / name, ignored);
  }
  fs::create_hard_link(site.source, site.dir / "radius/detail");
  std::ofstream(site.output, std::ios::binary | std::ios::trunc).flush();
}

struct Program {
  std::string label;
  fs::path path;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::uint64_t seed = 1;
  std::vector<long> sizes = {10'000, 100'000, 1'000'000};
  std::vector<Program> programs;
  std::string only;  // one work, or both
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (option == "--sizes") {
      sizes.clear();
      for (char* part = std::strtok(argv[i + 1], ","); part; part = std::strtok(nullptr, ",")) {
        sizes.push_back(std::atol(part));
      }
    } else if (option == "--work") {
      only = argv[i + 1];
    } else if (option == "--before") {
      programs.push_back({"before", argv[i + 1]});
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  fs::path program = programBesideBench();
  fs::path root = makeScratchRoot("cycle");
  if (program.empty() || root.empty()) return 1;
  programs.insert(programs.begin(), {"now", program});
  if (!fs::exists(kMawk)) {
    std::fprintf(stderr, "%s is not installed (apt-get install mawk)\n", kMawk);
    return 1;
  }

  std::printf("%-10s %-7s %9s %-13s %9s %9s %9s %8s %9s %10s\n", "work", "program", "records",
              "way", "cycle s", "cat s", "mawk s", "x cat", "mawk/cyc", "maxrss KiB");
  for (const Work& work : {Work{"users", false}, Work{"accounting", true}}) {
    if (!only.empty() && only != work.name) continue;
    for (long records : sizes) {
      Site site = makeSite(root, work, records, seed);
      // Once untimed: the input in the page cache, and the users file there to be replaced.
      resetSite(site, work.accounting);
      runProgram(program, site.dir, Way::StdinAtEnd);
      std::vector<std::vector<std::vector<double>>> cycles(
          programs.size(), std::vector<std::vector<double>>(std::size(kWays)));
      std::vector<std::vector<long>> rss(programs.size(), std::vector<long>(std::size(kWays)));
      std::vector<double> cats;
      std::vector<double> mawks;
      bool failed = false;
      bool sameAsMawk = true;
      const fs::path mawkOutput = site.dir / "mawk.out";
      const fs::path script = site.dir / "convert.awk";
      const char* const mawk[] = {kMawk, "-f", script.c_str(), nullptr};
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
          for (std::size_t w = 0; w < std::size(kWays); ++w) {
            resetSite(site, work.accounting);
            Run run = runProgram(programs[p].path, site.dir, kWays[w]);
            failed = failed || !run.ok;
            cycles[p][w].push_back(run.seconds);
            rss[p][w] = std::max(rss[p][w], run.maxRssKiB);
          }
        }
        cats.push_back(catAndSync(site.input, site.output, site.dir / "copy"));
        Run converted = runFiltered(mawk, site.input, mawkOutput);
        failed = failed || !converted.ok;
        mawks.push_back(converted.seconds);
      }
      sameAsMawk = sameContents(site.output, mawkOutput);
      double cat = median(cats);
      double awk = median(mawks);
      for (std::size_t p = 0; p < programs.size(); ++p) {
        for (std::size_t w = 0; w < std::size(kWays); ++w) {
          double cycle = median(cycles[p][w]);
          std::printf("%-10s %-7s %9ld %-13s %9.3f %9.3f %9.3f %8.2f %9.2f %10ld\n", work.name,
                      programs[p].label.c_str(), records, nameOf(kWays[w]), cycle, cat, awk,
                      cycle / cat, awk / cycle, rss[p][w]);
        }
      }
      if (failed) std::printf("  (a cycle or mawk did not end with status 0)\n");
      if (!sameAsMawk) std::printf("  (mawk's output differs from the program's)\n");
      std::fflush(stdout);
      fs::remove_all(site.dir);
    }
  }
  fs::remove_all(root);
  return 0;
}
