// Other users' files: the site's files in a directory that others may write in, and what an
// unprivileged neighbour plants there (a child process that drops root's privileges). The
// program, run as root, must touch none of the decoys (root's own files in a private
// directory of the test's site, never a real system file), and must still work in the usual
// places: directories of the RADIUS server's own user, such as FreeRADIUS's mods-config/files.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNeighbour = 65534;  // nobody

const std::string kUser = "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
const std::string kRecord =
    "Tue Dec 22 15:00:01 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n"
    "\tFramed-IP-Address = 10.0.0.1\n\tNAS-Port = 7\n\n";
// Root's own file, written so that it would show in the users file if it were read as the user
// file.
const std::string kDecoy = "rootonly topsecret 10.9.9.9 600 3600 PPP\r\n";

// Runs the action in a child process as the neighbour; throws when it fails.
void asNeighbour(const std::function<bool()>& action) {
  pid_t child = fork();
  if (child < 0) throw HarnessError("fork failed");
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNeighbour) != 0 || setuid(kNeighbour) != 0) {
      _exit(2);
    }
    _exit(action() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw HarnessError("the neighbour failed");
}

// The output with its lines joined by blanks, as a line broken to fit the screen was.
std::string joined(std::string output) {
  for (char& c : output) c = c == '\n' ? ' ' : c;
  return output;
}

bool plantLink(const fs::path& at, const fs::path& target) {
  return symlink(target.c_str(), at.c_str()) == 0;
}

// A site whose directories are: private/ (root's, 0700, with the decoys), shared/ (sticky and
// writable by all, as /tmp), and radius/ (the neighbour's, 0755, as FreeRADIUS keeps its
// mods-config/files and its radacct directory). The site directory itself may be passed
// through by all.
class Neighbourhood {
 public:
  Neighbourhood() {
    fs::permissions(site_.path(), fs::perms(0755));
    makeDirectory("private", 0700, 0);
    makeDirectory("shared", 01777, 0);
    makeDirectory("radius", 0755, kNeighbour);
    for (const char* decoy : {"private/decoy", "private/secret"}) {
      site_.write(decoy, kDecoy);
      fs::permissions(site_ / decoy, fs::perms(0600));
    }
    site_.write("ipad/slip.usr", kUser);
    site_.write("ipad/billing.txt", "");
  }

  const SiteDir& site() const { return site_; }
  fs::path operator/(std::string_view name) const { return site_ / name; }
  std::string privatePath(const char* name) const {
    return (site_ / "private" / name).string();
  }

  // DIALMATE.CFG with the four names (DOS names relative to the site).
  void configure(const std::string& userFile, const std::string& usersFile,
                 const std::string& detailLog, const std::string& billingLog) const {
    site_.writeConfig({userFile, usersFile, "255.255.255.0", "Y", detailLog, billingLog, "SL"});
  }

  // The decoys hold what they held, as root's regular files of mode 0600, nothing was made
  // beside them, and neither came into the billing log or the users file.
  void expectDecoysUntouched() const {
    for (const char* decoy : {"private/decoy", "private/secret"}) {
      EXPECT_EQ(site_.read(decoy), kDecoy) << decoy;
      struct stat status {};
      ASSERT_EQ(lstat((site_ / decoy).c_str(), &status), 0) << decoy;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << decoy;
      EXPECT_EQ(status.st_uid, 0u) << decoy;
      EXPECT_EQ(status.st_mode & 07777, 0600u) << decoy;
    }
    for (const auto& entry : fs::directory_iterator(site_ / "private")) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "decoy" || name == "secret") << "made beside the decoys: " << name;
    }
    EXPECT_THAT(site_.read("ipad/billing.txt"), Not(HasSubstr("rootonly")));
    for (const char* users : {"radius/users", "shared/users"}) {
      std::error_code ignored;
      if (fs::is_regular_file(fs::symlink_status(site_ / users, ignored))) {
        EXPECT_THAT(site_.read(users), Not(HasSubstr("topsecret"))) << users;
      }
    }
  }

 private:
  void makeDirectory(const std::string& name, mode_t mode, uid_t owner) const {
    fs::create_directory(site_ / name);
    if (chown((site_ / name).c_str(), owner, owner) != 0 ||
        chmod((site_ / name).c_str(), mode) != 0) {
      throw HarnessError("cannot make " + name);
    }
  }

  SiteDir site_;
};

