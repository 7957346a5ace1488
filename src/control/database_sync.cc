#include "control/database_sync.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/redaction.h"
#include "users/database_change.h"

namespace dialmate {
namespace {

// The longest reason shown: a few lines of the screen.
constexpr std::size_t kReasonCapacity = 200;

}  // namespace

DatabaseUserList* DatabaseSync::passList() {
  if (!active()) return nullptr;
  list_.clear();
  return &list_;
}

StepOutcome DatabaseSync::afterUsersPass() {
  if (!active()) return StepOutcome::NotRun;
  if (!change()) {
    database_->rollback();
    // A stop during a wait for the server: the program stops, and nothing failed.
    console_.stopIfAsked();
    std::string text = "Radius database error -- ";
    // libpq may quote record 10's password: it is hidden before the reason is cut.
    text.append(redactedText(database_->failure()), 0, kReasonCapacity);
    // Its own line end keeps the message above the status line that takes row 24 next;
    // yellow again after it, as the banner left the lines that set no colour.
    console_.DISPLAY({"\a", Red, LogAs(Severity::Warning), screenLines(text) + "\r\n", Yellow});
    return StepOutcome::Failed;
  }
  if (skipped_ == 0) return StepOutcome::Done;
  char text[128];
  int length = std::snprintf(text, sizeof text,
                             "%zu user%s not written to the RADIUS database -- other rows hold "
                             "%s.\r\n",
                             skipped_, skipped_ == 1 ? "" : "s",
                             skipped_ == 1 ? "its name" : "their names");
  console_.DISPLAY({"\a", Red, LogAs(Severity::Warning),
                    std::string_view(text, static_cast<std::size_t>(length)), Yellow});
  return StepOutcome::Done;
}

// One change: false at the first call that fails, with the transaction still to be rolled
// back.
bool DatabaseSync::change() {
  skipped_ = 0;
  if (!database_->begin(connection_.activePart(), console_)) return false;
  std::optional<std::uint64_t> written;
  if (!database_->listDigest(written)) return false;
  // The same list as last time: only the skipped users are looked at again.
  const bool unchanged = written && *written == list_.digest();
  std::vector<RecordedUser> recorded;
  if (!database_->recordedUsers(unchanged, recorded)) return false;
  if (unchanged && recorded.empty()) {
    database_->rollback();
    return true;
  }
  DatabaseChange change = planDatabaseChange(list_, recorded, unchanged);
  std::vector<std::string> skipped;
  if (!database_->remove(change.remove) ||
      !database_->write(SelectedUsers(list_, change.write), skipped)) {
    return false;
  }
  if (!unchanged && !database_->setListDigest(list_.digest())) return false;
  if (!database_->commit()) return false;
  skipped_ = skipped.size();
  return true;
}

}  // namespace dialmate
