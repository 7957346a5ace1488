// What one change of the SQL tables does, decided from the user list of the pass and the
// program's record of what the tables hold: no I/O.
//
// A recorded user that the list no longer has is removed. One whose rows the list now has
// otherwise (another digest) is removed and written again, whole, so that its rows keep the
// order of its entry. One recorded as skipped is removed and tried again: its name may be free
// by now. A user of the list that is not recorded is written. The rest stay as they are.
#ifndef DIALMATE_USERS_DATABASE_CHANGE_H_
#define DIALMATE_USERS_DATABASE_CHANGE_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/radius_database.h"
#include "users/database_user_list.h"

namespace dialmate {

struct DatabaseChange {
  std::vector<std::string_view> remove;  // recorded names, views into the record
  std::vector<std::size_t> write;        // indexes into the list, in list order
};

// recorded holds every user the record has, or (partial) only the skipped ones: then the users
// of the list that it lacks are taken to be written as they are. Both must outlive the views.
DatabaseChange planDatabaseChange(const DatabaseUserList& list,
                                  const std::vector<RecordedUser>& recorded, bool partial);

}  // namespace dialmate

#endif  // DIALMATE_USERS_DATABASE_CHANGE_H_
