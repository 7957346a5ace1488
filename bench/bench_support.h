// What the benchmarks of whole cycles share: a wall clock, the sizes of files, and a child
// run with its time and peak memory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/posix_file_system.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_terminal.h"
#include "tests/data/site_data.h"
#include "tests/support/dos_name_for.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/text_field.h"

namespace dialmate::bench {

namespace fs = std::filesystem;

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using testing_support::dosNameFor;

inline std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// What a conversion run in this process needs of the program around it: a console on an
// in-memory screen, and the I/O trap with its information field.
struct InProcess {
  InProcess() { console.start(); }
  PosixFileSystem host;
  FakeClock clock;
  MemoryTerminal terminal{clock};
  Console console{terminal, clock};
  IoTrap trap;
  TextField info{22};
};

struct ChildRun {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs a command in dir with standard input from a file and output to a file; the seconds it
// took and its peak resident memory.
inline ChildRun runChild(const fs::path& dir, const char* const argv[], const char* input,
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

// The program of this build: dialmate beside the bench folder. Empty, with a message, when it
// is not there.
inline fs::path programBesideBench() {
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path program = self.parent_path().parent_path() / "dialmate";
  if (fs::exists(program)) return program;
  std::fprintf(stderr, "no program at %s\n", program.c_str());
  return {};
}

// A new directory of its own in /tmp; empty when none could be made.
inline fs::path makeScratchRoot(const std::string& name) {
  std::string pattern = "/tmp/dialmate-" + name + "-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Writes the repository's generated file of the kind ("users", "detail"; tests/data/) to out,
// with this share of irregular records (below 0: the generator's own; 0: regular records only),
// and users each with a name of its own when asked. False, with a message, when it could not be
// written.
inline bool generate(const char* kind, long records, std::uint64_t seed, const fs::path& out,
                     double irregular = -1, bool uniqueNames = false) {
  data::Request request;
  request.kind = std::string_view(kind) == "users" ? data::Kind::Users : data::Kind::Detail;
  request.records = records;
  request.seed = seed;
  request.irregular = irregular;
  request.uniqueNames = uniqueNames;
  std::FILE* file = std::fopen(out.c_str(), "wb");
  bool written = file != nullptr && data::generate(request, file);
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) std::fprintf(stderr, "could not write %s\n", out.c_str());
  return written;
}

}  // namespace dialmate::bench
