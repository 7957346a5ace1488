// Makes the RADIUS server read the users file again after a pass that changed it: the command
// of record 9 of DIALMATE.CFG (for instance `systemctl reload freeradius`).
//
// A change is pending after a users pass whose new file differs from the one that the server
// surely has, told by the digest that the file's writer kept (record_file.h); a pass whose
// digest is unknown counts as a change, and so does the first pass of a run. It runs through the
// command runner under a time limit, and nothing of it reaches the screen when it succeeds. A run
// that fails (an exit status other than 0, a signal, the time limit, or no start at all) shows a
// red message with a bell that names how it ended and the last line it printed (any password in
// it hidden, redaction.h), and the change stays pending: the next pass runs it again.
//
// Neither of FreeRADIUS's reloads answers for itself: a HUP that comes less than 5 seconds after
// the one before it is dropped with a line of its log only, and the control socket's reload of
// one module within 2 seconds of its last one without a word, and the command succeeds either
// way. So a run counts only for a change older than kSpacing when it begins: whatever the server
// did with it then, a reload that it took in the last 5 seconds came after the change. A run
// that began sooner is followed by one more, due kSpacing after its end. A run due sooner than
// kSpacing after the end of the last one waits too, until kSpacing after the pass, so that one
// run does for it. Runs that fall due between passes are the caller's to make (due, runIfDue):
// at the prompt, or before the program ends.
#ifndef DIALMATE_CONTROL_SERVER_RELOAD_H_
#define DIALMATE_CONTROL_SERVER_RELOAD_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "control/cycle_report.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "text/console.h"
#include "text/text_field.h"

namespace dialmate {

class ServerReload {
 public:
  static constexpr Clock::Duration kTimeLimit = std::chrono::seconds(60);
  static constexpr Clock::Duration kSpacing = std::chrono::seconds(6);

  // The command field (null or blank: no command, nothing ever runs), the runner, the clock and
  // the console must outlive this. The field is read at each pass, so it may be loaded later.
  ServerReload(const TextField& command, CommandRunner& runner, Clock& clock, Console& console)
      : command_(command), runner_(runner), clock_(clock), console_(console) {}

  // After a users pass that replaced the users file: the digest of its new contents, or none
  // when it is not known. Runs the command when that is due; raises nothing.
  void afterUsersPass(std::optional<std::uint64_t> digest);
  // When a run falls due with no pass: a change that a run has not surely made seen, and no
  // failed run since. None when no run is waiting for its time.
  std::optional<Clock::TimePoint> due() const { return due_; }
  // Runs the command when a run is due by now; raises nothing.
  void runIfDue();
  // Where the reload stands, for the cycle's outcomes (cycle_report.h). Done: the server surely
  // has the last list; Failed: the last run failed, and its change is pending; NotRun: no
  // command, or a run still to come for the change.
  StepOutcome outcome() const;

 private:
  // A change that the server may not have seen: the digest of the file, and when the pass
  // that first wrote it ended.
  struct Change {
    std::optional<std::uint64_t> digest;
    Clock::TimePoint written;
  };

  void run();

  const TextField& command_;
  CommandRunner& runner_;
  Clock& clock_;
  Console& console_;
  // The digest of the file that the server surely has (none before the first run, when not
  // known, or while a run that succeeded may or may not have been taken).
  std::optional<std::uint64_t> loaded_;
  std::optional<Change> pending_;
  std::optional<Clock::TimePoint> due_;
  std::optional<Clock::TimePoint> lastEnd_;
  bool lastRunFailed_ = false;
};

// The message text of a failed run, with its line end, in out; returns the part of out used.
std::string_view reloadFailureText(const CommandOutcome& outcome, char* out, std::size_t room);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_SERVER_RELOAD_H_
