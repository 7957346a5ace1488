#include "control/database_sync.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "users/database_change.h"

namespace dialmate {
namespace {

// The longest reason shown: a few lines of the screen.
constexpr int kReasonCapacity = 200;

}  // namespace

DatabaseUserList* DatabaseSync::passList() {
  if (!active()) return nullptr;
  list_.clear();
  return &list_;
}

void DatabaseSync::afterUsersPass() {
  if (!active()) return;
  if (!change()) {
    database_->rollback();
    std::string_view reason = database_->failure();
    char text[kReasonCapacity + 64];
    int length = std::snprintf(text, sizeof text, "Radius database error -- %.*s\r\n",
                               static_cast<int>(std::min<std::size_t>(reason.size(),
                                                                      kReasonCapacity)),
                               reason.data());
    // Its own line end keeps the message above the status line that takes row 24 next;
    // yellow again after it, as the banner left the lines that set no colour.
    console_.DISPLAY({"\a", Red, std::string_view(text, static_cast<std::size_t>(length)),
                      Yellow});
    return;
  }
  if (skipped_ == 0) return;
  char text[128];
  int length = std::snprintf(text, sizeof text,
                             "%zu user%s not written to the RADIUS database -- other rows hold "
                             "%s.\r\n",
                             skipped_, skipped_ == 1 ? "" : "s",
                             skipped_ == 1 ? "its name" : "their names");
  console_.DISPLAY({"\a", Red, std::string_view(text, static_cast<std::size_t>(length)), Yellow});
}

// One change: false at the first call that fails, with the transaction still to be rolled
// back.
bool DatabaseSync::change() {
  skipped_ = 0;
  if (!database_->begin(connection_.activePart())) return false;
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
