#include "control/database_sync.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "control/redaction.h"
#include "users/database_change.h"

namespace dialmate {
namespace {

// The longest reason shown: a few lines of the screen.
constexpr std::size_t kReasonCapacity = 400;
// The most names a line lists; the rest are counted.
constexpr std::size_t kNamesShown = 5;

// "a, b, c and 4 more".
std::string namesOf(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kNamesShown) {
    text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return text;
}

std::string usersCounted(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " user" : " users");
}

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
  showChange();
  return StepOutcome::Done;
}

void DatabaseSync::showChange() {
  std::vector<std::string> lines;
  if (!rewritten_.empty()) {
    const std::vector<std::string_view> names(rewritten_.begin(), rewritten_.end());
    lines.push_back(usersCounted(names.size()) + " written again to the RADIUS database -- " +
                    (names.size() == 1 ? "its rows were" : "their rows were") +
                    " changed by hand: " + namesOf(names) + ".");
  }
  // One line for each holder: rows that no site wrote first, then each other site.
  std::map<std::string_view, std::vector<std::string_view>> byHolder;
  for (const SkippedUser& user : skipped_) byHolder[user.holder].push_back(user.name);
  for (const auto& [holder, names] : byHolder) {
    const bool one = names.size() == 1;
    lines.push_back(usersCounted(names.size()) + " not written to the RADIUS database -- " +
                    (holder.empty() ? std::string("other rows hold ")
                                    : "site " + std::string(holder) + " holds ") +
                    (one ? "its name: " : "their names: ") + namesOf(names) + ".");
  }
  for (const std::string& line : lines) {
    console_.DISPLAY({"\a", Red, LogAs(Severity::Warning), screenLines(line) + "\r\n", Yellow});
  }
}

// The users that the site holds in the buckets where the database and the list differ, or
// every one when most buckets do: what a change is decided on.
bool DatabaseSync::readDiffering(DatabaseChange& change) {
  const auto recorded = [&change](std::string_view name, std::uint64_t digest) {
    change.recorded(name, digest);
  };
  std::vector<std::uint64_t> held;
  if (!database_->bucketDigests(held)) return false;
  const std::vector<std::uint64_t> listed = list_.bucketDigests();
  std::vector<std::uint32_t> differing;
  for (std::uint32_t bucket = 0; bucket < kDigestBuckets; ++bucket) {
    if (held[bucket] != listed[bucket]) differing.push_back(bucket);
  }
  if (differing.size() > kDigestBuckets / 2) return database_->recordedUsers(recorded);
  change.onlyBuckets(differing);
  return differing.empty() || database_->recordedUsers(differing, recorded);
}

// One change: false at the first call that fails, with the transaction still to be rolled
// back.
bool DatabaseSync::change() {
  rewritten_.clear();
  skipped_.clear();
  if (!database_->begin(connection_.activePart(), site_, console_)) return false;
  SiteState state;
  if (!database_->siteState(state)) return false;
  // The same list as last time: only the skipped users and those changed by hand are looked
  // at again.
  const bool unchanged = state.listDigest && *state.listDigest == list_.digest();
  if (unchanged && state.skipped.empty() && state.edited.empty()) {
    if (state.tidied) return database_->commit();
    database_->rollback();
    return true;
  }
  DatabaseChange change(list_, !unchanged);
  if (!unchanged && !readDiffering(change)) return false;
  for (const SkippedUser& user : state.skipped) change.skipped(user.name);
  std::vector<std::string> rewritten;
  std::sort(state.edited.begin(), state.edited.end());
  for (const std::string& name : state.edited) {
    if (change.edited(name)) rewritten.push_back(name);
  }
  const std::vector<std::string_view> removals(change.removals().begin(),
                                               change.removals().end());
  const std::vector<std::size_t> writes = change.writes();
  std::vector<SkippedUser> skipped;
  if (!database_->remove(removals) || !database_->write(SelectedUsers(list_, writes), skipped)) {
    return false;
  }
  if (!unchanged && !database_->setListDigest(list_.digest())) return false;
  if (!database_->commit()) return false;
  rewritten_ = std::move(rewritten);
  skipped_ = std::move(skipped);
  return true;
}

}  // namespace dialmate
