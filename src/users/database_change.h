// What one change of the SQL tables does, decided from the user list of the pass and what the
// database holds of the site: no I/O.
//
// A user that the site holds and the list no longer has is removed. One whose rows the list
// now has otherwise (another digest) is removed and written again, whole, so that its rows keep
// the order of its entry and take the change's generation. A user of the list that the site
// does not hold is written (its name may be free by now, if it was skipped). A user whose rows
// someone else changed is removed and written again. The rest stay as they are.
#ifndef DIALMATE_USERS_DATABASE_CHANGE_H_
#define DIALMATE_USERS_DATABASE_CHANGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "users/database_user_list.h"

namespace dialmate {

class DatabaseChange {
 public:
  // whole: the list differs from the one the site's last change wrote, and every user that the
  // site holds is to be given to recorded(); otherwise the site holds every user of the list
  // but its skipped ones (skipped()). The list must outlive this.
  DatabaseChange(const DatabaseUserList& list, bool whole);

  // In a whole change, the buckets (ascending) in which the site's users may differ from the
  // list's: only their users are given to recorded(); those of the list in the other buckets
  // are held as they are.
  void onlyBuckets(const std::vector<std::uint32_t>& buckets);
  // A user that the site holds, with the digest of its rows.
  void recorded(std::string_view name, std::uint64_t digest);
  // A user of the site's that the last change skipped.
  void skipped(std::string_view name);
  // A user of the site's whose rows someone else changed or removed, after every recorded():
  // true when it is written again (the list has it).
  bool edited(std::string_view name);

  // The names to remove, in the order they were given.
  const std::vector<std::string>& removals() const { return remove_; }
  // The users to write: indexes into the list, in list order.
  std::vector<std::size_t> writes() const;

 private:
  enum State : std::uint8_t { kUnheld, kKept, kAgain };

  const DatabaseUserList& list_;
  std::vector<std::uint8_t> state_;
  std::vector<std::string> remove_;
};

}  // namespace dialmate

#endif  // DIALMATE_USERS_DATABASE_CHANGE_H_
