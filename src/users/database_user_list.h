// The users of one pass as FreeRADIUS's SQL tables are to hold them: for each entry that the
// FreeRADIUS form writes, its check item `Cleartext-Password :=` and its reply items
// `Service-Type`, `Framed-IP-Address`, `Framed-IP-Netmask`, `Session-Timeout` and
// `Idle-Timeout` with `=`, in the order of the users file, with the name and the values as
// freeradius_sql_syntax.h writes them.
//
// FreeRADIUS's files module stops at the first entry of a name, so the list keeps the first
// user of each name and refuses the later ones. The list is compact (one buffer of bytes and a
// few words a user) so that a million users fit in a small part of the host's memory.
#ifndef DIALMATE_USERS_DATABASE_USER_LIST_H_
#define DIALMATE_USERS_DATABASE_USER_LIST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radius_database.h"
#include "text/content_digest.h"
#include "users/freeradius_syntax.h"

namespace dialmate {

class DatabaseUserList : public RadiusUserSource, public FreeRadiusEntryList {
 public:
  DatabaseUserList() { clear(); }
  // Empties the list, for the next pass.
  void clear();
  // Adds the user at the end; false, with the list unchanged, when a user of the same name
  // (as the tables hold it) is in the list already.
  bool add(const FreeRadiusValues& values) override;

  std::size_t count() const override { return users_.size(); }
  void get(std::size_t index, RadiusUser& user) const override;
  std::string_view name(std::size_t index) const;
  std::uint64_t userDigest(std::size_t index) const { return users_[index].digest; }
  // The index of the user of that name.
  std::optional<std::size_t> find(std::string_view name) const;
  // The digest of the whole list: of every user's rows, in order.
  std::uint64_t digest() const { return listDigest_.value(); }
  // For each bucket (digestBucket), the exclusive or of the digests of the users in it.
  std::vector<std::uint64_t> bucketDigests() const;

 private:
  struct User {
    std::size_t offset;  // of its bytes in bytes_
    std::uint64_t digest;
  };
  std::size_t slotOf(std::string_view name) const;
  void grow();

  // Each user: the length of its name, the name, the number of its items, and for each item
  // the number of its attribute in the list of attributes, the length of its value, the value.
  std::string bytes_;
  std::vector<User> users_;
  // Open addressing over the users' names: index + 1, 0 for a free slot; never half full.
  std::vector<std::uint32_t> slots_;
  ContentDigest listDigest_;
};

// Some users of a list, by index, as a change writes them.
class SelectedUsers : public RadiusUserSource {
 public:
  // Both must outlive this.
  SelectedUsers(const DatabaseUserList& list, const std::vector<std::size_t>& indexes)
      : list_(list), indexes_(indexes) {}
  std::size_t count() const override { return indexes_.size(); }
  void get(std::size_t index, RadiusUser& user) const override {
    list_.get(indexes_[index], user);
  }

 private:
  const DatabaseUserList& list_;
  const std::vector<std::size_t>& indexes_;
};

}  // namespace dialmate

#endif  // DIALMATE_USERS_DATABASE_USER_LIST_H_
