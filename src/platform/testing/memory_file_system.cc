/*
 * Keeps a tree of files, directories and links as one sorted map from normalized path to node. A
 * call on a path first has walk turn it into a key, following links on the way, and then works on
 * the node under that key. An open MemoryFile shares the node itself, not its name, so it goes on
 * working after the name is removed or given to another file. Contents changes are stamped from
 * the clock now_, and failures come back as errno values.
 */
#include "platform/testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/host_error.h"
#include "platform/testing/forwarding_file_system.h"

namespace dialmate {

// What a name stands for. A directory does not list its entries; they are found by the prefix of
// their keys in nodes_. The node lives as long as a name or an open file shares it.
struct MemoryFileSystem::Node {
  enum class Kind { File, Directory, Link, Special } kind = Kind::File;
  FileType specialType = FileType::Fifo;  // a Special node's type
  std::string data;  // a file's bytes, or a link's target
  std::uint32_t mode = 0644;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint64_t links = 0;  // the names it has
  // Kept on the node, so files opened before holdLock was called see the lock too.
  bool lockedElsewhere = false;
  std::int64_t lockHolder = 0;

  FileType type() const {
    switch (kind) {
      case Kind::File: return FileType::Regular;
      case Kind::Directory: return FileType::Directory;
      case Kind::Link: return FileType::SymbolicLink;
      case Kind::Special: break;
    }
    return specialType;
  }
};

namespace {

// The links one walk may follow; the 41st ends it with ELOOP, which is also how a ring of links
// comes to an end.
constexpr int kMaxLinks = 40;
// All nodes are on the one device, so the inode alone tells two of them apart.
constexpr std::uint64_t kDevice = 1;

std::string entryOf(const std::string& directory, const std::string& name) {
  // The root already ends in a slash; without this case its entries would get keys such as
  // "//name".
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// "/" followed by the components, "." and ".." worked out; "/" for the root.
std::string normalize(const std::string& path) {
  // Works on the text alone and looks at no links: "/a/link/.." becomes "/a", where walk would go
  // to the parent of what the link names.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // At the root ".." has nothing to take off and stays there.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

}  // namespace

// An open file. Closing it lets go of the node, after which its other calls answer EBADF; closing
// again does nothing. It refers to the file system it came from, which must outlive it.
class MemoryFile : public File {
 public:
  MemoryFile(MemoryFileSystem& fileSystem, std::shared_ptr<MemoryFileSystem::Node> node)
      : fileSystem_(fileSystem), node_(std::move(node)) {}

  int readAt(std::uint64_t offset, char* data, std::size_t length,
             std::size_t* bytesRead) override {
    if (!node_) return EBADF;
    const std::string& bytes = node_->data;
    // At or past the end a read succeeds with 0 bytes, and the comparison comes first so that the
    // unsigned subtraction cannot wrap. With 10 bytes held, 5 asked for at offset 8 give 2.
    std::size_t n = offset >= bytes.size() ? 0 : std::min<std::size_t>(length, bytes.size() - offset);
    if (n > 0) std::memcpy(data, bytes.data() + offset, n);
    *bytesRead = n;
    return 0;
  }
  int writeAt(std::uint64_t offset, const char* data, std::size_t length) override {
    if (!node_) return EBADF;
    std::string& bytes = node_->data;
    // A write beyond the end fills the gap with zeros: 2 bytes written at offset 5 of a 3-byte
    // file make it 7 long, with bytes 3 and 4 zero.
    if (bytes.size() < offset + length) bytes.resize(offset + length, '\0');
    std::memcpy(bytes.data() + offset, data, length);
    fileSystem_.touch(*node_);
    return 0;
  }
  int append(const char* data, std::size_t length, std::uint64_t* endOffset) override {
    if (!node_) return EBADF;
    node_->data.append(data, length);
    fileSystem_.touch(*node_);
    // endOffset may be null when the caller has no use for it.
    if (endOffset != nullptr) *endOffset = node_->data.size();
    return 0;
  }
  int size(std::uint64_t* size) override {
    if (!node_) return EBADF;
    *size = node_->data.size();
    return 0;
  }
  int identity(FileIdentity* identity) override {
    if (!node_) return EBADF;
    *identity = {kDevice, node_->inode};
    return 0;
  }
  int status(FileStatus* status) override {
    if (!node_) return EBADF;
    fileSystem_.describe(*node_, status);
    return 0;
  }
  int truncate(std::uint64_t size) override {
    if (!node_) return EBADF;
    node_->data.resize(size, '\0');
    fileSystem_.touch(*node_);
    return 0;
  }
  int syncData() override {
    if (!node_) return EBADF;
    // There is nothing to flush; the count lets a test see that a sync was asked for.
    ++fileSystem_.dataSyncs_;
    return 0;
  }
  int lockExclusive() override {
    if (!node_) return EBADF;
    // Taking the lock leaves no mark on the node, so two open files of this process never refuse
    // each other.
    return node_->lockedElsewhere ? EAGAIN : 0;
  }
  int unlock() override { return node_ ? 0 : EBADF; }
  int lockHolder(std::int64_t* holder) override {
    if (!node_) return EBADF;
    *holder = node_->lockedElsewhere ? node_->lockHolder : 0;
    return 0;
  }
  int linkCount(std::uint64_t* count) override {
    if (!node_) return EBADF;
    *count = node_->links;
    return 0;
  }
  int setOwner(std::uint32_t owner, std::uint32_t group) override {
    if (!node_) return EBADF;
    return fileSystem_.giveOwner(*node_, owner, group);
  }
  int setMode(std::uint32_t mode) override {
    if (!node_) return EBADF;
    // As on the host, only root and the file's owner may change its mode.
    if (fileSystem_.user_ != 0 && fileSystem_.user_ != node_->owner) return EPERM;
    node_->mode = mode & 07777;
    // The contents are the same, so only the change time moves, not the modification time.
    node_->changed = ++fileSystem_.now_;
    return 0;
  }
  int close() override {
    node_.reset();
    return 0;
  }

 private:
  MemoryFileSystem& fileSystem_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
};

// The root must be there before any other call: parentCheck climbs until it meets an existing
// directory, and "/" is the last one it can meet. It takes inode 1, and nextInode_ starts at 2.
MemoryFileSystem::MemoryFileSystem() {
  auto root = std::make_shared<Node>();
  root->kind = Node::Kind::Directory;
  root->mode = 0755;
  root->inode = 1;
  name("/", root);
}

void MemoryFileSystem::name(const std::string& normalized, std::shared_ptr<Node> node) {
  std::shared_ptr<Node>& entry = nodes_[normalized];
  // Putting a node where it already is must not count the name twice.
  if (entry == node) return;
  // The node that loses its place has one name fewer, but files open on it keep it alive.
  if (entry) --entry->links;
  ++node->links;
  entry = std::move(node);
}

// *code is written only when null is returned, so callers judge by the pointer.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::find(const std::string& normalized,
                                                               int* code) const {
  auto it = nodes_.find(normalized);
  if (it != nodes_.end()) return it->second;
  *code = parentCheck(normalized);
  // The parent is a directory, so it is the entry itself that is missing.
  if (*code == 0) *code = ENOENT;
  return nullptr;
}

// 0 when the parent is a directory; ENOENT or ENOTDIR as the host says it.
int MemoryFileSystem::parentCheck(const std::string& normalized) const {
  if (normalized == "/") return 0;
  std::string parent = directoryOf(normalized);
  auto it = nodes_.find(parent);
  if (it == nodes_.end()) {
    // The nearest ancestor that exists decides. For "/a/b/c" with no "/a/b", the answer is ENOTDIR
    // when "/a" is a file and ENOENT when it is a directory.
    int code = parentCheck(parent);
    return code != 0 ? code : ENOENT;
  }
  return it->second->kind == Node::Kind::Directory ? 0 : ENOTDIR;
}

// current is the part already resolved, free of links, and rest holds the components still to
// come. With "/a/l" a link to "/b", the path "/a/l/x" gets to "/a", puts "b" in front of "x",
// starts again from "/" and ends at "/b/x".
int MemoryFileSystem::walk(const std::string& path, bool followLast, std::string* normalized,
                           bool byLinkRule) const {
  const std::vector<std::string> components = pathComponents(path);
  std::deque<std::string> rest(components.begin(), components.end());
  std::string current = "/";
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    if (name == "..") {
      // current has no links left in it, so ".." after a link goes to the parent of the link's
      // target.
      current = directoryOf(current);
      continue;
    }
    std::string next = entryOf(current, name);
    auto it = nodes_.find(next);
    // A missing last component is no error here: callers that create need its path, and the others
    // find it missing when they look it up.
    if ((last && !followLast) || (last && it == nodes_.end())) {
      current = std::move(next);
      break;
    }
    if (it == nodes_.end()) return ENOENT;
    const Node& node = *it->second;
    if (node.kind == Node::Kind::Link) {
      if (byLinkRule && !linkMayBeFollowed(node.owner, user_)) {
        *normalized = next;
        return EACCES;
      }
      // Counted over the whole walk, including links met inside the targets of other links.
      if (++links > kMaxLinks) return ELOOP;
      const std::vector<std::string> more = pathComponents(node.data);
      rest.insert(rest.begin(), more.begin(), more.end());
      // A relative target goes on from the directory that holds the link, since current has not
      // moved onto the link.
      if (!node.data.empty() && node.data[0] == '/') current = "/";
      continue;
    }
    // This refuses "/file/.." as well, because the ".." is still waiting in rest.
    if (!last && node.kind != Node::Kind::Directory) return ENOTDIR;
    current = std::move(next);
  }
  *normalized = current;
  return 0;
}

int MemoryFileSystem::giveOwner(Node& node, std::uint32_t owner, std::uint32_t group) {
  // Naming the owner or group the node already has is no change, so it is not refused to anyone.
  const bool ownerChanges = owner != File::kUnchanged && owner != node.owner;
  const bool groupChanges = group != File::kUnchanged && group != node.group;
  const bool groupOfOurs = std::find(groups_.begin(), groups_.end(), group) != groups_.end();
  // Both parts are checked before either is set, so a refused call changes nothing. User 5 in
  // groups 5 and 7 may give a file of its own group 7, but not group 8, and not another owner.
  if (user_ != 0 && (ownerChanges || (groupChanges && (node.owner != user_ || !groupOfOurs)))) {
    return EPERM;
  }
  if (ownerChanges) node.owner = owner;
  if (groupChanges) node.group = group;
  node.changed = ++now_;
  return 0;
}

void MemoryFileSystem::runAs(std::uint32_t user, std::vector<std::uint32_t> groups) {
  user_ = user;
  // groups_ is never left empty, because createNew takes its first entry.
  groups_ = groups.empty() ? std::vector<std::uint32_t>{user} : std::move(groups);
}

void MemoryFileSystem::touch(Node& node) {
  // The clock moves before the stamp, so a change is later than any fileTimeNow() read before it.
  node.modified = node.changed = ++now_;
}

void MemoryFileSystem::describe(const Node& node, FileStatus* status) const {
  *status = FileStatus{};
  status->exists = true;
  status->type = node.type();
  status->isDirectory = node.kind == Node::Kind::Directory;
  status->isSymbolicLink = node.kind == Node::Kind::Link;
  // For a link this is the length of its target, as the host reports it.
  status->size = node.data.size();
  status->identity = {kDevice, node.inode};
  status->mode = node.mode;
  status->owner = node.owner;
  status->group = node.group;
  status->modified = node.modified;
  status->changed = node.changed;
}

// The path is worked out as text, so links in it are not followed, unlike in putFile.
void MemoryFileSystem::makeDirectory(const std::string& path, std::uint32_t mode,
                                     std::uint32_t owner, std::uint32_t group) {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Directory;
  node->mode = mode;
  node->owner = owner;
  node->group = group;
  node->inode = nextInode_++;
  name(normalize(path), node);
}

void MemoryFileSystem::putSpecial(const std::string& path, FileType type) {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Special;
  node->specialType = type;
  node->inode = nextInode_++;
  name(normalize(path), node);
}

// A link gets the owner itself, not what it names, which is how a test sets up a link for the link
// rule. No time moves, and a missing path is ignored.
void MemoryFileSystem::setOwner(const std::string& path, std::uint32_t owner) {
  auto it = nodes_.find(normalize(path));
  if (it != nodes_.end()) it->second->owner = owner;
}

void MemoryFileSystem::putFile(const std::string& path, const std::string& contents,
                               std::uint32_t mode) {
  std::string normalized;
  // Links are followed whoever owns them, so the contents land in the file that a link names.
  walk(path, true, &normalized, false);
  auto found = nodes_.find(normalized);
  // An existing node is kept: its inode and owner stay, and files open on it see the new contents.
  // A new one belongs to root, whatever runAs said.
  std::shared_ptr<Node> node = found == nodes_.end() ? nullptr : found->second;
  if (!node) {
    node = std::make_shared<Node>();
    node->inode = nextInode_++;
    name(normalized, node);
  }
  node->data = contents;
  node->mode = mode;
  touch(*node);
}

// The target is stored as given and need not exist; walk reads it each time it meets the link.
void MemoryFileSystem::putLink(const std::string& path, const std::string& target,
                               std::uint32_t owner) {
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Link;
  node->data = target;
  node->mode = 0777;
  node->owner = owner;
  node->inode = nextInode_++;
  name(normalize(path), node);
}

std::string MemoryFileSystem::contents(const std::string& path) const {
  std::string normalized;
  if (walk(path, true, &normalized, false) != 0) return {};
  auto it = nodes_.find(normalized);
  return it == nodes_.end() ? std::string() : it->second->data;
}

// Looks for the name itself without following links: a link whose target is missing exists, while
// a path that leads through a link is not found.
bool MemoryFileSystem::exists(const std::string& path) const {
  return nodes_.count(normalize(path)) != 0;
}

// Links are followed to the file that is marked; when there is none, nothing happens.
void MemoryFileSystem::holdLock(const std::string& path, bool held, std::int64_t holder) {
  std::string normalized;
  if (walk(path, true, &normalized, false) != 0) return;
  auto it = nodes_.find(normalized);
  if (it == nodes_.end()) return;
  it->second->lockedElsewhere = held;
  it->second->lockHolder = holder;
}

int MemoryFileSystem::openNode(const std::string& normalized, std::unique_ptr<File>* file) {
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  switch (node->kind) {
    case Node::Kind::File: break;
    case Node::Kind::Directory: return EISDIR;
    // Reached only when the walk did not follow the last component, so it is the answer to opening
    // a link by a call that refuses links.
    case Node::Kind::Link: return ELOOP;
    case Node::Kind::Special: return ENXIO;
  }
  *file = std::make_unique<MemoryFile>(*this, node);
  return 0;
}

int MemoryFileSystem::openExisting(const std::string& path, std::unique_ptr<File>* file) {
  std::string normalized;
  // A missing file passes the walk and is turned into ENOENT by find in openNode.
  if (int code = walk(path, true, &normalized)) return code;
  return openNode(normalized, file);
}

int MemoryFileSystem::openExistingNoFollow(const std::string& path,
                                           std::unique_ptr<File>* file) {
  std::string normalized;
  if (int code = walk(path, false, &normalized)) return code;
  return openNode(normalized, file);
}

int MemoryFileSystem::createNew(const std::string& path, std::unique_ptr<File>* file) {
  std::string normalized;
  if (int code = walk(path, false, &normalized)) return code;
  // The last component was not followed, so a link there counts as existing even when its target
  // does not.
  if (nodes_.count(normalized) != 0) return EEXIST;
  if (int code = parentCheck(normalized)) return code;
  auto node = std::make_shared<Node>();
  node->mode = 0600;
  node->owner = user_;
  node->group = groups_.front();
  node->inode = nextInode_++;
  touch(*node);
  name(normalized, node);
  *file = std::make_unique<MemoryFile>(*this, node);
  return 0;
}

int MemoryFileSystem::createUnique(const std::string& prefix, std::string* path,
                                   std::unique_ptr<File>* file) {
  // Names are tried until one is free, beginning at the next inode number. Any error but EEXIST
  // ends the search, and *path is written only on success.
  for (std::uint64_t suffix = nextInode_;; ++suffix) {
    std::string name = prefix + std::to_string(suffix);
    int code = createNew(name, file);
    if (code == EEXIST) continue;
    if (code == 0) *path = name;
    return code;
  }
}

int MemoryFileSystem::openOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  std::string normalized;
  if (int code = walk(path, false, &normalized)) return code;
  // The walked path has no links left on the way, so the second walk in createNew ends at the same
  // entry.
  if (nodes_.count(normalized) == 0) return createNew(normalized, file);
  // Never through a link; anything but a regular file as the host refuses it.
  return openNode(normalized, file);
}

