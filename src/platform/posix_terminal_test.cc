#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host_clock.h"
#include "platform/plain_terminal.h"
#include "platform/testing/fake_clock.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal pair: the program's side (the follower, "slave") and the side of the
// terminal emulator that types and shows.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&emulator, &program, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::tcgetattr(program, &before), 0);
  }
  void TearDown() override {
    ::close(emulator);
    ::close(program);
  }
  termios modesNow() {
    termios now{};
    EXPECT_EQ(::tcgetattr(program, &now), 0);
    return now;
  }
  void type(std::string_view keys) {
    ASSERT_EQ(::write(emulator, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the program sent to the screen so far.
  std::string shown() {
    std::string bytes;
    char buffer[4096];
    pollfd ready{emulator, POLLIN, 0};
    while (::poll(&ready, 1, 100) > 0) {
      ssize_t count = ::read(emulator, buffer, sizeof buffer);
      if (count <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
  }
  void setSize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ASSERT_EQ(::ioctl(emulator, TIOCSWINSZ, &size), 0);
  }

  int emulator = -1;
  int program = -1;
  termios before{};
};

TEST_F(PtyTest, RawModeIsEnteredAndTheModesComeBack) {
  auto terminal = PosixTerminal::open(program, program, hostClock());
  ASSERT_NE(terminal, nullptr);
  termios raw = modesNow();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_FALSE(sameModes(raw, before));

  terminal->restore();
  EXPECT_TRUE(sameModes(modesNow(), before));
  terminal->restore();  // twice is harmless
  EXPECT_TRUE(sameModes(modesNow(), before));
}

TEST_F(PtyTest, DestructorPutsTheModesBack) {
  PosixTerminal::open(program, program, hostClock()).reset();
  EXPECT_TRUE(sameModes(modesNow(), before));
}

// Every signal whose default action ends the process puts the modes back first: the program
// failing (abort, a fault) as much as a signal sent from outside that it does not take.
TEST_F(PtyTest, FatalSignalPutsTheModesBackBeforeTheDefaultAction) {
  for (int number : {SIGABRT, SIGSEGV, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      auto terminal = PosixTerminal::open(program, program, hostClock());
      if (!terminal) ::_exit(3);
      ::raise(number);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(number) << ": exit status "
                                     << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(sameModes(modesNow(), before)) << strsignal(number);
    EXPECT_NE(shown().find(ScreenRenderer::kHandBackSequence), std::string::npos)
        << strsignal(number);
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &before), 0);
  }
}

TEST_F(PtyTest, ExitPutsTheModesBack) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto terminal = PosixTerminal::open(program, program, hostClock());
    if (!terminal) ::_exit(3);
    std::exit(0);  // the terminal is never destroyed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sameModes(modesNow(), before));
}

// Stopped from outside, the program leaves the shell its modes; continued, it is raw again.
TEST_F(PtyTest, StopFromOutsidePutsTheModesBackUntilContinued) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own whose parent stays outside it: the kernel ignores a stop sent to an
    // orphaned group, which the test's own group is when it runs without job control.
    ::setpgid(0, 0);
    auto terminal = PosixTerminal::open(program, program, hostClock());
    if (!terminal) ::_exit(3);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    std::optional<Key> key = terminal->waitKey(20s);
    termios now{};
    ::tcgetattr(program, &now);
    bool raw = (now.c_lflag & (ICANON | ECHO)) == 0;
    terminal.reset();
    ::_exit(key == Key{KeyKind::Character, 'q'} && raw ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(sameModes(modesNow(), before)) << "the shell's modes while stopped";
  ::kill(child, SIGCONT);
  type("q");
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "raw again after the continue, and the key arrived";
  EXPECT_TRUE(sameModes(modesNow(), before));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(PtyTest, KeysArriveDecoded) {
  auto terminal = PosixTerminal::open(program, program, hostClock());
  ASSERT_NE(terminal, nullptr);
  EXPECT_FALSE(terminal->keysWaitInHost());
  type("a\r\x03\x13\x1a\x1b[1;5A\x1b[[A\x7f");
  const Key expected[] = {{KeyKind::Character, 'a'}, {KeyKind::Enter},    {KeyKind::CtrlC},
                          {KeyKind::CtrlS},          {KeyKind::Other},    {KeyKind::Cursor},
                          {KeyKind::Function},       {KeyKind::Backspace}};
  for (const Key& key : expected) {
    EXPECT_EQ(terminal->waitKey(5s), std::optional<Key>(key));
  }
  EXPECT_EQ(terminal->pollKey(), std::nullopt);
  EXPECT_FALSE(terminal->breakRequested()) << "Ctrl-C is a key, not a signal, in raw mode";
}

TEST_F(PtyTest, EscapeAloneComesAfterTheShortWait) {
  auto terminal = PosixTerminal::open(program, program, hostClock());
  ASSERT_NE(terminal, nullptr);
  type("\x1b");
  EXPECT_EQ(terminal->waitKey(5s), std::optional<Key>(Key{KeyKind::Escape}));
}

TEST_F(PtyTest, TerminationSignalWakesTheWaitAtOnce) {
  auto terminal = PosixTerminal::open(program, program, hostClock());
  ASSERT_NE(terminal, nullptr);
  // Sent while the wait blocks (or just before it: the wait then ends at once as well).
  std::thread sender([] {
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), SIGTERM);
  });
  std::optional<Key> key = terminal->waitKey(std::nullopt);
  sender.join();
  EXPECT_EQ(key, std::nullopt);
  EXPECT_TRUE(terminal->breakRequested());
  EXPECT_FALSE(terminal->breakRequested()) << "asking clears it";
  type("k");
  EXPECT_EQ(terminal->waitKey(5s), std::optional<Key>(Key{KeyKind::Character, 'k'}));
}

