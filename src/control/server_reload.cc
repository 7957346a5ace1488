#include "control/server_reload.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/redaction.h"

namespace dialmate {

void ServerReload::afterUsersPass(std::optional<std::uint64_t> digest) {
  if (command_.isNull()) return;
  if (digest && loaded_ && *digest == *loaded_) {
    pending_.reset();
    due_.reset();
    lastRunFailed_ = false;
    return;
  }
  const Clock::TimePoint now = clock_.now();
  // The same file as the change that waits keeps its time: the server has it once it read the
  // file after that.
  if (!pending_ || !digest || pending_->digest != digest) pending_ = Change{digest, now};
  if (lastEnd_ && now - *lastEnd_ < kSpacing) {
    // One run then does, as it comes kSpacing after the change, and after the last run.
    due_ = std::max(pending_->written, *lastEnd_) + kSpacing;
    return;
  }
  run();
}

StepOutcome ServerReload::outcome() const {
  if (command_.isNull()) return StepOutcome::NotRun;
  if (lastRunFailed_) return StepOutcome::Failed;
  return pending_ ? StepOutcome::NotRun : StepOutcome::Done;
}

void ServerReload::runIfDue() {
  if (due_ && clock_.now() >= *due_) run();
}

void ServerReload::run() {
  const Clock::TimePoint start = clock_.now();
  due_.reset();
  CommandOutcome outcome = runner_.run(command_.activePart(), kTimeLimit, console_);
  lastEnd_ = clock_.now();
  if (outcome.ending == CommandOutcome::Ending::Stopped) {
    // Killed as the program stops: what the server took of it is not known, nor shown.
    loaded_.reset();
    console_.stopIfAsked();
    return;
  }
  lastRunFailed_ = !outcome.succeeded();
  if (outcome.succeeded()) {
    if (start - pending_->written >= kSpacing) {
      loaded_ = pending_->digest;
      pending_.reset();
    } else {
      // The server may have dropped it; which list it holds is not known until the next run.
      loaded_.reset();
      due_ = *lastEnd_ + kSpacing;
    }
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
    case CommandOutcome::Ending::Stopped:
      std::snprintf(ending, sizeof ending, "killed as the program stops");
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