int MemoryFileSystem::status(const std::string& path, bool followLinks, FileStatus* status) {
  *status = FileStatus{};
  std::string normalized;
  int code = walk(path, followLinks, &normalized);
  // A path that leads nowhere is an answer, not a failure: the call returns 0 with the status
  // still blank. Other codes, such as a refused link or too many of them, are passed on.
  if (code == ENOENT || code == ENOTDIR) return 0;
  if (code != 0) return code;
  auto it = nodes_.find(normalized);
  if (it == nodes_.end()) return 0;
  describe(*it->second, status);
  return 0;
}

int MemoryFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  std::string normalized;
  if (int code = walk(path, true, &normalized)) return code;
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  if (node->kind != Node::Kind::Directory) return ENOTDIR;
  // Cleared only after the checks, so a failed call leaves the caller's list as it was.
  names->clear();
  std::string prefix = normalized == "/" ? "/" : normalized + "/";
  // The map is sorted, so everything below the directory stands together from its prefix on, and
  // the first key without the prefix ends the search.
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    // Only direct entries count: for "/a/" the key "/a/b" is listed and "/a/b/c" is not. The size
    // check leaves out the root's own key when the root is listed.
    if (key.size() > prefix.size() && key.find('/', prefix.size()) == std::string::npos) {
      names->push_back(key.substr(prefix.size()));
    }
  }
  return 0;
}

int MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  std::string source;
  std::string destination;
  if (int code = walk(from, false, &source)) return code;
  if (int code = walk(to, false, &destination)) return code;
  int code = 0;
  auto node = find(source, &code);
  if (!node) return code;
  // Entries below a directory are keyed by their full paths, so moving its node alone would leave
  // them behind.
  if (node->kind == Node::Kind::Directory) return EXDEV;
  if (int parent = parentCheck(destination)) return parent;
  auto existing = nodes_.find(destination);
  if (existing != nodes_.end() && existing->second->kind == Node::Kind::Directory) return EISDIR;
  // Without this, name would find the node already in place and the erase below would then delete
  // the file.
  if (source == destination) return 0;
  name(destination, node);
  // name has just counted the destination, so dropping the source brings the count back to what it
  // was.
  --node->links;
  nodes_.erase(source);
  return 0;
}

int MemoryFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  std::string source;
  std::string destination;
  if (int code = walk(from, false, &source)) return code;
  if (int code = walk(to, false, &destination)) return code;
  int code = 0;
  if (!find(source, &code)) return code;
  // A link at the destination counts as taken, and so does the source's own name: renaming a file
  // to itself gives EEXIST here, but 0 from rename.
  if (nodes_.count(destination) != 0) return EEXIST;
  return rename(source, destination);
}

