/*
 * Holds one state for each user of the list and the names to remove; writes() yields every index
 * whose state is not kKept. onlyBuckets() has to come before skipped() and edited(), whose states
 * it would overwrite with kKept.
 */
#include "users/database_change.h"

#include <optional>

namespace dialmate {

DatabaseChange::DatabaseChange(const DatabaseUserList& list, bool whole)
    : list_(list), state_(list.count(), whole ? kUnheld : kKept) {}

void DatabaseChange::onlyBuckets(const std::vector<std::uint32_t>& buckets) {
  std::vector<bool> differing(kDigestBuckets, false);
  for (std::uint32_t bucket : buckets) differing[bucket] = true;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    if (!differing[digestBucket(list_.userDigest(i))]) state_[i] = kKept;
  }
}

void DatabaseChange::recorded(std::string_view name, std::uint64_t digest) {
  std::optional<std::size_t> index = list_.find(name);
  const bool kept = index && list_.userDigest(*index) == digest;
  // A name that the list lacks is removed too, but has no state to set.
  if (!kept) remove_.emplace_back(name);
  if (index) state_[*index] = kept ? kKept : kAgain;
}

void DatabaseChange::skipped(std::string_view name) {
  if (std::optional<std::size_t> index = list_.find(name)) state_[*index] = kUnheld;
}

bool DatabaseChange::edited(std::string_view name) {
  std::optional<std::size_t> index = list_.find(name);
  if (!index) return false;
  // A user in kAgain has its name in remove_ already, so one both changed and edited is removed
  // once.
  if (state_[*index] == kKept) {
    remove_.emplace_back(name);
    state_[*index] = kAgain;
  }
  return true;
}

std::vector<std::size_t> DatabaseChange::writes() const {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    if (state_[i] != kKept) indexes.push_back(i);
  }
  return indexes;
}

}  // namespace dialmate
