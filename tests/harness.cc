/*
 * Runs the built program for end-to-end tests, either as a child behind pipes or inside a tmux
 * pane for tests that need a real terminal. With pipes, the bytes read go through drain and take
 * into a raw copy and a copy of whole lines without their stamps. Nothing reads the pipes in the
 * background, so output moves on only while a test calls a method that drains. In a pane, each
 * query is a separate tmux command on the session's own socket, and the program's exit status and
 * terminal modes come back through files in the site's directory.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace dialmate::e2e {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

std::string programPath() { return DIALMATE_BINARY; }

void SiteDir::write(std::string_view name, std::string_view bytes) const {
  // The write comes first, since writing sets the file's time to now and would undo the older
  // date.
  TemporarySite::write(name, bytes);
  // Dated a while back, as the files of a site are when the program comes to them: a file
  // changed a moment before is read again after a pause (its writer may be between two
  // writes), which would only slow the tests down.
  fs::last_write_time(*this / name, fs::file_time_type::clock::now() - std::chrono::seconds(10));
}

// Each record ends in CR LF, the last one too, and an empty record still takes its line: {"A", "",
// "B"} gives "A\r\n\r\nB\r\n", so later records keep their positions.
void SiteDir::writeConfig(std::initializer_list<std::string_view> records) const {
  std::string bytes;
  for (std::string_view record : records) {
    bytes += record;
    bytes += "\r\n";
  }
  write("DIALMATE.CFG", bytes);
}

namespace {

// An exit with code 3 gives exitStatus 3; a death by SIGTERM gives exitStatus -1 and signal 15.
void setStatus(RunResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitStatus = -1;
    result.signal = WTERMSIG(status);
  }
}

// Never below zero, because poll takes a negative timeout as a wait without end.
int remainingMs(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

namespace {

// The test's environment with the launch's changes: built before the fork, so that the child
// only calls exec.
std::vector<std::string> environmentFor(const Launch& launch) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  std::vector<std::string> changes = launch.environment;
  // The bare name removes a JOURNAL_STREAM inherited from the test's own environment. It goes
  // first so that a change of the launch can still set the variable.
  changes.insert(changes.begin(), "JOURNAL_STREAM");
  for (const std::string& change : changes) {
    // "NAME=value" replaces a variable and a bare "NAME" removes it. The comparison includes the
    // "=", so a change of TERM leaves TERMINFO alone.
    std::string name = change.substr(0, change.find('='));
    std::erase_if(variables, [&](const std::string& variable) {
      return variable.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) variables.push_back(change);
  }
  return variables;
}

// The array ends in a null pointer, as execve requires. It points into the strings themselves, so
// the vector must outlive it and must not grow afterwards.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const fs::path& dir, const Launch& launch) {
  int in[2];
  int out[2];
  int err[2] = {-1, -1};
  // Close-on-exec drops the child's spare pipe ends at exec, while the copies made by dup2 stay
  // open. If the program kept the write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (launch.separateErrors && pipe2(err, O_CLOEXEC) != 0)) {
    throw HarnessError("pipe failed");
  }
  std::vector<std::string> arguments = launch.arguments;
  arguments.insert(arguments.begin(), DIALMATE_BINARY);
  std::vector<std::string> environment = environmentFor(launch);
  // The child writes its own standard output's identity here, in room made before the fork.
  std::size_t journalSlot = environment.size();
  // 64 bytes are enough: 15 for "JOURNAL_STREAM=", at most 20 digits for each number, the colon
  // and the final zero make 57. The slot is added before pointersTo takes addresses.
  if (launch.journalStream) environment.push_back(std::string(64, '\0'));
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);
  pid_ = fork();
  if (pid_ < 0) throw HarnessError("fork failed");
  if (pid_ == 0) {
    // A test that is killed takes its program with it, instead of leaving it to cycle on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Without separateErrors both streams share one pipe, so error text appears in the output in
    // the order it was written.
    dup2(launch.separateErrors ? err[1] : out[1], 2);
    // User 0 means no change of account. The groups and the group id are set before setuid, which
    // gives up the right to change them; the user's number serves as the group id too.
    if (launch.user != 0 &&
        (setgroups(launch.groups.size(), launch.groups.data()) != 0 || setgid(launch.user) != 0 ||
         setuid(launch.user) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)) {
      _exit(127);  // (a change of account clears the death signal)
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    setsid();  // no controlling terminal: the program must run in its plain mode
    if (launch.journalStream) {
      struct stat output {};
      // Descriptor 1 is already the pipe here, so the device and inode are those of the output the
      // program will see.
      if (fstat(1, &output) != 0) _exit(127);
      snprintf(envp[journalSlot], 64, "JOURNAL_STREAM=%llu:%llu",
               static_cast<unsigned long long>(output.st_dev),
               static_cast<unsigned long long>(output.st_ino));
    }
    execve(DIALMATE_BINARY, argv.data(), envp.data());
    // Reached only if execve fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    _exit(127);
  }
  // The parent must let go of the child's ends: while it held the write end of the output, reads
  // would never report the end and wait() would not finish.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  outputFd_ = out[0];
  if (launch.separateErrors) {
    close(err[1]);
    errorFd_ = err[0];
  }
  ::signal(SIGPIPE, SIG_IGN);
}

RunningProgram::~RunningProgram() {
  // After wait() the process is already reaped and its number may belong to another, so only a
  // program not yet waited for is killed and reaped.
  if (!ended_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (input_ >= 0) close(input_);
  if (outputFd_ >= 0) close(outputFd_);
  if (errorFd_ >= 0) close(errorFd_);
}

void RunningProgram::send(std::string_view keys) {
  if (input_ < 0) throw HarnessError("input already closed");
  // A write may take only part of the keys, so the loop goes on with the rest.
  while (!keys.empty()) {
    ssize_t n = ::write(input_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the program has gone; its end shows in wait()
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The program then reads end of file. Calling it again does nothing, but a later send throws.
void RunningProgram::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

// One round: waits up to the timeout for either stream, then reads at most one buffer from each
// that is ready. Once the output has ended it returns at once, and wait() collects what is left of
// the errors.
void RunningProgram::drain(int timeoutMs) {
  if (outputFd_ < 0) return;
  pollfd p[2] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
  if (poll(p, errorFd_ >= 0 ? 2 : 1, timeoutMs) <= 0) return;
  char buffer[65536];
  for (int* fd : {&outputFd_, &errorFd_}) {
    pollfd& ready = p[fd == &outputFd_ ? 0 : 1];
    // Tests for any event, not just POLLIN, since a closed pipe may report only a hang-up, and the
    // read of zero bytes is what closes the descriptor here.
    if (*fd < 0 || ready.revents == 0) continue;
    ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
      if (fd == &outputFd_) {
        take(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else {
        errors_.append(buffer, static_cast<std::size_t>(n));
      }
    } else if (n == 0) {
      close(*fd);
      *fd = -1;
      if (fd == &outputFd_) {
        output_ += raw_.substr(rawTaken_);  // a last line without its end, as it is
        rawTaken_ = raw_.size();
      }
    }
  }
}

// Only complete lines reach output_; rawTaken_ marks where the unfinished one starts. "ab\ncd"
// adds "ab\n" and holds "cd" back until its newline or the end of the stream, so a prompt without
// a newline is not found before then.
void RunningProgram::take(std::string_view bytes) {
  raw_ += bytes;
  for (std::size_t end = raw_.find('\n', rawTaken_); end != std::string::npos;
       end = raw_.find('\n', rawTaken_)) {
    output_ += withoutStamp(std::string_view(raw_).substr(rawTaken_, end - rawTaken_));
    output_ += '\n';
    rawTaken_ = end + 1;
  }
}

// Removes one prefix at most: a line with a priority followed by a date keeps the date. Only the
// shape is checked, not whether the date exists.
std::string_view withoutStamp(std::string_view line) {
  auto digits = [&line](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    }
    return true;
  };
  // "<3>" to "<7>", the journal's priorities
  if (line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>') {
    return line.substr(3);
  }
  // "2026-12-22 10:00:00 "
  if (line.size() >= 20 && digits(0, 4) && line[4] == '-' && digits(5, 2) && line[7] == '-' &&
      digits(8, 2) && line[10] == ' ' && digits(11, 2) && line[13] == ':' && digits(14, 2) &&
      line[16] == ':' && digits(17, 2) && line[19] == ' ') {
    return line.substr(20);
  }
  return line;
}

bool RunningProgram::waitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                                   std::size_t from) {
  auto deadline = Steady::now() + timeout;
  for (;;) {
    // Looks before checking the deadline, so text already taken in is found even with a zero
    // timeout. An output that has ended without it gives false early.
    if (output_.size() > from && output_.find(text, from) != std::string::npos) return true;
    if (outputFd_ < 0 || Steady::now() >= deadline) return false;
    drain(std::min(remainingMs(deadline), 100));
  }
}

// Counts without overlap: "aa" occurs twice in "aaaa". The part must not be empty, since the
// search advances by its length.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++found;
  }
  return found;
}

// Counts over the whole output so far, after a single read that does not wait. To see a new
// occurrence, take the count before the action and call again until it rises.
std::size_t RunningProgram::count(std::string_view text) {
  drain(0);
  return occurrences(output_, text);
}

void RunningProgram::signal(int number) { kill(pid_, number); }

RunResult RunningProgram::wait(std::chrono::milliseconds timeout) {
  // A second call gives the stored result, as the process can be reaped only once.
  if (ended_) return result_;
  auto deadline = Steady::now() + timeout;
  for (;;) {
    int status = 0;
    // Polls instead of blocking, because the output must be drained meanwhile: a program facing a
    // full pipe would stop in its write and never exit.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      setStatus(result_, status);
      break;
    }
    if (Steady::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // exitStatus is not set from the kill, so a test should look at timedOut.
      result_.timedOut = true;
      break;
    }
    if (outputFd_ >= 0) {
      drain(50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  while (outputFd_ >= 0) drain(200);
  // drain no longer reads once the output has closed, so the remaining errors are read here up to
  // their end; an interrupted read is tried again.
  while (errorFd_ >= 0) {
    char buffer[4096];
    ssize_t n = read(errorFd_, buffer, sizeof buffer);
    if (n > 0) {
      errors_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(errorFd_);
      errorFd_ = -1;
    }
  }
  ended_ = true;
  result_.output = output_;
  result_.raw = raw_;
  result_.errors = errors_;
  return result_;
}

// The reference is to the live buffer, which later calls extend; copy it to compare two moments.
const std::string& RunningProgram::output() {
  drain(0);
  return output_;
}

const std::string& RunningProgram::rawOutput() {
  drain(0);
  return raw_;
}

// Sends all the input and closes it before reading any output, so the program meets end of file
// after the last key.
RunResult runProgram(const fs::path& dir, std::string_view input,
                     std::chrono::milliseconds timeout, const Launch& launch) {
  RunningProgram program(dir, launch);
  program.send(input);
  program.closeInput();
  return program.wait(timeout);
}

// Any status other than zero throws with the output so far. Standard error is captured only if the
// command redirects it.
std::string shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw HarnessError("popen failed: " + command);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) throw HarnessError("command failed: " + command + "\n" + output);
  return output;
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TmuxSession::TmuxSession(const fs::path& dir, int width, int height, std::string_view term)
    : dir_(dir) {
  std::random_device random;
  // A socket name of its own gives each session a separate tmux server, so the destructor's
  // kill-server ends no other.
  socket_ = "dialmate-test-" + std::to_string(getpid()) + "-" + std::to_string(random());
  // The wrapper records the terminal's modes around the run and the exit status, then keeps
  // the pane open so that the last screen can still be captured.
  // tmux gives the pane a TERM of its own: the wrapper sets the program's.
  std::string wrapper = (term.empty() ? "unset TERM; " : "TERM=" + quote(term) + "; export TERM; ") +
                        "cd " + quote(dir.string()) + " && stty -g > .modes-before; " +
                        quote(DIALMATE_BINARY) + "; echo $? > .exit-status; stty -g > .modes-after.new; mv .modes-after.new .modes-after;" +
                        " sleep 600";
  // Quoted twice because two shells read it: the one that runs the tmux command, then the one that
  // starts the pane's command.
  tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " -e LANG=C.UTF-8 " + quote("sh -c " + quote(wrapper)));
  tmux("set-option -g status off");
  tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxSession::resize(int width, int height) {
  tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
  // tmux tells the pane's terminal (and so the program, by SIGWINCH) a moment after its own
  // screen has the new size: the resize is done once the terminal has it.
  std::string tty = tmux("display-message -p '#{pane_tty}'");
  tty.erase(tty.find_last_not_of("\n") + 1);
  auto deadline = Steady::now() + 5s;
  for (;;) {
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
    int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    bool done = fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col == width &&
                size.ws_row == height;
    if (fd >= 0) ::close(fd);
    if (done) return;
    if (Steady::now() >= deadline) throw HarnessError("the terminal never took the new size");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TmuxSession::~TmuxSession() {
  try {
    tmux("kill-server");
  } catch (const HarnessError&) {
  }
}

std::string TmuxSession::tmux(const std::string& arguments) {
  // The empty configuration keeps a user's tmux settings out, and 2>&1 puts tmux's own message
  // into the HarnessError.
  return shell("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
}

// With -l the text is typed as it stands: "Enter" gives five letters here, but the key itself
// through sendKey.
void TmuxSession::sendText(std::string_view text) { tmux("send-keys -l " + quote(text)); }

void TmuxSession::sendKey(std::string_view keyName) { tmux("send-keys " + std::string(keyName)); }

std::string TmuxSession::screen() { return tmux("capture-pane -p"); }

std::string TmuxSession::screenWithColours() { return tmux("capture-pane -p -e"); }

std::string TmuxSession::history() { return tmux("capture-pane -p -e -S - -E -1"); }

// Trailing blanks go, but blank lines stay as empty strings, so an index is still a screen row.
std::vector<std::string> TmuxSession::rows() {
  std::vector<std::string> lines;
  std::istringstream in(screen());
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool TmuxSession::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Steady::now() + timeout;
  while (Steady::now() < deadline) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TmuxSession::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = Steady::now() + timeout;
  while (Steady::now() < deadline) {
    std::error_code ignored;
    // The wrapper renames this file into place last, after writing .exit-status, so once it exists
    // the status is complete.
    if (fs::exists(dir_ / ".modes-after", ignored)) {
      std::string status = readFile(dir_ / ".exit-status");
      return std::atoi(status.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No exit within the timeout.
  return -1;
}

std::string TmuxSession::modesBefore() { return readFile(dir_ / ".modes-before"); }

// Written only after the program ends, so call waitForExit first.
std::string TmuxSession::modesAfter() { return readFile(dir_ / ".modes-after"); }

pid_t TmuxSession::programPid() {
  std::string pane = tmux("list-panes -F '#{pane_pid}'");
  // pgrep fails when it finds no child, which would make shell throw; "|| true" turns that into
  // empty text and a result of 0. Ask while the program runs, since the wrapper starts other
  // children after it.
  std::string out = shell("pgrep -P " + std::to_string(std::atoi(pane.c_str())) + " || true");
  return static_cast<pid_t>(std::atoi(out.c_str()));
}

}  // namespace dialmate::e2e
