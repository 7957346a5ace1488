// Whole cycles of the built program against what the same work costs without it, in one run:
// for the user list (accounting off) and for accounting (a one-user list), at 1,000,000 and
// 10,000,000 regular records by default, the program run three ways (plain mode with standard
// input at its end once the "*" in it is read, plain mode with standard input held open, and at
// an 80 x 25 pseudo-terminal whose output is read as fast as it comes), beside
//   cat=  the floor: `cat input >/dev/null; cat output >copy; fdatasync copy`, the same bytes in
//         and out with the one sync that the cycle makes too. The copy is opened for appending,
//         so that cat moves the bytes through its buffer as the program does, not in the kernel
//         (copy_file_range);
//   mawk  the same conversion as an operator would write it for regular records, its output
//         put on the disk with the same fdatasync and compared with the program's.
// Where the program's standard input is held open or is the terminal, the "*" that ends it is
// sent once the cycle is over (its summary line in plain mode, the sleep prompt at the
// terminal), so that every keyboard check of the cycle finds the input open and empty. The
// input is dated an hour back: older than the settle time, after which the program reads a
// changed user file at once.
//
// Each figure is the median of the rounds, which alternate the programs, the ways, cat= and
// mawk; the spread is the rounds' range against that median. The peak resident memory is the
// program's largest over the rounds. A table like the issue's ends each work: the cycle of each
// way in multiples of cat=, the terminal's cost beside standard input at its end, and mawk's
// time in multiples of the program's.
//
//   cycle_bench [--rounds N] [--seed S] [--sizes N,N,...] [--work users|accounting]
//               [--before PROGRAM]
//
// The program is ../dialmate beside bench/; --before names another build (the program as it
// was) to be measured in the same rounds. mawk must be installed (apt-get install mawk). Mind
// the disk: 10,000,000 users are 420 MB in and 1.5 GB out, three times over (the program's,
// the copy, mawk's); everything is made under one directory in /tmp and removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
constexpr const char* kCat = "/bin/cat";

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

// The text that shows the cycle is over: the summary line in plain mode (a line of the log
// that no screen shows), the sleep prompt at the terminal.
constexpr std::string_view kSummary = "Cycle 1: ";
constexpr std::string_view kPrompt = "Sleeping ...";

