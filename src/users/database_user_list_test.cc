/*
 * Checks the list through its public methods: a user comes back as the expected rows, a later user
 * of the same name is refused even after the index has grown, and the digests tell changed users
 * and a changed order apart. The tests make their input with values, and those that look at rows
 * read them through rowsOf, which flattens the items to text.
 */
#include "users/database_user_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace dialmate {
namespace {

// An empty address makes the user dynamic, which leaves both address and netmask out of its rows.
FreeRadiusValues values(std::string_view name, std::string_view password,
                        std::string_view address = {}, std::string_view session = "3600",
                        std::string_view idle = "600") {
  FreeRadiusValues v;
  v.userName = name;
  v.password = password;
  v.dynamic = address.empty();
  v.address = address;
  v.netmask = address.empty() ? std::string_view() : "255.255.255.0";
  v.sessionTimeout = session;
  v.idleTimeout = idle;
  return v;
}

// A user's rows as "attribute op value", check items first.
std::vector<std::string> rowsOf(const DatabaseUserList& list, std::size_t index,
                                std::string* name = nullptr) {
  RadiusUser user;
  list.get(index, user);
  if (name != nullptr) *name = user.name;
  std::vector<std::string> rows;
  // The check items stand first in the array, so their count alone tells the two kinds apart.
  for (std::size_t i = 0; i < user.checkItems + user.replyItems; ++i) {
    const RadiusItem& item = user.items[i];
    rows.push_back((i < user.checkItems ? "check " : "reply ") + std::string(item.attribute) +
                   " " + std::string(item.op) + " " + std::string(item.value));
  }
  return rows;
}

TEST(DatabaseUserList, TheRowsOfTheFileFormInItsOrder) {
  DatabaseUserList list;
  ASSERT_TRUE(list.add(values("jsmith", "secret", "192.168.10.21")));
  ASSERT_TRUE(list.add(values("o'brien", "a\\b", {}, "60", "0")));
  std::string name;
  EXPECT_EQ(rowsOf(list, 0, &name),
            (std::vector<std::string>{"check Cleartext-Password := secret",
                                      "reply Service-Type = Framed-User",
                                      "reply Framed-IP-Address = 192.168.10.21",
                                      "reply Framed-IP-Netmask = 255.255.255.0",
                                      "reply Session-Timeout = 3600",
                                      "reply Idle-Timeout = 600"}));
  EXPECT_EQ(name, "jsmith");
  EXPECT_EQ(rowsOf(list, 1, &name),
            (std::vector<std::string>{"check Cleartext-Password := a\\\\b",
                                      "reply Service-Type = Framed-User",
                                      "reply Session-Timeout = 60", "reply Idle-Timeout = 0"}));
  // The quote is stored as =27, and find takes the stored form: the name as it was given has no
  // match.
  EXPECT_EQ(name, "o=27brien");
  EXPECT_EQ(list.find("o=27brien"), 1u);
  EXPECT_EQ(list.find("o'brien"), std::nullopt);
}

TEST(DatabaseUserList, TheFirstUserOfANameStays) {
  DatabaseUserList list;
  EXPECT_TRUE(list.add(values("jsmith", "first")));
  // Names are compared with their case, so this is another user.
  EXPECT_TRUE(list.add(values("JSmith", "other case")));
  // Refused for the name alone, though the password and the address differ.
  EXPECT_FALSE(list.add(values("jsmith", "second", "10.0.0.1")));
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(rowsOf(list, 0)[0], "check Cleartext-Password := first");
  // Many users: the index grows and still finds each one.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(list.add(values("u" + std::to_string(i), "pw")));
  for (int i = 0; i < 5000; i += 7) {
    // jsmith and JSmith hold 0 and 1, so u0 is at 2 and u7 at 9.
    EXPECT_EQ(list.find("u" + std::to_string(i)), 2u + static_cast<std::size_t>(i));
    EXPECT_FALSE(list.add(values("u" + std::to_string(i), "again")));
  }
  list.clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.find("jsmith"), std::nullopt);
  // The name is free again, since clear empties the index along with the users.
  EXPECT_TRUE(list.add(values("jsmith", "after clear")));
}

// A user's digest follows every value of its rows, and nothing else; the list's follows its
// users and their order.
TEST(DatabaseUserList, DigestsTellAChangedUserAndAChangedList) {
  const std::vector<FreeRadiusValues> variants = {
      values("jsmith", "secret", "10.0.0.1"), values("jsmith", "secreT", "10.0.0.1"),
      values("jsmith", "secret", "10.0.0.2"), values("jsmith", "secret"),
      values("jsmith", "secret", "10.0.0.1", "3601"),
      values("jsmith", "secret", "10.0.0.1", "3600", "60"),
      values("jsmitH", "secret", "10.0.0.1"),
  };
  std::set<std::uint64_t> digests;
  std::set<std::uint64_t> lists;
  for (const FreeRadiusValues& v : variants) {
    // Each variant gets a list of its own: in a shared one, the later jsmith entries would be
    // refused.
    DatabaseUserList list;
    list.add(v);
    digests.insert(list.userDigest(0));
    lists.insert(list.digest());
  }
  // A set keeps equal digests once, so a full count means that no two variants share one.
  EXPECT_EQ(digests.size(), variants.size());
  EXPECT_EQ(lists.size(), variants.size());

  DatabaseUserList one;
  DatabaseUserList two;
  for (DatabaseUserList* list : {&one, &two}) {
    list->add(values("a", "1"));
    list->add(values("b", "2"));
  }
  EXPECT_EQ(one.digest(), two.digest());
  EXPECT_EQ(one.userDigest(1), two.userDigest(1));
  two.clear();
  two.add(values("b", "2"));
  two.add(values("a", "1"));
  EXPECT_NE(one.digest(), two.digest());
  // User a is first in one list and second in the other, yet its digest is the same: its place
  // does not count.
  EXPECT_EQ(one.userDigest(0), two.userDigest(1));
  DatabaseUserList empty;
  two.clear();
  // A cleared list has the digest of one never filled, so nothing of the last pass carries over.
  EXPECT_EQ(empty.digest(), two.digest());
}

}  // namespace
}  // namespace dialmate
