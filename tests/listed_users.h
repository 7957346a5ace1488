// What the tests of the RADIUS databases share: users given by their rows, as a change writes
// them, and any text as a literal of PostgreSQL's that no byte of it gets out of.
#ifndef DIALMATE_TESTS_LISTED_USERS_H_
#define DIALMATE_TESTS_LISTED_USERS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/radius_database.h"

namespace dialmate::e2e {

class ListedUsers : public RadiusUserSource {
 public:
  struct User {
    std::string name;
    std::uint64_t digest;
    std::vector<std::string> check;  // values of Cleartext-Password
    std::vector<std::pair<std::string, std::string>> reply;
  };
  explicit ListedUsers(std::vector<User> users) : users_(std::move(users)) {}
  std::size_t count() const override { return users_.size(); }
  void get(std::size_t index, RadiusUser& user) const override;

 private:
  std::vector<User> users_;
};

// convert_from('\x...'::bytea, 'UTF8'): the text, whatever bytes it holds.
std::string sqlLiteral(const std::string& text);
// The bytes of a text in hex digits (as encode(..., 'hex') gives them).
std::string fromHex(const std::string& hex);

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_LISTED_USERS_H_
