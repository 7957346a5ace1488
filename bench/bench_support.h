// What the benchmarks of whole cycles share: a wall clock, DOS names of host paths, and a child
// run with its time and peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace dialmate::bench {

namespace fs = std::filesystem;

// The record generator beside the repository, unless the command line names another.
inline constexpr const char* kGenerator = DIALMATE_GENERATOR;

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string dosName(const fs::path& path) {
  std::string name = path.string();
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

inline std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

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

}  // namespace dialmate::bench
