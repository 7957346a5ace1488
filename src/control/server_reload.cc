#include "control/server_reload.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/redaction.h"

namespace dialmate {

void ServerReload::afterUsersPass(std::optional<std::uint64_t> digest) {
  if (command_.isNull()) return;
  bool changed = !digest || !loaded_ || *digest != *loaded_;
  if (!changed) return;
  if (lastEnd_ && clock_.now() - *lastEnd_ < kSpacing) return;
  CommandOutcome outcome = runner_.run(command_.activePart(), kTimeLimit);
  lastEnd_ = clock_.now();
  if (outcome.succeeded()) {
    loaded_ = digest;
    return;
  }
  char text[CommandOutcome::kLastLineCapacity + 120];
  // Its own line end keeps the message above the status line that takes row 24 next; yellow
  // again after it, as the banner left the lines that set no colour.
  console_.DISPLAY(
      {"\a", Red, LogAs(Severity::Warning), reloadFailureText(outcome, text, sizeof text), Yellow});
}

std::string_view reloadFailureText(const CommandOutcome& outcome, char* out, std::size_t room) {
  // The command may print a password (a connection string, PGPASSWORD); its line was cut at
  // the runner's capacity, and is cut there again should the hiding make it longer.
  std::string line = redactedText(outcome.lastLine(), TextExtent::MayBeCut);
  line.resize(std::min(line.size(), CommandOutcome::kLastLineCapacity));
  char ending[64];
  switch (outcome.ending) {
    case CommandOutcome::Ending::Exited:
      std::snprintf(ending, sizeof ending, "exit status %d", outcome.code);
      break;
    case CommandOutcome::Ending::Killed:
      std::snprintf(ending, sizeof ending, "ended by signal %d", outcome.code);
      break;
    case CommandOutcome::Ending::TimedOut:
      std::snprintf(ending, sizeof ending, "still running after %d seconds, killed",
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::seconds>(ServerReload::kTimeLimit)
                            .count()));
      break;
    case CommandOutcome::Ending::NotStarted:
      std::snprintf(ending, sizeof ending, "not started, host error %d", outcome.code);
      break;
  }
  const char* tail = outcome.ending == CommandOutcome::Ending::NotStarted ? "."
                     : line.empty()                                        ? ", nothing printed."
                                                                           : ": ";
  int length = std::snprintf(out, room, "Radius reload error -- %s%s%.*s\r\n", ending, tail,
                             static_cast<int>(line.size()), line.data());
  if (length < 0) return {};
  return {out, static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length)
                                                         : room - 1};
}

}  // namespace dialmate
