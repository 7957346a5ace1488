// IPAD rewrites its user file in place, as a DOS program does (it cuts the file, then writes it
// anew), while the program's cycles read it: a users file is made only from a whole reading of
// one list or the other, never from a reading torn between them.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/neighbours.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeptChanging = "RADIUS users file left as it was.";

// A user list of `users` records whose passwords are all the letter given: two lists of the
// same size, so that only the times of a change can tell one from the other.
std::string userList(int users, char password) {
  std::string list;
  for (int i = 0; i < users; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "user%05d %s 10.1.%d.%d 600 3600 PPP\r\n", i,
                  std::string(8, password).c_str(), i / 200, i % 200 + 1);
    list += line;
  }
  return list;
}

// IPAD in a process of its own: it rewrites the file in place `rewrites` times, one list and
// then the other, and ends: each time it cuts the file, writes it in pieces of a buffer's size
// with short pauses between them, and rests a while (sometimes more than a second, sometimes
// much less) before the next rewrite.
pid_t startRewriting(const fs::path& file, const std::string& first, const std::string& second,
                     int rewrites) {
  pid_t pid = fork();
  if (pid < 0) throw HarnessError("fork failed");
  if (pid > 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::mt19937 random(7);
  for (int round = 0; round < rewrites; ++round) {
    const std::string& list = round % 2 == 0 ? second : first;
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) _exit(1);
    for (std::size_t at = 0; at < list.size();) {
      std::size_t length = std::min<std::size_t>(4096, list.size() - at);
      if (::write(fd, list.data() + at, length) != ssize_t(length)) _exit(1);
      at += length;
      usleep(200);
    }
    ::close(fd);
    usleep(std::uniform_int_distribution<unsigned>(10000, 1500000)(random));
  }
  _exit(0);
}

// What the reader of the users file (the RADIUS server) sees, looked at again and again while
// the program runs: every version, each of them whole, since the file is replaced in one step.
class UsersFileWatch {
 public:
  UsersFileWatch(fs::path file, std::vector<std::string> allowed)
      : file_(std::move(file)), allowed_(std::move(allowed)), thread_([this] { watch(); }) {}
  ~UsersFileWatch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int torn() const { return torn_; }
  int versions() const { return versions_; }

 private:
  void watch() {
    std::string last;
    while (!done_) {
      std::string now = readFile(file_);
      if (now != last) {
        ++versions_;
        if (std::find(allowed_.begin(), allowed_.end(), now) == allowed_.end()) {
          ++torn_;
          ADD_FAILURE() << "a users file of " << now.size() << " bytes, neither list";
        }
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  fs::path file_;
  std::vector<std::string> allowed_;
  std::atomic<bool> done_{false};
  std::atomic<int> torn_{0};
  std::atomic<int> versions_{0};
  std::thread thread_;
};

TEST(TornReadingTest, IpadRewritingItsUserFileInPlaceNeverGivesATornUsersFile) {
  const std::string first = userList(3000, 'a');
  const std::string second = userList(3000, 'b');
  ASSERT_EQ(first.size(), second.size());
  const std::string firstUsers = convertedAlone(first);
  const std::string secondUsers = convertedAlone(second);

  SiteDir site;
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", first);
  site.write("radius/users", "old\r\n");
  const int rewrites = 24;  // the last one writes the first list
  pid_t ipad = startRewriting(site / "ipad/slip.usr", first, second, rewrites);
  UsersFileWatch watch(site / "radius/users", {"old\r\n", firstUsers, secondUsers});

  // Cycle after cycle while IPAD rewrites, and until the users file holds its last list.
  RunningProgram program(site.path());
  int cycles = 0;
  bool ipadDone = false;
  std::size_t from = 0;
  for (;; ++cycles) {
    ASSERT_TRUE(program.waitForOutput(kSleeping, 60s, from)) << program.output();
    from = program.output().rfind(kSleeping) + kSleeping.size();
    if (ipadDone && site.read("radius/users") == firstUsers) break;
    ASSERT_LT(cycles, 10000);
    ipadDone = ipadDone || waitpid(ipad, nullptr, WNOHANG) == ipad;
    program.send(" ");
  }
  program.send("*");
  RunResult run = program.wait(20s);
  watch.stop();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(watch.torn(), 0) << "of " << watch.versions() << " versions";
  RecordProperty("cycles", std::to_string(cycles));
  RecordProperty("cyclesThatKeptTheOldList", std::to_string(program.count(kKeptChanging)));
  RecordProperty("usersFileVersions", std::to_string(watch.versions()));
}

// IPAD cut its user file and is still writing it, slowly, a few bytes at a time (so that now and
// then the file ends with a whole record): every reading finds the file just changed. After its
// readings the cycle leaves the users file as it was, says why in red, and goes on.
TEST(TornReadingTest, AUserFileThatKeepsChangingLeavesTheUsersFileAsItWas) {
  SiteDir site;
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", "");
  site.write("radius/users", "old\r\n");
  // A file left as it is for a quarter of a second is settled, an empty one too, and taken as
  // IPAD's whole list: so the writer makes its list before the cut, writes well within that
  // time of its last write, and the program starts only after the first write. (Made after the
  // cut, on a busy machine, the list kept the file empty for more than that time.)
  int firstWrite[2];
  ASSERT_EQ(pipe2(firstWrite, O_CLOEXEC), 0);
  pid_t ipad = fork();
  ASSERT_GE(ipad, 0);
  if (ipad == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(firstWrite[0]);
    const std::string list = userList(100000, 'a');
    int fd = ::open((site / "ipad/slip.usr").c_str(), O_WRONLY | O_TRUNC);
    for (std::size_t at = 0; fd >= 0 && at < list.size(); at += 7) {
      if (::write(fd, list.data() + at, 7) != 7) break;
      if (at == 0 && ::write(firstWrite[1], "w", 1) == 1) ::close(firstWrite[1]);
      usleep(50000);
    }
    _exit(0);
  }
  ::close(firstWrite[1]);
  char written = 0;
  const bool started = ::read(firstWrite[0], &written, 1) == 1;
  ::close(firstWrite[0]);
  RunResult run;
  if (started) run = runProgram(site.path(), "*", 60s);
  kill(ipad, SIGKILL);
  waitpid(ipad, nullptr, 0);
  ASSERT_TRUE(started) << "the writer did not write";
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // The message may be broken at a blank to fit the screen.
  std::string output = run.output;
  std::replace(output.begin(), output.end(), '\n', ' ');
  EXPECT_THAT(output, ::testing::HasSubstr("IPAD user file ipad/slip.usr changed while read 5 "
                                           "times -- RADIUS users file left as it was."));
  EXPECT_EQ(site.read("radius/users"), "old\r\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(site / "radius")) ++entries;
  EXPECT_EQ(entries, 1u) << "nothing left beside the users file";
}

}  // namespace
}  // namespace dialmate::e2e
