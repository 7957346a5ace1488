// End-to-end harness: runs the built program in a temporary site directory, through pipes
// (plain mode) or through a real pseudo-terminal (a private tmux server per session).
//
// A broken harness fails differently from a failed test: harness faults throw
// HarnessError, which gtest reports as an uncaught exception, not as an expectation.
#ifndef DIALMATE_TESTS_HARNESS_H_
#define DIALMATE_TESTS_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temporary_site.h"

namespace dialmate::e2e {

using namespace std::chrono_literals;

using testing_support::HarnessError;
using testing_support::readFile;

// The path of build/dialmate.
std::string programPath();

// A site directory for a run of the program, removed at the end of the test.
class SiteDir : public testing_support::TemporarySite {
 public:
  // Writes bytes to a file below the directory, creating its parent directories; the file is
  // dated 10 seconds back, as a site's files are older than the program's run.
  void write(std::string_view name, std::string_view bytes) const;
  // DIALMATE.CFG from its records, each followed by CR LF.
  void writeConfig(std::initializer_list<std::string_view> records) const;
};

struct RunResult {
  int exitStatus = -1;  // the exit status, or -1 when the program was killed by a signal
  int signal = 0;       // the signal that ended it, if any
  bool timedOut = false;
  // Standard output, and standard error unless kept apart, each line without the stamp of
  // the log (the local date and time, or the journal's prefix) that starts it.
  std::string output;
  std::string raw;      // the same as the program wrote it, stamps included
  std::string errors;   // standard error, when kept apart
};

// How the program is started: its arguments, variables added to (or replacing ones of) the
// test's environment ("NAME=value"; "NAME" alone removes it), and whether standard error goes
// to a pipe of its own.
// JOURNAL_STREAM is removed unless journalStream is set, which sets it to standard output's
// own "device:inode", as systemd does for a service whose output goes to the journal.
// With a user, the program runs as that account (uid and gid the user's id, and the
// supplementary groups given, no other), as a service unit's User= and its groups run it; no
// such account need exist.
struct Launch {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  bool separateErrors = false;
  bool journalStream = false;
  uid_t user = 0;
  std::vector<gid_t> groups = {};
};

// The line without the stamp that starts it, when it starts with one.
std::string_view withoutStamp(std::string_view line);

// Runs the program to its end in dir with standard input from the given bytes (a pipe closed
// after them, so no key comes afterwards); kills it and reports timedOut after the timeout.
RunResult runProgram(const std::filesystem::path& dir, std::string_view input,
                     std::chrono::milliseconds timeout = 20s, const Launch& launch = {});

// A program running with pipes, fed and watched while it runs.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& dir, const Launch& launch = {});
  ~RunningProgram();  // kills it if still running
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  void send(std::string_view keys);
  void closeInput();
  // Waits until the output holds the text (counted from the start, or after `from`); returns
  // false on timeout or when the program ended first.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = 20s,
                     std::size_t from = 0);
  // Counts the occurrences of the text in the output so far.
  std::size_t count(std::string_view text);
  void signal(int number);
  RunResult wait(std::chrono::milliseconds timeout = 20s);
  // What it wrote so far, whole lines without their stamps (see RunResult), and as written.
  const std::string& output();
  const std::string& rawOutput();

 private:
  void drain(int timeoutMs);
  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  void take(std::string_view bytes);
  std::string output_;
  std::string raw_;
  std::size_t rawTaken_ = 0;  // raw_ up to here is in output_
  std::string errors_;
  RunResult result_;
  bool ended_ = false;
};

// The program on a real pseudo-terminal of 80 x 25, inside a private tmux server.
class TmuxSession {
 public:
  // Starts the program in dir. The shell command run is the program itself; a wrapper records
  // its exit status and the terminal modes (stty -g) before and after into files in dir. term
  // is the program's TERM; empty: none.
  explicit TmuxSession(const std::filesystem::path& dir, int width = 80, int height = 25,
                       std::string_view term = "xterm");
  // The terminal takes another size (as a window resized by its user); returns once the
  // pane's terminal has it, so that the program has been sent its SIGWINCH.
  void resize(int width, int height);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys in tmux's send-keys -l form (literal text), or a key name such as "Enter", "C-c".
  void sendText(std::string_view text);
  void sendKey(std::string_view keyName);
  // The screen's rows as text (trailing blanks cut), and with colour sequences (capture -e).
  std::vector<std::string> rows();
  std::string screen();
  std::string screenWithColours();
  // The rows that scrolled off the top of the screen, oldest first, with colours.
  std::string history();
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = 20s);
  // Waits for the program to end; returns its exit status or -1 on timeout.
  int waitForExit(std::chrono::milliseconds timeout = 20s);
  // The terminal modes (stty -g) before the program started and after it ended.
  std::string modesBefore();
  std::string modesAfter();
  pid_t programPid();

 private:
  std::string tmux(const std::string& arguments);
  std::filesystem::path dir_;
  std::string socket_;
};

// How many times the part stands in the text (occurrences that do not overlap).
std::size_t occurrences(std::string_view text, std::string_view part);

// Runs a shell command, returns its standard output; throws HarnessError when it fails.
std::string shell(const std::string& command);

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_HARNESS_H_