// Reads the program's output to its end (EOF, or EIO once a terminal's program is gone); once
// `cue` has gone by, "*" is written to keys (when it is open). True when the cue was seen.
bool watchOutput(int output, int keys, std::string_view cue) {
  std::string tail;
  bool seen = false;
  char buffer[65536];
  for (;;) {
    ssize_t count = read(output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if (seen) continue;
    tail.append(buffer, static_cast<std::size_t>(count));
    if (tail.find(cue) != std::string::npos) {
      seen = true;
      if (keys >= 0 && write(keys, "*", 1) != 1) std::perror("write");
    } else if (tail.size() > cue.size()) {
      tail.erase(0, tail.size() - cue.size());
    }
  }
  return seen;
}

// One cycle of the program in dir, "*" answering its prompt; ok when it ended with status 0
// and its output showed the cycle's end.
Run runProgram(const fs::path& program, const fs::path& dir, Way way) {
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
    bool seen = watchOutput(terminal, terminal, kPrompt);
    Run run = finish(pid, start);
    close(terminal);
    run.ok = run.ok && seen;
    return run;
  }
  int keys[2] = {-1, -1};
  int output[2] = {-1, -1};
  if ((way == Way::StdinOpen && pipe2(keys, O_CLOEXEC) != 0) || pipe2(output, O_CLOEXEC) != 0) {
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = way == Way::StdinOpen ? keys[0] : open(star.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  if (keys[0] >= 0) close(keys[0]);
  bool seen = watchOutput(output[0], keys[1], kSummary);
  Run run = finish(pid, start);
  close(output[0]);
  if (keys[1] >= 0) close(keys[1]);
  run.ok = run.ok && seen;
  return run;
}

// Runs argv with standard input from input and output to output (truncated; for appending when
// asked), then, when asked, puts the output on the disk; the time of both.
Run runFiltered(const char* const argv[], const fs::path& input, const fs::path& output,
                bool append, bool sync) {
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (append ? O_APPEND : 0), 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (sync) {
    int fd = open(output.c_str(), O_WRONLY);
    ok = ok && fd >= 0 && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
  }
  Run run;
  run.seconds = now() - start;
  run.ok = ok;
  return run;
}

// The floor: cat of the input to /dev/null, then of the output to a copy put on the disk.
Run catAndSync(const fs::path& input, const fs::path& output, const fs::path& copy) {
  const char* const cat[] = {kCat, nullptr};
  Run in = runFiltered(cat, input, "/dev/null", false, false);
  Run out = runFiltered(cat, output, copy, true, true);
  return {in.seconds + out.seconds, 0, in.ok && out.ok};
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

// The median of the rounds, and their range as a share of it.
struct Figure {
  double median = 0;
  double spread = 0;
};
Figure figureOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  Figure figure{values[values.size() / 2], 0};
  if (figure.median > 0) figure.spread = (values.back() - values.front()) / figure.median;
  return figure;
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

// Dated an hour back, well before the settle time.
void makeOld(const fs::path& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::perror(path.c_str());
}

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
    makeOld(site.dir / "ipad/slip.usr");
    makeOld(site.source);
    std::ofstream(site.dir / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nY\r\nradius\\detail.\r\n"
           "ipad\\billing.txt\r\nSL\r\n";
  } else {
    site.input = site.dir / "ipad/slip.usr";
    site.output = site.dir / "radius/users";
    if (!generate("users", records, seed, site.input, 0)) std::exit(1);
    makeOld(site.input);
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

// "1 M", "10 k", "500": the size as the tables name it.
std::string sizeName(long records) {
  if (records >= 1'000'000 && records % 1'000'000 == 0) return std::to_string(records / 1'000'000) + " M";
  if (records >= 1'000 && records % 1'000 == 0) return std::to_string(records / 1'000) + " k";
  return std::to_string(records);
}

std::string megabytes(std::uintmax_t bytes) {
  return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
}

// What one size gave, for the table at the end of its work.
struct SizeResult {
  long records = 0;
  std::uintmax_t in = 0;
  std::uintmax_t out = 0;
  std::vector<std::vector<Figure>> cycles;  // by program, by way
  Figure cat;
  Figure mawk;
};

// The issue's table: each way in multiples of cat= at every size, the terminal against
// standard input at its end, and mawk in multiples of the program (standard input at its end).
void printSummary(const Work& work, const std::vector<Program>& programs,
                  const std::vector<SizeResult>& results) {
  if (results.empty()) return;
  std::printf("\n| %s | program |", work.name);
  for (const SizeResult& result : results) {
    std::printf(" %s: end / open / terminal |", sizeName(result.records).c_str());
  }
  std::printf(" terminal ÷ end (%s) | mawk ÷ program (%s) |\n|---|---|",
              sizeName(results.front().records).c_str(),
              sizeName(results.front().records).c_str());
  for (std::size_t i = 0; i < results.size() + 2; ++i) std::printf("---|");
  std::printf("\n");
  const SizeResult& first = results.front();
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("| %s (%s → %s) | %s |", work.name, megabytes(first.in).c_str(),
                megabytes(first.out).c_str(), programs[p].label.c_str());
    for (const SizeResult& result : results) {
      const std::vector<Figure>& ways = result.cycles[p];
      std::printf(" %.2f / %.2f / %.2f × cat= |", ways[0].median / result.cat.median,
                  ways[1].median / result.cat.median, ways[2].median / result.cat.median);
    }
    const std::vector<Figure>& ways = first.cycles[p];
    std::printf(" × %.2f | %.2f × |\n", ways[2].median / ways[0].median,
                first.mawk.median / ways[0].median);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::uint64_t seed = 1;
  std::vector<long> sizes = {1'000'000, 10'000'000};
  std::vector<Program> programs;
  std::string only;  // one work, or both
  for (int i = 1; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s wants a value\n", argv[i]);
      return 2;
    }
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

  std::printf("%-10s %-7s %9s %-13s %8s %7s %8s %7s %8s %7s %8s %10s\n", "work", "program",
              "records", "way", "cycle s", "spread", "cat= s", "spread", "mawk s", "x cat=",
              "mawk/cyc", "maxrss KiB");
  for (const Work& work : {Work{"users", false}, Work{"accounting", true}}) {
    if (!only.empty() && only != work.name) continue;
    std::vector<SizeResult> results;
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
      const fs::path mawkOutput = site.dir / "mawk.out";
      const fs::path script = site.dir / "convert.awk";
      const char* const mawk[] = {kMawk, "-f", script.c_str(), nullptr};
      SizeResult result;
      result.records = records;
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t w = 0; w < std::size(kWays); ++w) {
          for (std::size_t p = 0; p < programs.size(); ++p) {
            resetSite(site, work.accounting);
            Run run = runProgram(programs[p].path, site.dir, kWays[w]);
            failed = failed || !run.ok;
            cycles[p][w].push_back(run.seconds);
            rss[p][w] = std::max(rss[p][w], run.maxRssKiB);
          }
        }
        // The output as the program's last cycle left it: the floor moves the same bytes.
        result.out = sizeOf(site.output);
        Run floor = catAndSync(site.input, site.output, site.dir / "copy");
        failed = failed || !floor.ok;
        cats.push_back(floor.seconds);
        Run converted = runFiltered(mawk, site.input, mawkOutput, false, true);
        failed = failed || !converted.ok;
        mawks.push_back(converted.seconds);
      }
      result.in = sizeOf(site.input);
      const bool sameAsMawk = sameContents(site.output, mawkOutput);
      result.cat = figureOf(cats);
      result.mawk = figureOf(mawks);
      for (std::size_t p = 0; p < programs.size(); ++p) {
        result.cycles.emplace_back();
        for (std::size_t w = 0; w < std::size(kWays); ++w) {
          Figure cycle = figureOf(cycles[p][w]);
          result.cycles.back().push_back(cycle);
          std::printf("%-10s %-7s %9ld %-13s %8.3f %6.1f%% %8.3f %6.1f%% %8.3f %7.2f %8.2f %10ld\n",
                      work.name, programs[p].label.c_str(), records, nameOf(kWays[w]),
                      cycle.median, 100 * cycle.spread, result.cat.median,
                      100 * result.cat.spread, result.mawk.median, cycle.median / result.cat.median,
                      result.mawk.median / cycle.median, rss[p][w]);
        }
      }
      if (failed) std::printf("  (a cycle, cat or mawk did not end with status 0)\n");
      if (!sameAsMawk) std::printf("  (mawk's output differs from the program's)\n");
      std::fflush(stdout);
      results.push_back(std::move(result));
      fs::remove_all(site.dir);
    }
    printSummary(work, programs, results);
    std::printf("\n");
  }
  fs::remove_all(root);
  return 0;
}
