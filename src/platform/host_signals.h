// The host's signals as the terminal layer takes them: each one a flag that the loop reads after
// its wait, none ending the process unasked.
#ifndef DIALMATE_PLATFORM_HOST_SIGNALS_H_
#define DIALMATE_PLATFORM_HOST_SIGNALS_H_

namespace dialmate {

// Blocks the break signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for the calling thread, so that
// one that comes while no SignalWatch takes them waits; the program calls it before anything
// else of it runs (the executable's first initializer). Async-signal-safe, and needs nothing
// set up: it may run before any constructor of the program or its libraries.
void blockBreakSignals();

// One at a time in a process. While it lives: a break signal sets a flag and wakes wakeFd()
// instead of ending the process, SIGWINCH sets a flag of its own, SIGPIPE and SIGXFSZ are
// ignored (a closed output pipe or a file at the size limit fails its write), and with the
// hooks given, SIGTSTP and the signals whose default action ends the process (kFatalSignals in
// host_signals.cc) run them.
class SignalWatch {
 public:
  // Runs on a fatal signal before its default action, and at exit(); must be async-signal-safe
  // (it puts the terminal's modes back).
  using FatalHook = void (*)();
  // Runs with true before a SIGTSTP from outside stops the process (the keyboard sends none in
  // raw mode), with false when it continues, so that the shell has its modes meanwhile; the
  // continue also counts as a change of size.
  using SuspendHook = void (*)(bool suspending);

  // Takes the break signals over and unblocks them: one that waited is taken at once.
  explicit SignalWatch(FatalHook fatalHook = nullptr, SuspendHook suspendHook = nullptr);
  // Blocks the break signals again, then puts the previous handlers back and leaves the signal
  // mask as it found it.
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
