#include "platform/host_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace dialmate {
namespace {

constexpr std::array<int, 4> kBreakSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Every other signal whose default action ends the process: the program's own faults, and
// those that only come from outside (a timer, a limit, another program).
constexpr int kFatalSignals[] = {
    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSYS,
    SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

volatile sig_atomic_t breakArrived = 0;
volatile sig_atomic_t stopAsked = 0;  // stays set once a break signal came
volatile sig_atomic_t sizeChanged = 0;
int wakePipe[2] = {-1, -1};
SignalWatch::FatalHook volatile fatalHook = nullptr;
SignalWatch::SuspendHook volatile suspendHook = nullptr;

struct sigaction previousBreak[kBreakSignals.size()];
sigset_t previousMask;
struct sigaction previousFatal[kFatalCount];
struct sigaction previousResize;
struct sigaction previousPipe;
struct sigaction previousFileSize;
struct sigaction previousStop;

void wake() {
  int saved = errno;
  if (wakePipe[1] >= 0) {
    char byte = 0;
    // A full pipe already wakes the waiter; nothing more to do.
    [[maybe_unused]] ssize_t ignored = ::write(wakePipe[1], &byte, 1);
  }
  errno = saved;
}

void onBreak(int) {
  breakArrived = 1;
  stopAsked = 1;
  wake();
}

void onResize(int) {
  sizeChanged = 1;
  wake();
}

void onFatal(int number) {
  if (SignalWatch::FatalHook hook = fatalHook) hook();
  // The handler was reset on entry (SA_RESETHAND) and does not block its own signal
  // (SA_NODEFER): raising it again takes the default action at once.
  ::raise(number);
}

void onStop(int number) {
  int saved = errno;
  SignalWatch::SuspendHook hook = suspendHook;
  if (hook) hook(true);
  // Stop as the default action would, then take the handler back once continued.
  struct sigaction stopAction{};
  stopAction.sa_handler = SIG_DFL;
  sigemptyset(&stopAction.sa_mask);
  struct sigaction ours{};
  ::sigaction(number, &stopAction, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(number);
  ::sigaction(number, &ours, nullptr);
  if (hook) hook(false);
  sizeChanged = 1;
  wake();
  errno = saved;
}

void atExit() {
  if (SignalWatch::FatalHook hook = fatalHook) hook();
}

sigset_t breakSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kBreakSignals) sigaddset(&set, number);
  return set;
}

void install(int number, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(number, &action, previous);
}

}  // namespace

void blockBreakSignals() {
  sigset_t set = breakSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(FatalHook hook, SuspendHook suspend) {
  breakArrived = 0;
  stopAsked = 0;
  sizeChanged = 0;
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  // No SA_RESTART: a signal also ends a blocking call at once (poll ends with EINTR anyway).
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) {
    install(kBreakSignals[i], onBreak, 0, &previousBreak[i]);
  }
  // Taken from here on: a break that came while they were blocked is taken now.
  sigset_t breaks = breakSet();
  ::sigprocmask(SIG_UNBLOCK, &breaks, &previousMask);
  install(SIGWINCH, onResize, SA_RESTART, &previousResize);
  install(SIGPIPE, SIG_IGN, 0, &previousPipe);
  // A file that reaches the host's size limit then fails its write (EFBIG), which takes the
  // file's error route as a full disk does, instead of ending the process.
  install(SIGXFSZ, SIG_IGN, 0, &previousFileSize);
  suspendHook = suspend;
  if (suspend != nullptr) install(SIGTSTP, onStop, SA_RESTART, &previousStop);
  fatalHook = hook;
  if (hook != nullptr) {
    for (std::size_t i = 0; i < kFatalCount; ++i) {
      // sa_flags is an int, the flags unsigned: SA_RESETHAND is its sign bit.
      install(kFatalSignals[i], onFatal, static_cast<int>(SA_RESETHAND | SA_NODEFER),
              &previousFatal[i]);
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) atExitRegistered = std::atexit(atExit) == 0;
  }
}

SignalWatch::~SignalWatch() {
  if (fatalHook != nullptr) {
    for (std::size_t i = 0; i < kFatalCount; ++i) {
      ::sigaction(kFatalSignals[i], &previousFatal[i], nullptr);
    }
  }
  fatalHook = nullptr;
  if (suspendHook != nullptr) ::sigaction(SIGTSTP, &previousStop, nullptr);
  suspendHook = nullptr;
  ::sigaction(SIGXFSZ, &previousFileSize, nullptr);
  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  ::sigaction(SIGWINCH, &previousResize, nullptr);
  // Blocked before the previous handlers (the default: the end of the process) come back, so
  // that a break during the program's last steps waits; the mask is then as it was found.
  blockBreakSignals();
  for (std::size_t i = 0; i < kBreakSignals.size(); ++i) {
    ::sigaction(kBreakSignals[i], &previousBreak[i], nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  int readEnd = wakePipe[0];
  int writeEnd = wakePipe[1];
  wakePipe[0] = wakePipe[1] = -1;
  if (readEnd >= 0) ::close(readEnd);
  if (writeEnd >= 0) ::close(writeEnd);
}

int SignalWatch::wakeFd() const { return wakePipe[0]; }

void SignalWatch::drainWake() {
  char bytes[64];
  while (wakePipe[0] >= 0 && ::read(wakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

bool SignalWatch::breakPending() const { return breakArrived != 0; }

bool SignalWatch::stopWasAsked() const { return stopAsked != 0; }

bool SignalWatch::takeBreak() {
  if (breakArrived == 0) return false;
  breakArrived = 0;
  return true;
}

bool SignalWatch::resizePending() const { return sizeChanged != 0; }

bool SignalWatch::takeResize() {
  if (sizeChanged == 0) return false;
  sizeChanged = 0;
  return true;
}

}  // namespace dialmate
