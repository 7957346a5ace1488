// Makes the RADIUS server read the users file again after a pass that changed it: the command
// of record 9 of DIALMATE.CFG (for instance `systemctl reload freeradius`).
//
// The command runs after a users pass whose new file differs from the one that the last
// successful run saw, told by the digest that the file's writer kept (record_file.h); a pass
// whose digest is unknown counts as a change, and so does the first pass of a run. It runs
// through the command runner under a time limit, and nothing of it reaches the screen when it
// succeeds. A run that fails (an exit status other than 0, a signal, the time limit, or no start
// at all) shows a red message with a bell that names how it ended and the last line it printed
// (any password in it hidden, redaction.h), and the change stays pending: the next pass runs it
// again. A run due sooner than kSpacing after the end of the last one waits, pending, for a later
// pass: FreeRADIUS ignores a HUP that comes less than 5 seconds after the one before it, and its
// reload command still succeeds.
#ifndef DIALMATE_CONTROL_SERVER_RELOAD_H_
#define DIALMATE_CONTROL_SERVER_RELOAD_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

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

 private:
  const TextField& command_;
  CommandRunner& runner_;
  Clock& clock_;
  Console& console_;
  // The digest that the last successful run saw (none before the first, or when not known).
  std::optional<std::uint64_t> loaded_;
  std::optional<Clock::TimePoint> lastEnd_;
};

// The message text of a failed run, with its line end, in out; returns the part of out used.
std::string_view reloadFailureText(const CommandOutcome& outcome, char* out, std::size_t room);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_SERVER_RELOAD_H_
