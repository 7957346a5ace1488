// What the tests of the FreeRADIUS forms share: IPAD user records that try to get out of their
// values, the users that a user file must give a server (read with the program's own reader),
// and radclient's answers to logins. Faults of the harness throw HarnessError.
#ifndef DIALMATE_TESTS_RADIUS_USERS_H_
#define DIALMATE_TESTS_RADIUS_USERS_H_

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dialmate::e2e {

// Records that try to get out of their values, and values the server would refuse or read
// as another value. Each is one record, without its CR LF.
extern const std::vector<std::string> kHostileRecords;

// What the server must answer a user with: the name it matches, the password, and its reply
// items as radclient prints them, in order.
struct User {
  std::string name;
  std::string password;
  std::vector<std::string> reply;
};

struct Expected {
  std::vector<User> users;    // in file order
  std::vector<User> refused;  // the records whose values the server would refuse: no entry
  std::size_t skipped = 0;    // the records that cannot be an entry at all
};

// The users that the IPAD user file must give in the FreeRADIUS form, read with the pass's own
// reader (which also skips the records that cannot be an entry at all).
Expected expectedUsers(const std::filesystem::path& ipadFile, const std::string& netmask);

// The first user of each name: the one the server uses.
std::vector<User> firstOfEachName(const std::vector<User>& users);

// The names that the packaged default site's filter_username policy refuses before any users
// file or table is looked at.
bool packagedPolicyRefuses(const std::string& name);

struct Answer {
  std::string code;                // "Access-Accept", "Access-Reject"; empty: none came
  std::vector<std::string> reply;  // the items, as printed
};

// Logins, each a name and a password.
using Logins = std::vector<std::pair<std::string, std::string>>;

// Sends one request per login to the server's auth port on loopback, numbered by NAS-Port,
// through a file of requests in dir; returns the answers in request order.
std::vector<Answer> authenticate(const std::filesystem::path& dir, int port, const Logins& logins);

// Each user with its own password, then with a wrong one; then the outsiders.
Logins loginsOf(const std::vector<User>& users, const Logins& outsiders);
// Expects of the answers to loginsOf (and to any logins after them): each user let in with
// exactly its reply items, unless the packaged filter_username refuses its name first; never
// with a wrong password; no outsider; no item in a refusal. Returns how many users got in.
std::size_t expectAnswers(const std::vector<Answer>& answers, const std::vector<User>& users,
                          const Logins& outsiders);

}  // namespace dialmate::e2e

#endif  // DIALMATE_TESTS_RADIUS_USERS_H_
