/*
 * Turns listed rows into the users a RADIUS database change reads, and carries text to and from
 * SQL as hex digits.
 */
#include "tests/listed_users.h"

namespace dialmate::e2e {

void ListedUsers::get(std::size_t index, RadiusUser& user) const {
  const User& u = users_[index];
  user = RadiusUser{};
  user.name = u.name;
  user.digest = u.digest;
  // Check items go in first, since the first reply's index is the final checkItems: one check and
  // two replies fill items 0, 1 and 2.
  for (const std::string& value : u.check) {
    user.items[user.checkItems++] = {"Cleartext-Password", ":=", value};
  }
  for (const auto& [attribute, value] : u.reply) {
    user.items[user.checkItems + user.replyItems++] = {attribute, "=", value};
  }
}

// Only hex digits stand between the quotes, so a quote or backslash in the text cannot end the
// literal: a' gives 6127.
std::string sqlLiteral(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return "convert_from('\\x" + hex + "'::bytea, 'UTF8')";
}

// Reads two digits per byte, so 6127 gives a' again; an odd last digit is dropped, and std::stoi
// throws on a pair that starts with no hex digit.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace dialmate::e2e
