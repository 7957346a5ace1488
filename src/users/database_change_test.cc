#include "users/database_change.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace dialmate {
namespace {

// A list of users named by letters; a capital letter is the same user with another password.
DatabaseUserList listOf(const std::string& users) {
  DatabaseUserList list;
  for (char c : users) {
    const std::string name(1, static_cast<char>(std::tolower(c)));
    FreeRadiusValues values;
    values.userName = name;
    values.password = std::isupper(static_cast<unsigned char>(c)) ? "new" : "old";
    values.dynamic = true;
    values.sessionTimeout = "60";
    values.idleTimeout = "60";
    list.add(values);
  }
  return list;
}

TEST(PlanDatabaseChange, OnlyWhatDiffersAndEveryChangedUserWhole) {
  struct Case {
    const char* name;
    std::string written;   // the users as the record holds them, written
    std::string skipped;   // and as skipped
    std::string list;      // the list of the pass
    bool partial;
    std::string removed;   // the names removed, in record order
    std::string writes;    // the users written, in list order
  } cases[] = {
      {"first change", "", "", "abc", false, "", "abc"},
      {"nothing differs", "abc", "", "abc", false, "", ""},
      {"the same users in another order", "abc", "", "cab", false, "", ""},
      {"one added", "ab", "", "abc", false, "", "c"},
      {"one removed", "abc", "", "ac", false, "b", ""},
      {"one changed, rewritten whole", "abc", "", "aBc", false, "b", "b"},
      {"all gone", "abc", "", "", false, "abc", ""},
      {"a skipped one is tried again", "ac", "b", "abc", false, "b", "b"},
      {"a skipped one that left", "a", "b", "a", false, "b", ""},
      {"same list: only the skipped, tried again", "", "b", "abc", true, "b", "b"},
      {"same list, nothing skipped", "", "", "abc", true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseUserList list = listOf(c.list);
    DatabaseUserList old = listOf(c.written);
    std::vector<RecordedUser> recorded;
    for (std::size_t i = 0; i < old.count(); ++i) {
      recorded.push_back({std::string(old.name(i)), old.userDigest(i), false});
    }
    for (char s : c.skipped) recorded.push_back({std::string(1, s), 0, true});
    DatabaseChange change = planDatabaseChange(list, recorded, c.partial);
    std::string removed;
    for (std::string_view name : change.remove) removed += name;
    std::string writes;
    for (std::size_t index : change.write) writes += list.name(index);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(writes, c.writes);
  }
}

}  // namespace
}  // namespace dialmate