int MemoryFileSystem::remove(const std::string& path) {
  std::string normalized;
  if (int code = walk(path, false, &normalized)) return code;
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  // Only directories are refused; a link is removed itself and its target stays.
  if (node->kind == Node::Kind::Directory) return EISDIR;
  // Files still open on the node then report one link fewer, 0 when this was its last name, as on
  // the host after an unlink.
  --node->links;
  nodes_.erase(normalized);
  return 0;
}

int MemoryFileSystem::resolveLinks(const std::string& path, std::string* target) {
  // A missing last component does not fail the walk, so such a path still has its links replaced.
  int code = walk(path, true, target);
  // A directory on the way is missing: the rest of the path is unchanged.
  if (code == ENOENT || code == ENOTDIR) *target = normalize(path);
  return code == ENOENT || code == ENOTDIR ? 0 : code;
}

int MemoryFileSystem::readLink(const std::string& path, std::string* contents) {
  std::string normalized;
  if (int code = walk(path, false, &normalized)) return code;
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  // The host's readlink gives EINVAL too for anything that is not a link.
  if (node->kind != Node::Kind::Link) return EINVAL;
  *contents = node->data;
  return 0;
}

int MemoryFileSystem::syncDirectory(const std::string& path) {
  std::string normalized;
  if (int code = walk(path, true, &normalized)) return code;
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  if (node->kind != Node::Kind::Directory) return ENOTDIR;
  // Counted only once the path has proved to be a directory, so refused syncs do not show in
  // directorySyncs.
  ++directorySyncs_;
  return 0;
}

int MemoryFileSystem::openDirectory(const std::string& path,
                                    std::unique_ptr<Directory>* directory) {
  std::string normalized;
  if (int code = walk(path, true, &normalized)) return code;
  int code = 0;
  auto node = find(normalized, &code);
  if (!node) return code;
  // The checks are made at opening, and the directory is then given the path as the caller wrote
  // it, not the walked one.
  if (node->kind != Node::Kind::Directory) return ENOTDIR;
  *directory = std::make_unique<PathDirectory>(*this, path);
  return 0;
}

std::string MemoryFileSystem::errorText(int code) { return hostErrorText(code); }

}  // namespace dialmate
