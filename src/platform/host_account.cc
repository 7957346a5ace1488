/*
 * Reads the process's effective ids and looks up user names by id.
 */
#include "platform/host_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace dialmate {

ProcessAccount hostProcessAccount() { return {::geteuid(), ::getegid()}; }

std::string hostUserName(std::uint32_t user) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown id also returns 0, but with found null; an entry too big for buffer gives ERANGE.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

}  // namespace dialmate