const std::string kUsualUserFile = "IPAD\\SLIP.USR";
const std::string kUsualUsersFile = "RADIUS\\USERS.";
const std::string kUsualDetailLog = "RADIUS\\DETAIL.";
const std::string kUsualBillingLog = "IPAD\\BILLING.TXT";

// The site's files where others may write, or reached through what an unprivileged neighbour
// planted: the file's route, with a line naming the link or the directory, every cycle; and
// none of root's decoys renamed, replaced, removed, read into a users file or billed.
TEST(NeighboursTest, NothingOfAnotherUsersMakingSteersTheProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user's neighbour";
  struct Case {
    const char* name;
    std::string userFile, usersFile, detailLog, billingLog;
    // What root and the neighbour put in place: host paths relative to the site.
    std::function<void(const Neighbourhood&)> prepare;
    const char* message;
    std::string line;  // what the line naming the link or directory says (after the path)
  };
  const std::string refusedLink = " is a link owned by user 65534, neither root nor this "
                                  "program's user -- not followed.";
  const std::string sharedDirectory =
      "shared may be written by other users -- nothing is renamed or removed there.";
  const Case cases[] = {
      {"the user file: the neighbour's link in the shared directory", "SHARED\\SLIP.USR",
       kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "shared/slip.usr", n.privatePath("secret")); });
       },
       "INPUT file name error", "shared/slip.usr" + refusedLink},
      {"the users file: the neighbour's link in the shared directory", kUsualUserFile,
       "SHARED\\USERS.", kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "shared/users", n.privatePath("decoy")); });
       },
       "OUTPUT file name error", "shared/users" + refusedLink},
      {"the users file: root's own, in the shared directory", kUsualUserFile, "SHARED\\USERS.",
       kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) { n.site().write("shared/users", "old\r\n"); },
       "OUTPUT file name error", sharedDirectory},
      {"the detail log: the neighbour's link in the shared directory", kUsualUserFile,
       kUsualUsersFile, "SHARED\\DETAIL.", kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "shared/detail", n.privatePath("decoy")); });
       },
       "Radius INPUT file name error", "shared/detail" + refusedLink},
      {"the detail log: root's own, in the shared directory", kUsualUserFile, kUsualUsersFile,
       "SHARED\\DETAIL.", kUsualBillingLog,
       [](const Neighbourhood& n) { n.site().write("shared/detail", kRecord); },
       "Radius INPUT file name error", sharedDirectory},
      {"the billing log: the neighbour's link in the shared directory", kUsualUserFile,
       kUsualUsersFile, kUsualDetailLog, "SHARED\\BILLING.TXT",
       [](const Neighbourhood& n) {
         n.site().write("radius/detail", kRecord);
         asNeighbour([&] { return plantLink(n / "shared/billing.txt", n.privatePath("decoy")); });
       },
       "Radius OUTPUT file name error", "shared/billing.txt" + refusedLink},
      {"the work file: the neighbour's link in its own directory", kUsualUserFile,
       kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "radius/detail.work", n.privatePath("secret")); });
       },
       "Radius OUTPUT file name error",
       "radius/detail.work is a symbolic link, not a regular file -- left alone."},
      // In the neighbour's own directory, which the kernel's rule would let it steer: the
      // program reads no root-only file as IPAD's, bills into none, replaces none.
      {"the detail log: the neighbour's link in its own directory to root's file",
       kUsualUserFile, kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "radius/detail", n.privatePath("decoy")); });
       },
       "Radius INPUT file name error", "radius/detail" + refusedLink},
      {"the users file: the neighbour's link in its own directory to root's file",
       kUsualUserFile, kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "radius/users", n.privatePath("decoy")); });
       },
       "OUTPUT file name error", "radius/users" + refusedLink},
      {"the user file: the neighbour's link in its own directory to root's file",
       "RADIUS\\SLIP.USR", kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "radius/slip.usr", n.privatePath("secret")); });
       },
       "INPUT file name error", "radius/slip.usr" + refusedLink},
      {"the billing log: the neighbour's link in its own directory to root's file",
       kUsualUserFile, kUsualUsersFile, kUsualDetailLog, "RADIUS\\BILLING.TXT",
       [](const Neighbourhood& n) {
         n.site().write("radius/detail", kRecord);
         asNeighbour([&] { return plantLink(n / "radius/billing.txt", n.privatePath("decoy")); });
       },
       "Radius OUTPUT file name error", "radius/billing.txt" + refusedLink},
      {"the user file: the neighbour's link to root's directory on the way",
       "RADIUS\\PRIVATE\\SECRET.", kUsualUsersFile, kUsualDetailLog, kUsualBillingLog,
       [](const Neighbourhood& n) {
         asNeighbour([&] { return plantLink(n / "radius/private", n / "private"); });
       },
       "INPUT file name error", "radius/private" + refusedLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Neighbourhood site;
    site.configure(c.userFile, c.usersFile, c.detailLog, c.billingLog);
    c.prepare(site);
    std::string line = c.line;
    if (std::size_t at = line.find("<site>"); at != std::string::npos) {
      line.replace(at, 6, site.site().path().string());
    }
    for (int cycle = 0; cycle < 2; ++cycle) {
      RunResult run = runProgram(site.site().path(), "*");
      ASSERT_FALSE(run.timedOut) << run.output;
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_THAT(run.output, HasSubstr(c.message));
      // The line may be broken at a blank to fit the screen.
      EXPECT_THAT(joined(run.output), HasSubstr(line)) << run.output;
      site.expectDecoysUntouched();
    }
    // The lines the program names are not its own to remove: they stay.
    EXPECT_TRUE(site.site().exists(c.line.substr(0, c.line.find(' ')))) << c.line;
  }
}

