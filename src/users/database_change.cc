/*
 * Settles the state of each listed user from the record, then collects those not kept, so removals
 * follow the record's order and writes the list's.
 */
#include "users/database_change.h"

#include <cstdint>
#include <optional>

namespace dialmate {

DatabaseChange planDatabaseChange(const DatabaseUserList& list,
                                  const std::vector<RecordedUser>& recorded, bool partial) {
  enum : std::uint8_t { kUnrecorded, kKept, kAgain };
  // With a partial record, a user it does not name stays kept and is not written.
  std::vector<std::uint8_t> state(list.count(), partial ? kKept : kUnrecorded);
  DatabaseChange change;
  for (const RecordedUser& user : recorded) {
    std::optional<std::size_t> index = list.find(user.name);
    bool kept = index && !user.skipped && list.userDigest(*index) == user.digest;
    if (!kept) change.remove.push_back(user.name);
    if (index) state[*index] = kept ? kKept : kAgain;
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state[i] != kKept) change.write.push_back(i);
  }
  return change;
}

}  // namespace dialmate