TEST_F(PtyTest, OperationsReachTheScreenAtFlush) {
  auto terminal = PosixTerminal::open(program, program, hostClock());
  ASSERT_NE(terminal, nullptr);
  terminal->hideCursor();
  terminal->write(24, 1, "Sleeping", Attribute{Colour::Cyan, true});
  terminal->scrollUp(Attribute{Colour::Cyan, true});
  EXPECT_EQ(shown(), "") << "held back until flush";
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[?25l\x1b[24;1H\x1b[0;96;40mSleeping\x1b[25;1H\n");
  terminal->restore();
  EXPECT_EQ(shown(), "\x1b[0m\x1b[?25h");
}

// A pass shows a status line per record: at most one frame an interval reaches the terminal,
// with what changed; before a wait for a key and at the stop, the frame goes out at once.
TEST_F(PtyTest, FramesGoOutOnceAnIntervalAndAtOnceBeforeAWaitAndAtTheStop) {
  FakeClock clock;
  auto terminal = PosixTerminal::open(program, program, clock);
  ASSERT_NE(terminal, nullptr);
  const Attribute yellow{Colour::Yellow, false};
  terminal->write(24, 1, "user1", yellow);
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[24;1H\x1b[0;33;40muser1") << "the first frame at once";
  terminal->write(24, 1, "user2", yellow);
  terminal->flush();
  clock.advance(PosixTerminal::kFrameInterval - 1ms);
  terminal->write(24, 1, "user3", yellow);
  terminal->flush();
  EXPECT_EQ(shown(), "") << "within the interval";
  clock.advance(1ms);
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[24;5H3") << "the interval over: what changed, once";
  terminal->write(24, 1, "user4", yellow);
  terminal->flush();
  type("k");
  EXPECT_EQ(terminal->waitKey(5s), std::optional<Key>(Key{KeyKind::Character, 'k'}));
  EXPECT_EQ(shown(), "\x1b[24;5H4") << "before the wait";
  terminal->write(24, 1, "user5", yellow);
  terminal->flush();
  terminal->restore();
  EXPECT_EQ(shown(), "\x1b[24;5H5\x1b[0m\x1b[?25h") << "at the stop";
}

// The screen is 80 x 25 at any size of the terminal, standing at its bottom: each row keeps its
// distance from the terminal's last row. A change of size is taken at the next keyboard check:
// the terminal is cleared and the screen drawn again in its new place, each line cut at a
// narrower terminal's edge.
TEST_F(PtyTest, TheScreenStandsAtTheBottomOfATerminalOfAnySize) {
  setSize(120, 40);
  FakeClock clock;
  auto terminal = PosixTerminal::open(program, program, clock);
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(terminal->size(), (ScreenSize{80, 25}));
  const Attribute yellow{Colour::Yellow, false};
  terminal->write(24, 1, "Working ... jsmith", yellow);
  terminal->write(25, 30, "a line longer than forty columns", yellow);
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[39;1H\x1b[0;33;40mWorking ... jsmith"
                     "\x1b[40;30Ha line longer than forty columns");
  setSize(40, 24);
  ::kill(::getpid(), SIGWINCH);
  EXPECT_EQ(terminal->size(), (ScreenSize{80, 25})) << "the console's screen stays";
  clock.advance(PosixTerminal::kFrameInterval);
  terminal->flush();
  EXPECT_EQ(shown(), "") << "not before a keyboard check";
  EXPECT_EQ(terminal->pollKey(), std::nullopt);
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[0;37;40m\x1b[2J\x1b[23;1H\x1b[0;33;40mWorking ... jsmith"
                     "\x1b[24;30Ha line long");
  terminal->write(24, 13, "mjones", yellow);
  clock.advance(PosixTerminal::kFrameInterval);
  terminal->flush();
  EXPECT_EQ(shown(), "\x1b[23;13Hmjones") << "a status line replaced in place";
}

// Keys handed back at the stop go into the terminal's input once its modes are back: the
// restored echo shows them, and the shell reads them as a line.
TEST_F(PtyTest, HandedBackKeysArriveAfterTheModesAreBack) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // TIOCSTI wants the terminal to be the caller's controlling terminal.
    if (::setsid() < 0 || ::ioctl(program, TIOCSCTTY, 0) != 0) ::_exit(3);
    auto terminal = PosixTerminal::open(program, program, hostClock());
    if (!terminal) ::_exit(3);
    terminal->handBack("ab\r");
    terminal->restore();
    char line[16];
    ::fcntl(program, F_SETFL, O_NONBLOCK);
    ssize_t count = ::read(program, line, sizeof line);
    if (count < 0) ::_exit(2);  // the host does not allow it
    ::_exit(std::string_view(line, static_cast<std::size_t>(count)) == "ab\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this host refuses TIOCSTI";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the keys did not come back as a line";
  std::string screen = shown();
  std::size_t handBack = screen.find(ScreenRenderer::kHandBackSequence);
  ASSERT_NE(handBack, std::string::npos) << screen;
  EXPECT_NE(screen.find("ab", handBack), std::string::npos) << "echoed with the modes back";
}

// Only the output redirected ("dialmate | tee log"): plain lines out, but keys from the
// keyboard one by one, and its modes back at the end.
TEST_F(PtyTest, PlainOutputWithAKeyboardStillTakesKeysRaw) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_NONBLOCK), 0);
  {
    PlainTerminal terminal(program, output[1], hostClock());
    EXPECT_EQ(modesNow().c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_FALSE(terminal.keysWaitInHost()) << "a keyboard keeps the written rule";
    type("y\x03");
    EXPECT_EQ(terminal.waitKey(5s), std::optional<Key>(Key{KeyKind::Character, 'y'}));
    EXPECT_EQ(terminal.waitKey(5s), std::optional<Key>(Key{KeyKind::CtrlC}));
    terminal.write(25, 1, "Done", Attribute{});
  }
  EXPECT_TRUE(sameModes(modesNow(), before));
  char bytes[64];
  ssize_t count = ::read(output[0], bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), "Done\n");
  ::close(output[0]);
  ::close(output[1]);
}

TEST(PosixTerminalTest, NoTerminalNoTakeOver) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_EQ(PosixTerminal::open(pipeEnds[0], pipeEnds[1], hostClock()), nullptr);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace dialmate