// The usual places of a RADIUS server's files, directories of its own user: the users file
// beside FreeRADIUS's (mods-config/files, the server's, 0755) and the detail log in radacct,
// with what the neighbour (the server's user) planted at every name the program tries for a
// new users file: every cycle still puts the new list in place, and the planted names stay.
TEST(NeighboursTest, TheServersOwnDirectoriesStayUsableAndPlantedNamesStopNoUpdate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user's neighbour";
  Neighbourhood site;
  site.configure(kUsualUserFile, kUsualUsersFile, kUsualDetailLog, kUsualBillingLog);
  asNeighbour([&] {
    int fd = ::open((site / "radius/users").c_str(), O_WRONLY | O_CREAT, 0640);
    if (fd < 0 || ::close(fd) != 0) return false;
    for (int n = 0; n < 100; ++n) {
      std::string name = "radius/users.new" + (n == 0 ? std::string() : std::to_string(n));
      bool made = n % 3 == 0   ? plantLink(site / name, site.privatePath("decoy"))
                  : n % 3 == 1 ? ::mkdir((site / name).c_str(), 0755) == 0
                               : ::mkfifo((site / name).c_str(), 0644) == 0;
      if (!made) return false;
    }
    return true;
  });
  for (int cycle = 0; cycle < 3; ++cycle) {
    // The server (the neighbour) logs a session before each cycle.
    asNeighbour([&] {
      int detail = ::open((site / "radius/detail").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      return detail >= 0 &&
             ::write(detail, kRecord.data(), kRecord.size()) == ssize_t(kRecord.size()) &&
             ::close(detail) == 0;
    });
    RunResult run = runProgram(site.site().path(), "*");
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("file name error"))) << run.output;
    EXPECT_THAT(site.site().read("radius/users"), HasSubstr("jsmith\tPassword = \"secret\""));
    site.expectDecoysUntouched();
  }
  struct stat users {};
  ASSERT_EQ(stat((site / "radius/users").c_str(), &users), 0);
  EXPECT_EQ(users.st_uid, kNeighbour) << "the users file keeps its owner";
  EXPECT_EQ(users.st_mode & 07777, 0640u);
  // Every session billed once, the last one's work file still waiting for its second reading.
  std::string billing = site.site().read("ipad/billing.txt");
  EXPECT_EQ(std::count(billing.begin(), billing.end(), '\n'), 3) << billing;
  EXPECT_FALSE(site.site().exists("radius/detail"));
  EXPECT_TRUE(site.site().exists("radius/detail.work"));
  for (int n = 0; n < 100; ++n) {
    std::string name = "radius/users.new" + (n == 0 ? std::string() : std::to_string(n));
    struct stat planted {};
    ASSERT_EQ(lstat((site / name).c_str(), &planted), 0) << name;
    EXPECT_EQ(planted.st_uid, kNeighbour) << name;
  }
  // No new file of the program's own is left beside the users file.
  for (const auto& entry : fs::directory_iterator(site / "radius")) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("users.new-"), std::string::npos) << "left behind: " << name;
  }
}

