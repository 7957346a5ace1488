// The host's signals as the terminal layer takes them.
//
// Break signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) do not end the process: their handler only
// sets a flag and writes a byte to a pipe, so that a wait for a key wakes at once and the
// console takes the break at its next keyboard check. SIGWINCH sets a flag of its own (the
// size is asked anew). SIGPIPE is ignored, so that a closed output pipe costs the output,
// not the files; SIGXFSZ too, so that a file at the host's size limit fails its write. Every
// other signal whose default action ends the process (the faults SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS, and SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
// SIGPROF, SIGIO, SIGPWR, SIGSTKFLT) runs the fatal hook, which must be async-signal-safe (it
// puts the terminal's modes back), and then takes its default action; the hook also runs at exit(). A stop signal from
// outside (SIGTSTP; the keyboard sends none in raw mode) runs the suspend hook with true
// before the process stops and with false when it continues, so that the shell gets its
// modes while the program is stopped; the continue also counts as a change of size, so that
// the screen is stated anew.
//
// One SignalWatch at a time in a process; the destructor puts the previous handlers back.
//
// The break signals must not end the process before a SignalWatch exists, nor after it is
// gone: the program blocks them before anything else of it runs (blockBreakSignals, from the
// executable's first initializer), so that one that comes meanwhile waits; a SignalWatch takes
// them over and unblocks them (a waiting one is taken at once, and leads to the orderly stop),
// and its destructor blocks them again before it puts the previous handlers back, and then
// leaves the signal mask as it found it.
#ifndef DIALMATE_PLATFORM_HOST_SIGNALS_H_
#define DIALMATE_PLATFORM_HOST_SIGNALS_H_

namespace dialmate {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for the calling thread. Async-signal-safe, and
// needs nothing set up: it may run before any constructor of the program or its libraries.
void blockBreakSignals();

class SignalWatch {
 public:
  using FatalHook = void (*)();
  using SuspendHook = void (*)(bool suspending);

  explicit SignalWatch(FatalHook fatalHook = nullptr, SuspendHook suspendHook = nullptr);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Readable after any watched signal; drainWake() empties it.
  int wakeFd() const;
  void drainWake();

  // Whether a break signal arrived and was not taken yet.
  bool breakPending() const;
  // Reports and clears it.
  bool takeBreak();
  // Whether a break signal arrived at all; taking it does not clear this.
  bool stopWasAsked() const;
  // Whether the host's size changed since the last call; clears it.
  bool takeResize();
  // Whether it changed and was not taken yet; asking does not clear it.
  bool resizePending() const;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_SIGNALS_H_
