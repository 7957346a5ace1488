/*
 * Plays one transaction at a time over the rows that a test keeps in radacct. take hands out the
 * rows whose start or stop no committed take holds yet, record keeps the ids on the side in
 * pending_, and commit moves them into takes_, which is what makes later takes pass over them.
 */
#include "platform/testing/memory_accounting_database.h"

#include <algorithm>

namespace dialmate {

// Outside a transaction the call is refused before the arranged failure is looked at, so that
// failure stays waiting for a later call.
bool MemoryAccountingDatabase::failing(std::string_view call) {
  if (!open_ && call != "begin") {
    failure_ = "no transaction";
    return true;
  }
  if (failNext_ != call) return false;
  failNext_.clear();
  failure_ = failReason_;
  return true;
}

// Looks at committed takes only: ids that are merely pending are still offered again.
bool MemoryAccountingDatabase::taken(std::int64_t id, bool stop) const {
  return std::any_of(takes_.begin(), takes_.end(), [&](const Take& take) {
    return (stop ? take.stops : take.starts).contains(id);
  });
}

void MemoryAccountingDatabase::failNext(std::string_view call, std::string_view reason,
                                        std::size_t rows) {
  failNext_ = call;
  failReason_ = reason;
  failAfterRows_ = rows;
}

bool MemoryAccountingDatabase::begin(std::string_view connection, Waiter&) {
  connection_ = connection;
  pending_.reset();
  if (failing("begin")) return false;
  open_ = true;
  return true;
}

bool MemoryAccountingDatabase::takeRecorded(std::string_view take, bool& recorded) {
  if (failing("takeRecorded")) return false;
  recorded = std::any_of(takes_.begin(), takes_.end(),
                         [&](const Take& made) { return made.name == take; });
  return true;
}

bool MemoryAccountingDatabase::take(std::string& take, const RowSink& sink, std::size_t& rows,
                                    bool& more) {
  rows = 0;
  more = false;
  if (!open_) {
    failure_ = "no transaction";
    return false;
  }
  // Only noted here, because the failure must strike after failAfterRows_ rows have gone to the
  // sink.
  const bool fails = failNext_ == "take";
  auto fail = [this] {
    failNext_.clear();
    failure_ = failReason_;
    return false;
  };
  take = "take-" + std::to_string(++made_);
  std::vector<const Row*> order;
  for (const Row& row : radacct) order.push_back(&row);
  std::stable_sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
    // Rows without a start go last. Past this line both starts are set or both are null, and two
    // nulls compare equal, so only set ones are dereferenced.
    if (a->start.has_value() != b->start.has_value()) return a->start.has_value();
    if (a->start != b->start) return *a->start < *b->start;
    return a->id < b->id;
  });
  for (const Row* row : order) {
    SessionRow session;
    session.id = row->id;
    session.start = row->start;
    session.stop = row->stop;
    session.startIsNew = !taken(row->id, false);
    // A session taken while still open comes back once its stop is set, with startIsNew false and
    // stopIsNew true.
    session.stopIsNew = row->stop.has_value() && !taken(row->id, true);
    if (!session.startIsNew && !session.stopIsNew) continue;
    // Asked only when another new row is at hand: with a capacity of 2, two new rows leave more
    // false and a third sets it.
    if (rows == capacity_) {
      more = true;
      break;
    }
    if (fails && rows == failAfterRows_) return fail();
    session.userName = row->userName;
    session.nasPortId = row->nasPortId;
    session.address = row->address;
    if (row->userName.empty() || !row->start || row->nasPortId.empty() || row->address.empty()) {
      session.uniqueId = row->uniqueId;
      session.nasAddress = row->nasAddress;
    }
    sink(session);
    ++rows;
  }
  // Fewer rows than failAfterRows_ were there to give; the call fails all the same.
  return fails ? fail() : true;
}

bool MemoryAccountingDatabase::record(std::string_view take, const std::vector<IdRun>& starts,
                                      const std::vector<IdRun>& stops,
                                      std::string_view billingLog) {
  if (failing("record")) return false;
  Take made{std::string(take), {}, {}, std::string(billingLog)};
  for (const IdRun& run : starts) {
    // A run includes both its ends: 3 to 5 gives 3, 4 and 5.
    for (std::int64_t id = run.first; id <= run.last; ++id) made.starts.insert(id);
  }
  for (const IdRun& run : stops) {
    for (std::int64_t id = run.first; id <= run.last; ++id) made.stops.insert(id);
  }
  pending_ = std::move(made);
  return true;
}

bool MemoryAccountingDatabase::commit() {
  if (failing("commit")) {
    rollback();
    return false;
  }
  open_ = false;
  // A take without ids is not kept, so takeRecorded will not find its name.
  if (pending_ && (!pending_->starts.empty() || !pending_->stops.empty())) {
    takes_.push_back(std::move(*pending_));
  }
  pending_.reset();
  // Comes after the take is in place: the caller sees a failure, yet takeRecorded in the next
  // transaction finds the take.
  if (loseCommitAnswer_) {
    loseCommitAnswer_ = false;
    failure_ = "server closed the connection unexpectedly";
    return false;
  }
  return true;
}

void MemoryAccountingDatabase::rollback() {
  open_ = false;
  pending_.reset();
}

bool MemoryAccountingDatabase::checkRights(std::string_view connection, Waiter&) {
  connection_ = connection;
  // Does not go through failing, which would refuse the call when no transaction is open.
  if (failNext_ == "checkRights") {
    failNext_.clear();
    failure_ = failReason_;
    return false;
  }
  return true;
}

}  // namespace dialmate
