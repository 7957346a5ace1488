// A file system held in memory, for tests: the same contract as the host's (file_system.h),
// checked by the same contract tests.
//
// Paths are taken from the root; a relative path starts at the root too. Every call walks its
// path as the host's does, keeping the link rule at every component. One process uses it, of
// root's unless runAs says otherwise: a lock is refused only while holdLock says that another
// program holds one. Directory renames are not supported (EXDEV), so a directory is held by its
// path (PathDirectory, forwarding_file_system.h).
#ifndef DIALMATE_PLATFORM_TESTING_MEMORY_FILE_SYSTEM_H_
#define DIALMATE_PLATFORM_TESTING_MEMORY_FILE_SYSTEM_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace dialmate {

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  // Set-up and inspection for tests. Paths as for the calls; parents must exist.
  void makeDirectory(const std::string& path, std::uint32_t mode = 0755, std::uint32_t owner = 0,
                     std::uint32_t group = 0);
  void putFile(const std::string& path, const std::string& contents, std::uint32_t mode = 0644);
  void putLink(const std::string& path, const std::string& target, std::uint32_t owner = 0);
  // A FIFO, device or socket: it holds nothing, and opening it is refused as the host does.
  void putSpecial(const std::string& path, FileType type);
  void setOwner(const std::string& path, std::uint32_t owner);
  // The process's user, whose links are followed and whose files it makes, and its groups (the
  // first one the group of the files it makes). As the host has it, a process of another user
  // than root's gives a file of its own only a group of its own, and no other owner.
  void runAs(std::uint32_t user, std::vector<std::uint32_t> groups);
  // The contents of the file the path names (links followed); empty when there is none.
  std::string contents(const std::string& path) const;
  bool exists(const std::string& path) const;
  // Another program, the process `holder` (0: one the host cannot name), holds (or no longer
  // holds) a lock on the file the path names.
  void holdLock(const std::string& path, bool held, std::int64_t holder = 0);
  // The program runs as an account other than root, a member of these groups (by default it
  // runs as root): runAs the user of the first one's number, in them all; none, as root.
  void runInGroups(std::vector<std::uint32_t> groups) {
    const std::uint32_t user = groups.empty() ? 0 : groups.front();
    runAs(user, std::move(groups));
  }
  // Data syncs of files, and syncs of directories, so far.
  int dataSyncs() const { return dataSyncs_; }
  int directorySyncs() const { return directorySyncs_; }

  int openExisting(const std::string& path, std::unique_ptr<File>* file) override;
  int openExistingNoFollow(const std::string& path, std::unique_ptr<File>* file) override;
  int createNew(const std::string& path, std::unique_ptr<File>* file) override;
  int createUnique(const std::string& prefix, std::string* path,
                   std::unique_ptr<File>* file) override;
  int status(const std::string& path, bool followLinks, FileStatus* status) override;
  int listDirectory(const std::string& path, std::vector<std::string>* names) override;
  int rename(const std::string& from, const std::string& to) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int openOrCreate(const std::string& path, std::unique_ptr<File>* file) override;
  int remove(const std::string& path) override;
  int resolveLinks(const std::string& path, std::string* target) override;
  int readLink(const std::string& path, std::string* contents) override;
  int syncDirectory(const std::string& path) override;
  int openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) override;
  bool accountInGroup(std::uint32_t group) override {
    return user_ != 0 && std::find(groups_.begin(), groups_.end(), group) != groups_.end();
  }
  std::int64_t fileTimeNow() override { return now_; }
  // The host's words: the codes are the host's.
  std::string errorText(int code) override;
  // "root" for root, and the id in digits for every other user: the memory has no accounts.
  std::string userName(std::uint32_t user) override {
    return user == 0 ? "root" : std::to_string(user);
  }
  // Time passes (nanoseconds): changes after it are stamped later, and files grow older.
  void passTime(std::int64_t nanoseconds) { now_ += nanoseconds; }

  struct Node;

 private:
  friend class MemoryFile;
  // The node a normalized path names, or null; *code says why when null (ENOENT, ENOTDIR).
  std::shared_ptr<Node> find(const std::string& normalized, int* code) const;
  int parentCheck(const std::string& normalized) const;
  // The walk of file_system.h over the nodes: *normalized receives the path of the entry at its
  // end, every link on the way replaced by what it names (the one at the end too when
  // followLast). By the link rule when asked (EACCES, *normalized the refused link); set-up and
  // inspection follow every link.
  int walk(const std::string& path, bool followLast, std::string* normalized,
           bool byLinkRule = true) const;
  // File::setOwner's rule, for the process's user.
  int giveOwner(Node& node, std::uint32_t owner, std::uint32_t group);
  int openNode(const std::string& normalized, std::unique_ptr<File>* file);
  // Puts the node under the normalized name, in the place of what was there.
  void name(const std::string& normalized, std::shared_ptr<Node> node);
  // A change of the node's contents: its times move on (one tick per change, so that every
  // change is seen).
  void touch(Node& node);
  void describe(const Node& node, FileStatus* status) const;

  std::map<std::string, std::shared_ptr<Node>> nodes_;  // normalized path -> node
  std::uint64_t nextInode_ = 2;
  // The file time now; every change is stamped with it and moves it on by one, so that no two
  // changes have the same time.
  std::int64_t now_ = std::int64_t{1'700'000'000} * 1'000'000'000;
  int dataSyncs_ = 0;
  int directorySyncs_ = 0;
  std::uint32_t user_ = 0;
  std::vector<std::uint32_t> groups_{0};
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_MEMORY_FILE_SYSTEM_H_
