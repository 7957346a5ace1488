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

TEST(DatabaseChange, OnlyWhatDiffersAndEveryChangedUserWhole) {
  struct Case {
    const char* name;
    std::string held;     // the users the site holds, as written (whole: given to recorded)
    std::string skipped;  // its skipped users
    std::string edited;   // its users whose rows were changed by hand
    std::string list;     // the list of the pass
    bool whole;
    std::string removed;  // the names removed, in the order given
    std::string writes;   // the users written, in list order
    std::string rewritten;  // the edited users written again
  } cases[] = {
      {"first change", "", "", "", "abc", true, "", "abc", ""},
      {"nothing differs", "abc", "", "", "abc", true, "", "", ""},
      {"the same users in another order", "abc", "", "", "cab", true, "", "", ""},
      {"one added", "ab", "", "", "abc", true, "", "c", ""},
      {"one removed", "abc", "", "", "ac", true, "b", "", ""},
      {"one changed, rewritten whole", "abc", "", "", "aBc", true, "b", "b", ""},
      {"all gone", "abc", "", "", "", true, "abc", "", ""},
      {"a skipped one is tried again", "ac", "b", "", "abc", true, "", "b", ""},
      {"same list: only the skipped, tried again", "", "b", "", "abc", false, "", "b", ""},
      {"same list, nothing skipped", "", "", "", "abc", false, "", "", ""},
      {"same list: an edited one, again", "", "", "b", "abc", false, "b", "b", "b"},
      {"an edited one that changed too, once", "abc", "", "b", "aBc", true, "b", "b", "b"},
      {"an edited one that left", "abc", "", "b", "ac", true, "b", "", ""},
  };
  // Each whole change twice: given every user held, and given only those of the buckets whose
  // digests differ from the list's.
  for (const Case& c : cases) {
    for (const bool byBucket : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byBucket ? ", by bucket" : ""));
      DatabaseUserList list = listOf(c.list);
      DatabaseChange change(list, c.whole);
      if (c.whole) {
        DatabaseUserList held = listOf(c.held);
        std::vector<bool> read(kDigestBuckets, true);
        if (byBucket) {
          const std::vector<std::uint64_t> listed = list.bucketDigests();
          const std::vector<std::uint64_t> recorded = held.bucketDigests();
          std::vector<std::uint32_t> differing;
          for (std::uint32_t bucket = 0; bucket < kDigestBuckets; ++bucket) {
            read[bucket] = listed[bucket] != recorded[bucket];
            if (read[bucket]) differing.push_back(bucket);
          }
          change.onlyBuckets(differing);
        }
        for (std::size_t i = 0; i < held.count(); ++i) {
          const std::uint64_t digest = held.userDigest(i);
          if (read[digestBucket(digest)]) change.recorded(held.name(i), digest);
        }
      }
      for (char s : c.skipped) change.skipped(std::string(1, s));
      std::string rewritten;
      for (char e : c.edited) {
        if (change.edited(std::string(1, e))) rewritten += e;
      }
      std::string removed;
      for (const std::string& name : change.removals()) removed += name;
      std::string writes;
      for (std::size_t index : change.writes()) writes += list.name(index);
      EXPECT_EQ(removed, c.removed);
      EXPECT_EQ(writes, c.writes);
      EXPECT_EQ(rewritten, c.rewritten);
    }
  }
}

}  // namespace
}  // namespace dialmate
