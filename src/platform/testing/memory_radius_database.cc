#include "platform/testing/memory_radius_database.h"

#include <algorithm>

namespace dialmate {

bool MemoryRadiusDatabase::call(std::string_view name) {
  calls_.emplace_back(name);
  if (hanging_ == name) {
    // A server that does not answer: the wait runs to its end, or to a stop.
    hanging_.clear();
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
  if (name != "begin" && !working_) {
    failure_ = "no transaction";
    return false;
  }
  return true;
}

bool MemoryRadiusDatabase::begin(std::string_view connection, Waiter& waiter) {
  connection_ = connection;
  waiter_ = &waiter;
  if (!call("begin")) return false;
  working_ = committed_;
  return true;
}

bool MemoryRadiusDatabase::listDigest(std::optional<std::uint64_t>& digest) {
  if (!call("listDigest")) return false;
  digest = working_->listDigest;
  return true;
}

bool MemoryRadiusDatabase::recordedUsers(bool skippedOnly, std::vector<RecordedUser>& users) {
  if (!call("recordedUsers")) return false;
  users.clear();
  for (const auto& [name, record] : working_->record) {
    if (!skippedOnly || record.skipped) users.push_back({name, record.digest, record.skipped});
  }
  return true;
}

bool MemoryRadiusDatabase::remove(const std::vector<std::string_view>& names) {
  if (!call("remove")) return false;
  State& state = *working_;
  for (std::string_view name : names) {
    auto found = state.record.find(name);
    if (found == state.record.end()) continue;
    // Only the rows it wrote, and only while they still bear the name.
    for (Table table : {Table::Check, Table::Reply}) {
      const std::vector<int>& ids =
          table == Table::Check ? found->second.checkIds : found->second.replyIds;
      std::erase_if(state.table(table), [&](const Row& row) {
        return row.userName == name && std::find(ids.begin(), ids.end(), row.id) != ids.end();
      });
    }
    state.record.erase(found);
  }
  return true;
}

bool MemoryRadiusDatabase::write(const RadiusUserSource& users, std::vector<std::string>& skipped) {
  if (!call("write")) return false;
  State& state = *working_;
  RadiusUser user;
  for (std::size_t i = 0; i < users.count(); ++i) {
    users.get(i, user);
    const auto named = [&](const Row& row) { return row.userName == user.name; };
    Record record{user.digest, false, {}, {}};
    if (std::any_of(state.check.begin(), state.check.end(), named) ||
        std::any_of(state.reply.begin(), state.reply.end(), named)) {
      record.skipped = true;
      skipped.emplace_back(user.name);
    } else {
      for (std::size_t item = 0; item < user.checkItems + user.replyItems; ++item) {
        const RadiusItem& it = user.items[item];
        bool check = item < user.checkItems;
        int id = state.nextId++;
        state.table(check ? Table::Check : Table::Reply)
            .push_back({id, std::string(user.name), std::string(it.attribute), std::string(it.op),
                        std::string(it.value)});
        (check ? record.checkIds : record.replyIds).push_back(id);
      }
    }
    if (!state.record.emplace(std::string(user.name), record).second) {
      failure_ = "duplicate key value violates unique constraint";
      return false;
    }
  }
  return true;
}

bool MemoryRadiusDatabase::setListDigest(std::uint64_t digest) {
  if (!call("setListDigest")) return false;
  working_->listDigest = digest;
  return true;
}

bool MemoryRadiusDatabase::commit() {
  if (!call("commit")) {
    working_.reset();
    return false;
  }
  committed_ = std::move(*working_);
  working_.reset();
  return true;
}

void MemoryRadiusDatabase::rollback() {
  calls_.emplace_back("rollback");
  working_.reset();
}

void MemoryRadiusDatabase::addRow(Table table, std::string_view userName,
                                  std::string_view attribute, std::string_view op,
                                  std::string_view value) {
  committed_.table(table).push_back({committed_.nextId++, std::string(userName),
                                     std::string(attribute), std::string(op), std::string(value)});
}

void MemoryRadiusDatabase::removeRows(Table table, std::string_view userName) {
  std::erase_if(committed_.table(table), [&](const Row& row) { return row.userName == userName; });
}

std::map<std::string, bool> MemoryRadiusDatabase::recorded() const {
  std::map<std::string, bool> names;
  for (const auto& [name, record] : committed_.record) names[name] = !record.skipped;
  return names;
}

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