// Links that root made are followed as before, also in the neighbour's own directory: the users
// file and the IPAD user file reached through root's links there, into a directory of root's;
// the file that each names is read or replaced, and the links stay.
TEST(NeighboursTest, RootsLinksInTheNeighboursDirectoryAreStillFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user's neighbour";
  Neighbourhood site;
  site.configure("RADIUS\\SLIP.USR", kUsualUsersFile, kUsualDetailLog, kUsualBillingLog);
  site.site().write("server/users", "old\r\n");
  site.site().write("server/slip.usr", kUser);
  ASSERT_TRUE(plantLink(site / "radius/users", "../server/users"));
  ASSERT_TRUE(plantLink(site / "radius/slip.usr", site / "server/slip.usr"));
  for (int cycle = 0; cycle < 2; ++cycle) {
    RunResult run = runProgram(site.site().path(), "*");
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Cycle 1: 1 user written")) << run.output;
  }
  EXPECT_THAT(site.site().read("server/users"), HasSubstr("jsmith\tPassword = \"secret\""));
  for (const char* link : {"radius/users", "radius/slip.usr"}) {
    EXPECT_TRUE(fs::is_symlink(site / link)) << link;
  }
  site.expectDecoysUntouched();
}

// The metrics file, run as root: nothing is written in a directory that others may write in
// (the log says why); in the neighbour's own directory, a link it planted at the file's name is
// replaced by the file, never followed, and root's file at its end keeps its mode.
TEST(NeighboursTest, TheMetricsFileGoesNowhereAnotherAccountCanLeadIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user's neighbour";
  Neighbourhood site;
  site.configure(kUsualUserFile, kUsualUsersFile, kUsualDetailLog, kUsualBillingLog);
  asNeighbour([&] { return plantLink(site / "radius/dialmate.prom", site.privatePath("decoy")); });
  struct Case {
    const char* file;
    const char* line;  // in the log, or none when the file is written
  } cases[] = {
      {"shared/dialmate.prom",
       "shared/dialmate.prom: shared may be written by other users -- metrics not written."},
      {"radius/dialmate.prom", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult run =
        runProgram(site.site().path(), "", 20s, Launch{{"--once", "--metrics", c.file}, {}, false});
    ASSERT_FALSE(run.timedOut) << run.output;
    if (c.line != nullptr) {
      EXPECT_THAT(run.output, HasSubstr(c.line));
      EXPECT_FALSE(site.site().exists(c.file));
    } else {
      EXPECT_THAT(run.output, Not(HasSubstr("metrics not written"))) << run.output;
      struct stat status {};
      ASSERT_EQ(lstat((site / c.file).c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0644u);
      EXPECT_THAT(site.site().read(c.file), HasSubstr("dialmate_cycles_total 1"));
    }
    site.expectDecoysUntouched();
  }
  EXPECT_TRUE(site.site().entries("shared").empty());
}

}  // namespace
}  // namespace dialmate::e2e
