/*
 * Keeps RADIUS check and reply rows in memory under transactions, so that tests can follow a
 * site's changes without a server. begin copies the committed state, the site's calls work on that
 * copy, and commit moves it back while rollback drops it. Except for rollback, these calls first
 * go through one gate that logs them and applies an arranged wait or failure. A removed user's
 * reply rows stay until the site's next begin, so a login that read its check rows earlier still
 * finds its reply. Hand edits go straight to the committed state.
 */
#include "platform/testing/memory_radius_database.h"

#include <algorithm>

namespace dialmate {

// The name is logged before anything can fail, so takeCalls shows failed calls too. A hang is
// looked at before a failure: with both arranged for one name, the first such call hangs and the
// second fails with the reason.
bool MemoryRadiusDatabase::call(std::string_view name) {
  calls_.emplace_back(name);
  if (hanging_ == name) {
    // A server that does not answer: the wait runs to its end, or to a stop.
    hanging_.clear();
    // The waiter is the one given to the last begin or examine, so it must live as long as the
    // calls that follow.
    failure_ = waiter_->waitFor(-1, 0, hangFor_) == Waiter::Outcome::Stopped
                   ? "stopped"
                   : "no answer from the server";
    return false;
  }
  if (failing_ == name) {
    failing_.clear();
    failure_ = failingReason_;
    return false;
  }
  // begin passes without a transaction because it makes the working copy only after this check;
  // examine needs none at all.
  if (name != "begin" && name != "examine" && !working_) {
    failure_ = "no transaction";
    return false;
  }
  return true;
}

bool MemoryRadiusDatabase::holds(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The waiter is stored before the gate, which uses it if a hang is arranged. No transaction is
// opened, and the site of the last begin stays.
bool MemoryRadiusDatabase::examine(std::string_view connection, Waiter& waiter) {
  connection_ = connection;
  waiter_ = &waiter;
  return call("examine");
}

bool MemoryRadiusDatabase::begin(std::string_view connection, std::string_view site,
                                 Waiter& waiter) {
  connection_ = connection;
  site_ = site;
  waiter_ = &waiter;
  if (!call("begin")) return false;
  // The whole state is copied, so the tidying below is undone as well if the change is rolled
  // back.
  working_ = committed_;
  // The reply rows that the site's last change set aside go, and the users it removed.
  State& state = *working_;
  tidied_ = false;
  for (auto it = state.records.begin(); it != state.records.end();) {
    Record& record = it->second;
    if (record.site != site_ || !record.oldGeneration) {
      ++it;
      continue;
    }
    tidied_ = true;
    // Rows go by id and name together, so a row of the same name that the site did not write
    // stays. This must come before oldReplyIds is cleared.
    std::erase_if(state.reply, [&](const Row& row) {
      return row.userName == it->first && holds(record.oldReplyIds, row.id);
    });
    record.oldGeneration.reset();
    record.oldReplyIds.clear();
    // Without a digest the user was removed and not written again, so the record goes and the name
    // is free for other sites. With one, the user was rewritten in the same change and only its
    // old generation is dropped.
    it = record.digest ? std::next(it) : state.records.erase(it);
  }
  return true;
}

bool MemoryRadiusDatabase::siteState(SiteState& state) {
  if (!call("siteState")) return false;
  State& working = *working_;
  state = SiteState{};
  if (auto found = working.listDigests.find(site_); found != working.listDigests.end()) {
    state.listDigest = found->second;
  }
  if (auto found = working.skipped.find(site_); found != working.skipped.end()) {
    state.skipped = found->second;
  }
  // Reading the edited names also takes them out of the working copy: after a commit they are not
  // reported again, after a rollback they are.
  for (auto it = working.edited.begin(); it != working.edited.end();) {
    if (it->first != site_) {
      ++it;
      continue;
    }
    state.edited.push_back(it->second);
    it = working.edited.erase(it);
  }
  state.tidied = tidied_;
  return true;
}

bool MemoryRadiusDatabase::recordedUsers(const RecordedUserVisitor& visitor) {
  if (!call("recordedUsers")) return false;
  for (const auto& [name, record] : working_->records) {
    if (record.site == site_ && record.digest) visitor(name, *record.digest);
  }
  return true;
}

// The buckets must be in ascending order, since they are searched by halves; in an unsorted list
// some users could be passed over.
bool MemoryRadiusDatabase::recordedUsers(const std::vector<std::uint32_t>& buckets,
                                         const RecordedUserVisitor& visitor) {
  if (!call("recordedUsers")) return false;
  for (const auto& [name, record] : working_->records) {
    if (record.site == site_ && record.digest &&
        std::binary_search(buckets.begin(), buckets.end(), digestBucket(*record.digest))) {
      visitor(name, *record.digest);
    }
  }
  return true;
}

bool MemoryRadiusDatabase::bucketDigests(std::vector<std::uint64_t>& digests) {
  if (!call("bucketDigests")) return false;
  digests.assign(kDigestBuckets, 0);
  for (const auto& [name, record] : working_->records) {
    if (record.site == site_ && record.digest) {
      // XOR makes a bucket's digest independent of the order of its users: digests 5 and 3 in one
      // bucket give 6 either way. A bucket without users stays 0.
      digests[digestBucket(*record.digest)] ^= *record.digest;
    }
  }
  return true;
}

// Names that are not recorded, belong to another site or are already removed are passed over, and
// the call still succeeds. Check rows go at once; reply rows stay in the table, tied to the old
// generation, until the site's next begin.
bool MemoryRadiusDatabase::remove(const std::vector<std::string_view>& names) {
  if (!call("remove")) return false;
  State& state = *working_;
  for (std::string_view name : names) {
    auto found = state.records.find(name);
    if (found == state.records.end() || found->second.site != site_ || !found->second.digest) {
      continue;
    }
    Record& record = found->second;
    // Only the rows it wrote, and only while they still bear the name.
    std::erase_if(state.check, [&](const Row& row) {
      return row.userName == name && holds(record.checkIds, row.id);
    });
    // The record itself stays without a digest, which marks the user as removed but still keeps
    // the name for this site. A second remove in the same change therefore skips it and cannot
    // overwrite the old generation.
    record.digest.reset();
    record.checkIds.clear();
    record.oldGeneration = record.generation;
    record.oldReplyIds = std::move(record.replyIds);
    // A vector that was moved from has no promised content, so it is emptied explicitly.
    record.replyIds.clear();
  }
  return true;
}

// Users whose name is taken are skipped and listed; the others get their rows and a record. The
// site's skipped list is replaced by each write, while the caller's list is added to.
bool MemoryRadiusDatabase::write(const RadiusUserSource& users, std::vector<SkippedUser>& skipped) {
  if (!call("write")) return false;
  State& state = *working_;
  std::vector<SkippedUser>& siteSkipped = state.skipped[site_];
  siteSkipped.clear();
  // A generation of its own once a user is written.
  std::string generation;
  RadiusUser user;
  for (std::size_t i = 0; i < users.count(); ++i) {
    users.get(i, user);
    auto found = state.records.find(user.name);
    std::optional<std::string> holder;
    if (found != state.records.end()) {
      if (found->second.site != site_) {
        // A digest here means the user was not removed first, or comes twice in the source. The
        // rows written so far remain in the working copy until a rollback drops it. A record
        // without a digest is reused, and its old reply rows stay listed.
        holder = found->second.site;
      } else if (found->second.digest) {
        failure_ = "a user to be written is recorded already";
        return false;
      }
    } else {
      const auto named = [&](const Row& row) { return row.userName == user.name; };
      if (std::any_of(state.check.begin(), state.check.end(), named) ||
          std::any_of(state.reply.begin(), state.reply.end(), named)) {
        // Rows without a record were written by no site, so the holder is left without a name.
        holder = "";
      }
    }
    if (holder) {
      siteSkipped.push_back({std::string(user.name), *holder});
      continue;
    }
    // All users of one write share a generation, and a write that skips everyone uses up no
    // number.
    if (generation.empty()) generation = std::to_string(state.nextGeneration++);
    Record& record = state.records[std::string(user.name)];
    record.site = site_;
    record.digest = user.digest;
    record.generation = generation;
    record.checkIds.clear();
    record.replyIds.clear();
    // One more row than the user has items. With 2 check and 3 reply items, items 0 and 1 are
    // check rows, item 2 is the generation row, and items 3 to 5 take user.items 2 to 4 as reply
    // rows.
    for (std::size_t item = 0; item <= user.checkItems + user.replyItems; ++item) {
      // The generation's check row after the user's own.
      const bool generationRow = item == user.checkItems;
      const bool check = item <= user.checkItems;
      // With no check items, item 0 makes this wrap around, but that item is the generation row
      // and the index is not used.
      const std::size_t at = item < user.checkItems ? item : item - 1;
      const RadiusItem it = generationRow ? RadiusItem{kGenerationAttribute, ":=", generation}
                                          : user.items[at];
      // Both tables draw from one counter, so an id is unique across them.
      const int id = state.nextId++;
      state.table(check ? Table::Check : Table::Reply)
          .push_back({id, std::string(user.name), std::string(it.attribute), std::string(it.op),
                      std::string(it.value)});
      (check ? record.checkIds : record.replyIds).push_back(id);
    }
  }
  std::sort(siteSkipped.begin(), siteSkipped.end(),
            [](const SkippedUser& a, const SkippedUser& b) { return a.name < b.name; });
  skipped.insert(skipped.end(), siteSkipped.begin(), siteSkipped.end());
  return true;
}

bool MemoryRadiusDatabase::setListDigest(std::uint64_t digest) {
  if (!call("setListDigest")) return false;
  working_->listDigests[site_] = digest;
  return true;
}

// A failed commit also drops the working copy, so the committed state stays as it was and a new
// begin is needed either way.
bool MemoryRadiusDatabase::commit() {
  if (!call("commit")) {
    working_.reset();
    return false;
  }
  committed_ = std::move(*working_);
  working_.reset();
  return true;
}

// Does not go through the gate: it cannot be made to fail or hang, and it may be called with no
// transaction open.
void MemoryRadiusDatabase::rollback() {
  calls_.emplace_back("rollback");
  working_.reset();
}

// Goes into the committed state only. A transaction already open holds an earlier copy, and its
// commit replaces this row along with the rest.
void MemoryRadiusDatabase::addRow(Table table, std::string_view userName,
                                  std::string_view attribute, std::string_view op,
                                  std::string_view value) {
  committed_.table(table).push_back({committed_.nextId++, std::string(userName),
                                     std::string(attribute), std::string(op), std::string(value)});
}

// Only rows of the record's current generation count; rows set aside by a removal are ignored. The
// set keeps a user once, however many of its rows are changed.
void MemoryRadiusDatabase::noteEdit(Table table, const Row& row) {
  auto found = committed_.records.find(row.userName);
  if (found == committed_.records.end() || !found->second.digest) return;
  const Record& record = found->second;
  if (holds(table == Table::Check ? record.checkIds : record.replyIds, row.id)) {
    committed_.edited.emplace(record.site, row.userName);
  }
}

void MemoryRadiusDatabase::removeRows(Table table, std::string_view userName) {
  std::erase_if(committed_.table(table), [&](const Row& row) {
    if (row.userName != userName) return false;
    // Noted while the row is still whole. This is sound inside the filter because noteEdit changes
    // only the edited set, not the table being filtered.
    noteEdit(table, row);
    return true;
  });
}

void MemoryRadiusDatabase::changeRows(Table table, std::string_view userName,
                                      std::string_view attribute, std::string_view value) {
  for (Row& row : committed_.table(table)) {
    if (row.userName != userName || row.attribute != attribute) continue;
    noteEdit(table, row);
    row.value = value;
  }
}

std::map<std::string, bool> MemoryRadiusDatabase::recorded(std::string_view site) const {
  std::map<std::string, bool> names;
  for (const auto& [name, record] : committed_.records) {
    if (record.site == site && record.digest) names[name] = true;
  }
  if (auto found = committed_.skipped.find(site); found != committed_.skipped.end()) {
    for (const SkippedUser& user : found->second) names[user.name] = false;
  }
  return names;
}

// A removed user still counts as held until its site's next begin is committed.
std::string MemoryRadiusDatabase::holder(std::string_view userName) const {
  auto found = committed_.records.find(userName);
  return found == committed_.records.end() ? std::string() : found->second.site;
}

MemoryRadiusDatabase::Snapshot MemoryRadiusDatabase::snapshot() const {
  return Snapshot(committed_);
}

// With a snapshot from before a rewrite, the check rows carry, say, generation "1" while the
// record is now at "2". The reply rows of "2" are then left out and the set-aside rows of "1" are
// given, so both halves belong together.
MemoryRadiusDatabase::Login MemoryRadiusDatabase::login(std::string_view userName,
                                                        const Snapshot* checkedAt) const {
  const State& checkState = checkedAt != nullptr ? checkedAt->state_ : committed_;
  Login login;
  std::string generation;
  for (const Row& row : checkState.check) {
    if (row.userName != userName) continue;
    login.check.push_back(row);
    if (row.attribute == kGenerationAttribute) generation = row.value;
  }
  login.reply = replyOf(userName, generation);
  return login;
}

std::vector<MemoryRadiusDatabase::Row> MemoryRadiusDatabase::replyOf(
    std::string_view userName, std::string_view generation) const {
  // Every row of the name but a site's rows of another generation.
  std::vector<Row> rows;
  const auto found = committed_.records.find(userName);
  for (const Row& row : committed_.reply) {
    if (row.userName != userName) continue;
    if (found != committed_.records.end()) {
      const Record& record = found->second;
      // Rows whose id is in neither list were not written by the site and pass whatever the
      // generation.
      if ((holds(record.replyIds, row.id) && record.generation != generation) ||
          (holds(record.oldReplyIds, row.id) && record.oldGeneration != generation)) {
        continue;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Only one hang can be waiting; another call replaces it. It is used up by the first call of that
// name.
void MemoryRadiusDatabase::hangNext(std::string_view call, Clock::Duration length) {
  hanging_ = call;
  hangFor_ = length;
}

void MemoryRadiusDatabase::failNext(std::string_view call, std::string_view reason) {
  failing_ = call;
  failingReason_ = reason;
}

std::vector<std::string> MemoryRadiusDatabase::takeCalls() {
  std::vector<std::string> calls = std::move(calls_);
  calls_.clear();
  return calls;
}

}  // namespace dialmate
