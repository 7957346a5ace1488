// The user list conversion's cost: records per second of convertUserList over generated IPAD
// user files of 10,000, 100,000 and 1,000,000 records; the time of one whole cycle of the built
// program and its peak memory; and beside them the time cat needs to copy the same input and
// output bytes.
//
//   users_bench [SEED]          run from anywhere; the program is ../dialmate beside bench/
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fake_clock.h"
#include "platform/file_system.h"
#include "platform/memory_terminal.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/user_list.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr const char* kGenerator = "/work/shared/tools/gen.py";

double now() {
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string dosName(const fs::path& path) {
  std::string name = path.string();
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

// Runs a command with standard input from a file (or /dev/null) and output to a file (or
// /dev/null) in dir; returns the seconds it took and its peak resident memory in KiB.
struct ChildRun {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};
ChildRun runChild(const fs::path& dir, const char* const argv[], const char* input,
                  const char* output) {
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(input, O_RDONLY);
    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  ChildRun run;
  struct rusage usage {};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  run.seconds = now() - start;
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// convertUserList in this process, between OPEN/PREP and WEOF/CLOSE as the driver runs it.
double convertInProcess(const fs::path& input, const fs::path& output) {
  using namespace dialmate;
  FakeClock clock;
  MemoryTerminal terminal(clock);
  Console console(terminal, clock);
  console.start();
  IoTrap trap;
  TextField info(22);
  RecordFile ipad(hostFileSystem(), trap);
  RecordFile users(hostFileSystem(), trap);
  TextField inputName = TextField::constant(dosName(input));
  TextField outputName = TextField::constant(dosName(output));
  TextField netmask = TextField::constant("255.255.255.0");
  double start = now();
  trap.TRAP(Handler::Output, info);
  ipad.OPEN(inputName);
  users.PREP(outputName);
  convertUserList(ipad, users, netmask, console);
  users.WEOF(Sequential);
  users.CLOSE();
  ipad.CLOSE();
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::string seed = argc > 1 ? argv[1] : "1";
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path program = self.parent_path().parent_path() / "dialmate";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "no program at %s\n", program.c_str());
    return 1;
  }
  char pattern[] = "/tmp/dialmate-users-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  fs::path root = pattern;

  std::printf("%10s %10s %12s %12s %10s %10s %10s %10s %10s\n", "records", "in MiB", "convert s",
              "records/s", "cycle s", "cat s", "cycle/cat", "out MiB", "maxrss KiB");
  for (long records : {10'000L, 100'000L, 1'000'000L}) {
    fs::path site = root / ("site" + std::to_string(records));
    fs::create_directories(site / "ipad");
    fs::create_directories(site / "radius");
    fs::path input = site / "ipad/slip.usr";
    std::string generate = "python3 " + std::string(kGenerator) + " users " +
                           std::to_string(records) + " " + seed + " > " + input.string();
    if (std::system(generate.c_str()) != 0) {
      std::fprintf(stderr, "the generator failed: %s\n", generate.c_str());
      return 1;
    }
    std::ofstream(site / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nN\r\n\r\n\r\n\r\n";

    double convertSeconds = convertInProcess(input, site / "radius/inproc");

    fs::path star = site / "star";
    std::ofstream(star, std::ios::binary) << "*";
    const char* const cycle[] = {program.c_str(), nullptr};
    ChildRun whole = runChild(site, cycle, star.c_str(), (site / "screen").c_str());
    fs::path output = site / "radius/users";

    // cat copying the same bytes: the input, and the output the cycle wrote.
    const char* const catInput[] = {"/bin/cat", input.c_str(), nullptr};
    const char* const catOutput[] = {"/bin/cat", output.c_str(), nullptr};
    ChildRun catIn = runChild(site, catInput, "/dev/null", (site / "copy-in").c_str());
    ChildRun catOut = runChild(site, catOutput, "/dev/null", (site / "copy-out").c_str());
    double catSeconds = catIn.seconds + catOut.seconds;

    std::printf("%10ld %10.1f %12.3f %12.0f %10.3f %10.3f %10.1f %10.1f %10ld%s\n", records,
                double(sizeOf(input)) / (1 << 20), convertSeconds, records / convertSeconds,
                whole.seconds, catSeconds, whole.seconds / catSeconds,
                double(sizeOf(output)) / (1 << 20), whole.maxRssKiB,
                whole.status == 0 ? "" : "  (the cycle did not end with status 0)");
    std::fflush(stdout);
    fs::remove_all(site);
  }
  fs::remove_all(root);
  return 0;
}
