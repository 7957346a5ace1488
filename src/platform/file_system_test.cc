// The file-system contract, run against the host's implementation in a temporary directory
// and against the in-memory one, so that the two cannot drift apart.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "tests/support/temporary_site.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;

// One implementation under test, with a directory of its own to work in.
class Subject {
 public:
  // Subjects are held and deleted through unique_ptr<Subject>, so without a virtual destructor the
  // derived members would not be destroyed.
  virtual ~Subject() = default;
  // The reference points into the subject, so it may be used only while the subject lives.
  virtual FileSystem& fileSystem() = 0;
  // Given without a closing slash, since at() puts one between this and the name.
  virtual const std::string& root() const = 0;
  // The make functions set the scene for a test; the calls being tested go through fileSystem().
  virtual void makeDirectory(const std::string& path) = 0;
  virtual void makeLink(const std::string& path, const std::string& target) = 0;
  virtual void makeFifo(const std::string& path) = 0;
  // A directory of the given mode and owner, and a link owned by the given user; false when
  // this process may not give owners.
  virtual bool makeOwnedDirectory(const std::string& path, std::uint32_t mode,
                                  std::uint32_t owner) = 0;
  virtual bool makeOwnedLink(const std::string& path, const std::string& target,
                             std::uint32_t owner) = 0;
};

// Links, directories and FIFOs are made here with std::filesystem and system calls, not through
// PosixFileSystem, so the implementation meets entries it did not make itself.
class HostSubject : public Subject {
 public:
  FileSystem& fileSystem() override { return fileSystem_; }
  const std::string& root() const override { return root_; }
  // Makes one level only. A failure throws, which gtest reports as a failed test, but a directory
  // that is already there passes without a word.
  void makeDirectory(const std::string& path) override { fs::create_directory(path); }
  // The path comes first here and the target second, the reverse of create_symlink and symlink.
  // The target is stored as given, so a relative one counts from the link's own directory.
  void makeLink(const std::string& path, const std::string& target) override {
    fs::create_symlink(target, path);
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this function: the
  // test that called it goes on.
  void makeFifo(const std::string& path) override { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }
  bool makeOwnedDirectory(const std::string& path, std::uint32_t mode,
                          std::uint32_t owner) override {
    // The mode is set last and by chmod, because mkdir's mode is cut by the umask: asking mkdir
    // for 0777 under a umask of 022 would give 0755. The chain stops at the first failure, so a
    // process that may not give owners gets false, with the directory left behind.
    return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), owner, 0) == 0 &&
           ::chmod(path.c_str(), mode) == 0;
  }
  bool makeOwnedLink(const std::string& path, const std::string& target,
                     std::uint32_t owner) override {
    // lchown changes the link itself; chown would follow it and change the owner of the target.
    return ::symlink(target.c_str(), path.c_str()) == 0 && ::lchown(path.c_str(), owner, 0) == 0;
  }

 private:
  PosixFileSystem fileSystem_;
  testing_support::TemporarySite site_;
  // Must stay declared after site_, because members are initialised in the order of their
  // declaration and this one reads site_.
  std::string root_ = site_.path().string();
};

class MemorySubject : public Subject {
 public:
  // The body runs after the members are initialised, so root_ already holds "/work" although it is
  // declared below.
  MemorySubject() { fileSystem_.makeDirectory(root_); }
  FileSystem& fileSystem() override { return fileSystem_; }
  const std::string& root() const override { return root_; }
  void makeDirectory(const std::string& path) override { fileSystem_.makeDirectory(path); }
  void makeLink(const std::string& path, const std::string& target) override {
    fileSystem_.putLink(path, target);
  }
  void makeFifo(const std::string& path) override {
    fileSystem_.putSpecial(path, FileType::Fifo);
  }
  bool makeOwnedDirectory(const std::string& path, std::uint32_t mode,
                          std::uint32_t owner) override {
    fileSystem_.makeDirectory(path, mode, owner);
    // Owners are only recorded here, so tests that skip on a host without the right to give owners
    // still run in memory.
    return true;
  }
  bool makeOwnedLink(const std::string& path, const std::string& target,
                     std::uint32_t owner) override {
    fileSystem_.putLink(path, target, owner);
    return true;
  }

 private:
  MemoryFileSystem fileSystem_;
  std::string root_ = "/work";
};

// The host passed through the fault wrapper with no fault set: it must change nothing.
class WrappedHostSubject : public HostSubject {
 public:
  // Only calls through fileSystem() pass the wrapper; the inherited make functions still act on
  // the host directly.
  FileSystem& fileSystem() override { return faults_; }

 private:
  // The qualified name matters: a plain fileSystem() would reach the override above and hand
  // faults_ a reference to itself. The base part is built before this member and destroyed after
  // it, so the wrapped file system outlives its wrapper.
  FaultFileSystem faults_{HostSubject::fileSystem()};
};

using Factory = std::function<std::unique_ptr<Subject>()>;

// The parameter is a factory and not a subject, so each test gets a subject of its own and leaves
// nothing behind in another's.
class FileSystemContract : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override {
    subject_ = GetParam()();
    // With an empty root, at("a") would be "/a", in the real root directory. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_FALSE(subject_->root().empty());
  }
  FileSystem& files() { return subject_->fileSystem(); }
  // The name may have several parts, as in "real/users"; directories on the way must have been
  // made before.
  std::string at(const std::string& name) const { return subject_->root() + "/" + name; }

  // Gives null when the file could not be made, since ASSERT cannot be used in a function that
  // returns a value. A test that goes on to use the file should check it first, while one that
  // only needs the file to be there may drop the result.
  std::unique_ptr<File> create(const std::string& name, const std::string& bytes) {
    std::unique_ptr<File> file;
    EXPECT_EQ(files().createNew(at(name), &file), 0) << name;
    if (file) {
      EXPECT_EQ(file->writeAt(0, bytes.data(), bytes.size()), 0);
    }
    return file;
  }
  // Reads from offset 0 whatever was read or written before. The buffer is made as large as the
  // reported size and then cut to the bytes that came, so a short read shows up as a shorter
  // string and not as trailing zeros.
  std::string read(File& file) {
    std::uint64_t size = 0;
    EXPECT_EQ(file.size(&size), 0);
    std::string bytes(size, '\0');
    std::size_t got = 0;
    EXPECT_EQ(file.readAt(0, bytes.data(), bytes.size(), &got), 0);
    bytes.resize(got);
    return bytes;
  }
  std::string contentsOf(const std::string& name) {
    std::unique_ptr<File> file;
    if (files().openExisting(at(name), &file) != 0) return "<none>";
    return read(*file);
  }

  // Destroyed with the fixture, after the test body has ended, so files a test holds in local
  // variables are gone before their file system is.
  std::unique_ptr<Subject> subject_;
};

TEST_P(FileSystemContract, MissingThingsAreReportedAsTheHostDoes) {
  std::unique_ptr<File> file;
  FileStatus status;
  std::vector<std::string> names;
  std::string target;
  struct Case {
    const char* name;
    int got;
    int want;
  };
  // The calls run while the list is being built, in its order, and are compared only afterwards.
  // They share their output variables, so the checks below the loop speak for the whole list: a
  // file opened by the last call, for one, would still be there.
  const std::vector<Case> cases = {
      {"open missing", files().openExisting(at("none"), &file), ENOENT},
      {"open in missing directory", files().openExisting(at("no/none"), &file), ENOENT},
      {"create in missing directory", files().createNew(at("no/none"), &file), ENOENT},
      {"remove missing", files().remove(at("none")), ENOENT},
      {"rename missing", files().rename(at("none"), at("other")), ENOENT},
      {"list missing", files().listDirectory(at("no"), &names), ENOENT},
      {"status of missing is no failure", files().status(at("none"), true, &status), 0},
      {"links of missing end at it", files().resolveLinks(at("none"), &target), 0},
      {"open a directory", files().openExisting(subject_->root(), &file), EISDIR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // A missing path is an answer for status(), not an error: the call gives 0 and says so in this
  // field.
  EXPECT_FALSE(status.exists);
  EXPECT_EQ(file, nullptr);
}

TEST_P(FileSystemContract, FilesReadWriteAppendAndCut) {
  auto file = create("a", "hello");
  ASSERT_TRUE(file);
  std::unique_ptr<File> again;
  // createNew is exclusive: a name in use is an error and the file under it is not opened.
  EXPECT_EQ(files().createNew(at("a"), &again), EEXIST);
  FileStatus status;
  ASSERT_EQ(files().status(at("a"), true, &status), 0);
  EXPECT_TRUE(status.exists);
  EXPECT_FALSE(status.isDirectory);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(status.mode & 0077, 0u);  // created private

  std::uint64_t end = 0;
  EXPECT_EQ(file->append(" world", 6, &end), 0);
  // The end reported is the offset just past the appended bytes: 5 of "hello" and 6 of " world"
  // make 11.
  EXPECT_EQ(end, 11u);
  // On Linux, pwrite to a descriptor opened with O_APPEND ignores its offset and would leave
  // "hello worldJ", so an implementation cannot simply keep its files in that mode.
  EXPECT_EQ(file->writeAt(0, "J", 1), 0);  // positioned writes are not sent to the end
  EXPECT_EQ(read(*file), "Jello world");
  char buffer[8];
  // Starts at a value no call here can give, so that a readAt which left it unset would be
  // noticed.
  std::size_t got = 99;
  // Offset 11 is the end of the file: reading there succeeds with no bytes.
  EXPECT_EQ(file->readAt(11, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  // Eight bytes are asked for at offset 6 and five are left, so the call succeeds with got at 5.
  EXPECT_EQ(file->readAt(6, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "world");
  EXPECT_EQ(file->truncate(5), 0);
  EXPECT_EQ(file->syncData(), 0);
  EXPECT_EQ(contentsOf("a"), "Jello");
  EXPECT_EQ(file->lockExclusive(), 0);
  EXPECT_EQ(file->unlock(), 0);
  EXPECT_EQ(file->close(), 0);
  // Closing twice is allowed and gives 0 again; other use of a closed file gives EBADF, as the
  // next line shows.
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(file->size(&end), EBADF);
}

TEST_P(FileSystemContract, RenameReplacesInOneStep) {
  auto oldFile = create("target", "old");
  auto newFile = create("target.new", "new");
  FileIdentity newIdentity;
  // Taken through the open file before the rename, so that the check below can tell that the very
  // same file now stands under the other name, not a copy of it.
  ASSERT_EQ(newFile->identity(&newIdentity), 0);
  EXPECT_EQ(files().rename(at("target.new"), at("target")), 0);
  EXPECT_EQ(contentsOf("target"), "new");
  EXPECT_EQ(contentsOf("target.new"), "<none>");
  // A file open before keeps its old contents; the name now names the new file.
  EXPECT_EQ(read(*oldFile), "old");
  FileStatus status;
  ASSERT_EQ(files().status(at("target"), true, &status), 0);
  EXPECT_EQ(status.identity, newIdentity);
  // On a POSIX host a rename is sure to survive a crash only once the directory holding the name
  // has been synced.
  EXPECT_EQ(files().syncDirectory(subject_->root()), 0);
  EXPECT_EQ(files().remove(at("target")), 0);
  EXPECT_EQ(read(*newFile), "new");  // an open file outlives its name
  EXPECT_EQ(files().remove(at("target")), ENOENT);
}

TEST_P(FileSystemContract, LinksAndDirectories) {
  subject_->makeDirectory(at("real"));
  create("real/users", "u");
  // A relative target counts from the directory of the link, here the root, and not from the
  // working directory.
  subject_->makeLink(at("link"), "real/users");
  // An absolute target this time, and a link to a link: chain leads to link, which leads to
  // real/users.
  subject_->makeLink(at("chain"), at("link"));
  subject_->makeLink(at("dangling"), "real/none");
  // Each of the two names the other, so following them never ends and has to be given up with
  // ELOOP.
  subject_->makeLink(at("loop1"), "loop2");
  subject_->makeLink(at("loop2"), "loop1");

  FileStatus real, viaChain, linkItself;
  ASSERT_EQ(files().status(at("real/users"), true, &real), 0);
  ASSERT_EQ(files().status(at("chain"), true, &viaChain), 0);
  // The second argument says whether to follow links: false looks at the link itself, true at what
  // stands at the end of the chain.
  ASSERT_EQ(files().status(at("link"), false, &linkItself), 0);
  EXPECT_EQ(viaChain.identity, real.identity);
  EXPECT_TRUE(linkItself.isSymbolicLink);
  EXPECT_FALSE(viaChain.isSymbolicLink);

  std::string target;
  // The result is checked by identity, not by spelling. The status is then asked for without
  // following, so a result that was still a link would not match.
  ASSERT_EQ(files().resolveLinks(at("chain"), &target), 0);
  FileStatus resolved;
  ASSERT_EQ(files().status(target, false, &resolved), 0);
  EXPECT_EQ(resolved.identity, real.identity);
  // A link to nothing still resolves: the answer is the path where it ends, and that path does not
  // exist.
  ASSERT_EQ(files().resolveLinks(at("dangling"), &target), 0);
  ASSERT_EQ(files().status(target, false, &resolved), 0);
  EXPECT_FALSE(resolved.exists);
  EXPECT_EQ(files().resolveLinks(at("loop1"), &target), ELOOP);

  std::vector<std::string> names;
  ASSERT_EQ(files().listDirectory(subject_->root(), &names), 0);
  // The listing comes in no promised order, so it is sorted first. It holds bare names of the one
  // level: no "." or "..", and not the file inside real.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chain", "dangling", "link", "loop1", "loop2",
                                             "real"}));
  FileStatus directory;
  ASSERT_EQ(files().status(at("real"), true, &directory), 0);
  EXPECT_TRUE(directory.isDirectory);
  EXPECT_EQ(files().remove(at("real")), EISDIR);
}

// Whatever stands under a name, opening it neither waits nor keeps anything but a regular
// file open; the program's own files are opened without following a link.
TEST_P(FileSystemContract, OnlyRegularFilesAreOpened) {
  create("plain", "p");
  subject_->makeDirectory(at("directory"));
  subject_->makeFifo(at("fifo"));
  subject_->makeLink(at("link"), "plain");
  subject_->makeLink(at("to-fifo"), "fifo");
  // The two open columns differ only for links. When followed, a link gives the answer of its
  // target: 0 for plain, ENXIO for the FIFO. When not followed, both give ELOOP, whatever they
  // lead to.
  struct Case {
    const char* name;
    FileType type;       // lstat
    int open;            // openExisting
    int openNoFollow;    // openExistingNoFollow
  } cases[] = {
      {"plain", FileType::Regular, 0, 0},
      {"directory", FileType::Directory, EISDIR, EISDIR},
      {"fifo", FileType::Fifo, ENXIO, ENXIO},
      {"link", FileType::SymbolicLink, 0, ELOOP},
      {"to-fifo", FileType::SymbolicLink, ENXIO, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStatus status;
    ASSERT_EQ(files().status(at(c.name), false, &status), 0);
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.type, c.type);
    EXPECT_EQ(status.isDirectory, c.type == FileType::Directory);
    EXPECT_EQ(status.isSymbolicLink, c.type == FileType::SymbolicLink);
    std::unique_ptr<File> file;
    EXPECT_EQ(files().openExisting(at(c.name), &file), c.open);
    EXPECT_EQ(file != nullptr, c.open == 0);
    // Emptied between the two calls, or the file from the first would hide that the second gave
    // none.
    file.reset();
    EXPECT_EQ(files().openExistingNoFollow(at(c.name), &file), c.openNoFollow);
    EXPECT_EQ(file != nullptr, c.openNoFollow == 0);
  }
  FileStatus followed;
  ASSERT_EQ(files().status(at("to-fifo"), true, &followed), 0);
  EXPECT_EQ(followed.type, FileType::Fifo);
  // A name taken by a link, a FIFO or a directory is taken: nothing is created through it.
  std::unique_ptr<File> file;
  for (const char* name : {"link", "fifo", "directory"}) {
    EXPECT_EQ(files().createNew(at(name), &file), EEXIST) << name;
  }
  // createNew on "link" leads to this file if it is followed, so unchanged contents show that
  // nothing went through.
  EXPECT_EQ(contentsOf("plain"), "p");
}

// The status of an open file, and its times: every change of the contents moves them on, so
// that a reader can tell whether a file changed while it read it.
TEST_P(FileSystemContract, AnOpenFileTellsItsStatusAndEveryChangeMovesItsTimes) {
  auto file = create("f", "12345");
  ASSERT_TRUE(file);
  FileStatus before;
  ASSERT_EQ(file->status(&before), 0);
  FileStatus named;
  ASSERT_EQ(files().status(at("f"), true, &named), 0);
  EXPECT_TRUE(before.exists);
  EXPECT_EQ(before.type, FileType::Regular);
  EXPECT_EQ(before.size, 5u);
  EXPECT_EQ(before.identity, named.identity);
  // Status by handle and status by name must agree to the last unit of time, or a reader comparing
  // the two would see a change that never happened.
  EXPECT_EQ(before.modified, named.modified);
  EXPECT_EQ(before.changed, named.changed);
  EXPECT_GT(before.modified, 0);

  // Runs one change between two looks at the status. An ASSERT in a lambda leaves only the lambda,
  // so the later changes are still tried.
  auto changed = [&](const char* what, const std::function<int()>& change) {
    FileStatus earlier;
    ASSERT_EQ(file->status(&earlier), 0);
    ASSERT_EQ(change(), 0) << what;
    FileStatus later;
    ASSERT_EQ(file->status(&later), 0);
    // One of the two times moving is enough; neither alone is required to.
    EXPECT_TRUE(later.modified != earlier.modified || later.changed != earlier.changed) << what;
  };
  // The order keeps every step a real change: five bytes are cut to none, five are written, then
  // one is added.
  changed("truncate", [&] { return file->truncate(0); });
  changed("writeAt", [&] { return file->writeAt(0, "abcde", 5); });
  // The end offset is optional: a caller with no use for it passes null.
  changed("append", [&] { return file->append("f", 1, nullptr); });
}

TEST_P(FileSystemContract, ARenameThatReplacesNothingAndTheNamesOfAnOpenFile) {
  create("taken", "work");
  create("detail", "records");
  // On refusal both names must keep their files, so the contents of each are read back.
  EXPECT_EQ(files().renameNoReplace(at("detail"), at("taken")), EEXIST);
  EXPECT_EQ(contentsOf("taken"), "work");
  EXPECT_EQ(contentsOf("detail"), "records");
  EXPECT_EQ(files().renameNoReplace(at("none"), at("other")), ENOENT);
  ASSERT_EQ(files().remove(at("taken")), 0);
  EXPECT_EQ(files().renameNoReplace(at("detail"), at("taken")), 0);
  EXPECT_EQ(contentsOf("taken"), "records");
  EXPECT_EQ(contentsOf("detail"), "<none>");

  // A renamed file keeps a name; a removed one has none, though it is still open.
  std::unique_ptr<File> file;
  ASSERT_EQ(files().openExisting(at("taken"), &file), 0);
  // Starts at 9, which is neither answer expected below, so a call that set nothing would fail the
  // check.
  std::uint64_t links = 9;
  EXPECT_EQ(file->linkCount(&links), 0);
  EXPECT_EQ(links, 1u);
  ASSERT_EQ(files().rename(at("taken"), at("rotated")), 0);
  EXPECT_EQ(file->linkCount(&links), 0);
  EXPECT_EQ(links, 1u);
  ASSERT_EQ(files().remove(at("rotated")), 0);
  EXPECT_EQ(file->linkCount(&links), 0);
  // A count of 0 is how the holder of an open file can learn that its name has been removed, which
  // reading the file would not tell it.
  EXPECT_EQ(links, 0u);
}

TEST_P(FileSystemContract, AFileOfOurOwnIsMadeOnceAndNeverThroughALink) {
  std::unique_ptr<File> own;
  ASSERT_EQ(files().openOrCreate(at("lock"), &own), 0);
  FileStatus status;
  ASSERT_EQ(files().status(at("lock"), false, &status), 0);
  EXPECT_EQ(status.mode & 0077, 0u);
  EXPECT_EQ(own->writeAt(0, "x", 1), 0);
  EXPECT_EQ(own->lockExclusive(), 0);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  std::int64_t holder = -1;
  EXPECT_EQ(own->lockHolder(&holder), 0);
  EXPECT_EQ(holder, 0);  // the process's own lock is in nobody's way
  std::unique_ptr<File> again;
  ASSERT_EQ(files().openOrCreate(at("lock"), &again), 0);
  EXPECT_EQ(read(*again), "x");  // opened as it is, not cut

  // The target is never made, so a call that followed the link would create it; the check on
  // "target" below would show that.
  subject_->makeLink(at("planted"), "target");
  subject_->makeDirectory(at("directory"));
  subject_->makeFifo(at("fifo"));
  // Shared by the four refused calls; that it is still null at the end shows that none of them
  // gave a file.
  std::unique_ptr<File> refused;
  EXPECT_EQ(files().openOrCreate(at("planted"), &refused), ELOOP);
  EXPECT_EQ(contentsOf("target"), "<none>");  // nothing made where the link points
  EXPECT_EQ(files().openOrCreate(at("directory"), &refused), EISDIR);
  EXPECT_EQ(files().openOrCreate(at("fifo"), &refused), ENXIO);  // at once: no reader waited for
  EXPECT_EQ(files().openOrCreate(at("no/lock"), &refused), ENOENT);
  EXPECT_EQ(refused, nullptr);
}

// The link rule at every component of every path, whatever the directory's mode: a link is
// followed only when root or the process's own user owns it (here both root), wherever it
// stands; another user's is refused, and its path named, also in that user's own directory.
TEST_P(FileSystemContract, ALinkIsFollowedOnlyWhenRootOrTheProcesssOwnUserOwnsIt) {
  // Must differ from root's 0 and from the user running the test, or the links given to it would
  // be followed.
  constexpr std::uint32_t kOther = 65534;
  create("real", "r");
  const std::string real = at("real");
  if (!subject_->makeOwnedDirectory(at("tmp"), 01777, 0) ||
      !subject_->makeOwnedDirectory(at("theirs"), 0755, kOther) ||
      !subject_->makeOwnedDirectory(at("open"), 0777, 0)) {
    GTEST_SKIP() << "this process may not give owners";
  }
  subject_->makeDirectory(at("sub"));
  create("sub/file", "s");
  // Every link is owned by root or by kOther, and the directories cover a sticky one, one of
  // kOther's and one open to all, so only the link's owner can explain the outcome.
  struct Case {
    const char* link;
    std::uint32_t owner;
    const char* target;  // relative to the root, or "" for the real file
    bool followed;
  } cases[] = {
      {"tmp/roots", 0, "", true},
      {"tmp/others", kOther, "", false},
      {"theirs/owners", kOther, "", false},  // in its owner's own directory too
      {"theirs/roots", 0, "", true},
      {"open/others", kOther, "", false},
      {"tmp/chain", 0, "tmp/others", false},  // the second link of the chain is refused
  };
  for (const Case& c : cases) {
    // Targets are absolute: "tmp/roots" has an empty target and points to the file real, while
    // "tmp/chain" points to the link tmp/others.
    ASSERT_TRUE(subject_->makeOwnedLink(at(c.link), *c.target ? at(c.target) : real, c.owner));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::string target;
    std::unique_ptr<File> file;
    if (c.followed) {
      EXPECT_EQ(files().resolveLinks(at(c.link), &target), 0);
      // Compared as text, which holds only while no part of the root's own path is a link.
      EXPECT_EQ(target, real);
      EXPECT_EQ(files().openExisting(at(c.link), &file), 0);
    } else {
      EXPECT_EQ(files().resolveLinks(at(c.link), &target), EACCES);
      // On refusal the output names the link that stopped the walk, not the path asked for. For
      // "tmp/others", with no target in the table, that is the link itself; for "tmp/chain" root's
      // link is passed and tmp/others is named.
      EXPECT_EQ(target, at(*c.target ? c.target : c.link)) << "the refused link is named";
      EXPECT_EQ(files().openExisting(at(c.link), &file), EACCES);
      EXPECT_EQ(file, nullptr);
    }
  }
  EXPECT_EQ(contentsOf("real"), "r");

  // A directory reached through a link: root's is walked through, another user's refused.
  ASSERT_TRUE(subject_->makeOwnedLink(at("theirs/rootdir"), at("sub"), 0));
  ASSERT_TRUE(subject_->makeOwnedLink(at("theirs/otherdir"), at("sub"), kOther));
  std::string target;
  // Here the link stands in the middle of the path: rootdir is replaced by sub and the rest,
  // "file", is kept.
  EXPECT_EQ(files().resolveLinks(at("theirs/rootdir/file"), &target), 0);
  EXPECT_EQ(target, at("sub/file"));
  EXPECT_EQ(contentsOf("theirs/rootdir/file"), "s");
  EXPECT_EQ(files().resolveLinks(at("theirs/otherdir/file"), &target), EACCES);
  // The path ends at the refused link; the "/file" after it is not part of the answer.
  EXPECT_EQ(target, at("theirs/otherdir"));
}

// Every call refuses a path through another user's link, wherever on the path it stands, and
// makes, changes or shows nothing where the link leads.
TEST_P(FileSystemContract, EveryCallRefusesAPathThroughAnotherUsersLink) {
  constexpr std::uint32_t kOther = 65534;
  subject_->makeDirectory(at("sub"));
  create("sub/file", "s");
  create("sub/other", "o");
  // The files in sub are made before the link and under their real path, so the setup does not
  // depend on the rule being tested.
  if (!subject_->makeOwnedLink(at("link"), at("sub"), kOther)) {
    GTEST_SKIP() << "this process may not give owners";
  }
  std::unique_ptr<File> file;
  std::unique_ptr<Directory> directory;
  FileStatus status;
  std::vector<std::string> names;
  struct Case {
    const char* name;
    int got;
  };
  // The calls run in order as the array is built, before anything is checked. The link stands on
  // the source side in rename and on the destination side in renameNoReplace, so both ends are
  // covered.
  const Case cases[] = {
      {"openExisting", files().openExisting(at("link/file"), &file)},
      {"openExistingNoFollow", files().openExistingNoFollow(at("link/file"), &file)},
      {"createNew", files().createNew(at("link/made"), &file)},
      {"openOrCreate", files().openOrCreate(at("link/lock"), &file)},
      {"status", files().status(at("link/file"), false, &status)},
      {"status of the link followed", files().status(at("link"), true, &status)},
      {"listDirectory", files().listDirectory(at("link"), &names)},
      {"rename", files().rename(at("link/file"), at("sub/renamed"))},
      {"renameNoReplace", files().renameNoReplace(at("sub/other"), at("link/taken"))},
      {"remove", files().remove(at("link/other"))},
      {"syncDirectory", files().syncDirectory(at("link"))},
      {"openDirectory", files().openDirectory(at("link"), &directory)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, EACCES) << c.name;
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(directory, nullptr);
  EXPECT_FALSE(status.exists);
  ASSERT_EQ(files().listDirectory(at("sub"), &names), 0);
  std::sort(names.begin(), names.end());
  // Exactly the two files from the start: made, lock, renamed or taken would mean that a call had
  // got through, and a missing name that remove or rename had.
  EXPECT_EQ(names, (std::vector<std::string>{"file", "other"}));
  // The link itself is another user's to keep: looked at, never followed.
  ASSERT_EQ(files().status(at("link"), false, &status), 0);
  EXPECT_TRUE(status.isSymbolicLink);
  EXPECT_EQ(status.owner, kOther);
}

// A directory held: its calls act on its entries and follow no link at their names.
TEST_P(FileSystemContract, AHeldDirectoryWorksOnItsEntries) {
  subject_->makeDirectory(at("d"));
  create("d/old", "old");
  // Points to old beside it, so an open that followed the link would succeed instead of giving
  // ELOOP.
  subject_->makeLink(at("d/link"), "old");
  std::unique_ptr<Directory> directory;
  ASSERT_EQ(files().openDirectory(at("d"), &directory), 0);
  EXPECT_EQ(directory->path(), at("d"));
  FileStatus status;
  ASSERT_EQ(directory->status(&status), 0);
  EXPECT_TRUE(status.isDirectory);
  std::unique_ptr<File> file;
  ASSERT_EQ(directory->createNew("new", &file), 0);
  ASSERT_EQ(file->writeAt(0, "new", 3), 0);
  EXPECT_EQ(directory->createNew("new", &file), EEXIST);
  std::string unique;
  ASSERT_EQ(directory->createUnique("new.", &unique, &file), 0);
  // Here the name handed back is a bare entry name, fit to be passed to the directory's other
  // calls as it is, unlike the full path from FileSystem::createUnique.
  EXPECT_EQ(unique.compare(0, 4, "new."), 0) << unique;
  EXPECT_EQ(unique.find('/'), std::string::npos) << unique;
  ASSERT_EQ(directory->entryStatus("link", &status), 0);
  EXPECT_TRUE(status.isSymbolicLink);
  EXPECT_EQ(directory->openExistingNoFollow("link", &file), ELOOP);
  ASSERT_EQ(directory->entryStatus("none", &status), 0);
  EXPECT_FALSE(status.exists);
  // Both names are entries of the held directory, and an existing file under the second one is
  // replaced.
  ASSERT_EQ(directory->rename("new", "old"), 0);
  EXPECT_EQ(contentsOf("d/old"), "new");
  EXPECT_EQ(directory->remove(unique), 0);
  EXPECT_EQ(directory->remove(unique), ENOENT);
  EXPECT_EQ(directory->sync(), 0);
  // Only a single plain name is taken. "../d/old" would lead back to an entry of this same
  // directory and is still refused, because it goes through a path.
  for (const char* name : {"", ".", "..", "../d/old"}) {
    EXPECT_EQ(directory->remove(name), EINVAL) << name;
    EXPECT_EQ(directory->createNew(name, &file), EINVAL) << name;
  }
  EXPECT_EQ(contentsOf("d/old"), "new");
  EXPECT_EQ(files().openDirectory(at("d/old"), &directory), ENOTDIR);
  EXPECT_EQ(files().openDirectory(at("none"), &directory), ENOENT);
}

TEST_P(FileSystemContract, AUniqueNameIsNoOtherFilesName) {
  // Takes a name that begins with the wanted prefix: an implementation that counts up from 1 comes
  // upon it first and must pass over it.
  create("users.new-1", "taken");
  std::string first, second;
  std::unique_ptr<File> a, b;
  ASSERT_EQ(files().createUnique(at("users.new-"), &first, &a), 0);
  ASSERT_EQ(files().createUnique(at("users.new-"), &second, &b), 0);
  EXPECT_NE(first, second);
  // The names returned are full paths that start with the whole prefix as given, so they go to
  // status() without at().
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(name.compare(0, at("users.new-").size(), at("users.new-")), 0) << name;
    FileStatus status;
    ASSERT_EQ(files().status(name, false, &status), 0);
    EXPECT_EQ(status.type, FileType::Regular);
    EXPECT_EQ(status.size, 0u);
    EXPECT_EQ(status.mode & 0077, 0u);
  }
  EXPECT_EQ(contentsOf("users.new-1"), "taken");
  EXPECT_EQ(a->writeAt(0, "x", 1), 0);
}

// Owner, group and mode go to the open file, never to what its name names by then (here
// another account's link to a private file, swapped in for it).
TEST_P(FileSystemContract, OwnerAndModeAreGivenToTheOpenFileNotToItsName) {
  constexpr std::uint32_t kOther = 65534;
  create("private", "p");
  auto file = create("new", "n");
  ASSERT_TRUE(file);
  // The open file now stands under "placed", while its first name is free for the link: a call
  // that went by the name "new" would land on private.
  ASSERT_EQ(files().rename(at("new"), at("placed")), 0);
  if (!subject_->makeOwnedLink(at("new"), at("private"), kOther)) {
    GTEST_SKIP() << "this process may not give owners";
  }
  // Taken just before the changes, so that owner, group and mode of the private file can be
  // compared with what they were.
  FileStatus before;
  ASSERT_EQ(files().status(at("private"), false, &before), 0);
  EXPECT_EQ(file->setOwner(kOther, kOther), 0);
  EXPECT_EQ(file->setMode(0640), 0);
  FileStatus placed, kept;
  ASSERT_EQ(files().status(at("placed"), false, &placed), 0);
  EXPECT_EQ(placed.owner, kOther);
  EXPECT_EQ(placed.group, kOther);
  EXPECT_EQ(placed.mode, 0640u);
  ASSERT_EQ(files().status(at("private"), false, &kept), 0);
  EXPECT_EQ(kept.owner, before.owner);
  EXPECT_EQ(kept.group, before.group);
  EXPECT_EQ(kept.mode, before.mode);
  // kUnchanged leaves a field as it is. With both left alone the call still succeeds, and the
  // owner set above remains.
  EXPECT_EQ(file->setOwner(File::kUnchanged, File::kUnchanged), 0);
  ASSERT_EQ(files().status(at("placed"), false, &placed), 0);
  EXPECT_EQ(placed.owner, kOther);
}

// The names go by position: index 0 is "Host" because makeHost comes first in the instantiation
// below. A new implementation needs a name here at the same place, made of letters and digits as
// gtest requires, or the index runs past the array.
std::string implementationName(const ::testing::TestParamInfo<Factory>& info) {
  static const char* const kNames[] = {"Host", "Memory", "HostThroughFaultWrapper"};
  return kNames[info.index];
}

std::unique_ptr<Subject> makeHost() { return std::make_unique<HostSubject>(); }
std::unique_ptr<Subject> makeMemory() { return std::make_unique<MemorySubject>(); }
std::unique_ptr<Subject> makeWrappedHost() { return std::make_unique<WrappedHostSubject>(); }

// Runs every FileSystemContract test once for each factory, under names such as
// Implementations/FileSystemContract.LinksAndDirectories/Memory.
INSTANTIATE_TEST_SUITE_P(Implementations, FileSystemContract,
                         ::testing::Values(Factory(makeHost), Factory(makeMemory),
                                           Factory(makeWrappedHost)),
                         implementationName);

// What only a real host has: another process holding a lock.
TEST(PosixFileSystemTest, ALockNamesItsHolder) {
  HostSubject host;
  FileSystem& files = host.fileSystem();
  std::unique_ptr<File> file;
  const std::string lock = host.root() + "/lock";
  ASSERT_EQ(files.openOrCreate(lock, &file), 0);
  // Two pipes keep the processes in step without sleeping: a byte on ready says that the child has
  // the lock, and closing release tells the child to end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child closes its copy of release's write end first. While that copy was open, its read
  // further down would never see the end of the pipe when the parent closes its own.
  if (child == 0) {
    ::close(release[1]);
    std::unique_ptr<File> held;
    char byte = 1;
    if (files.openOrCreate(lock, &held) != 0 || held->lockExclusive() != 0 ||
        ::write(ready[1], &byte, 1) != 1) {
      // _exit ends the child without destructors or exit handlers, so it does not tear down its
      // copy of the parent's host or run the test program to its end.
      _exit(1);
    }
    ::read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  int refused = file->lockExclusive();
  // POSIX allows either code for a lock that another process holds.
  EXPECT_TRUE(refused == EAGAIN || refused == EACCES) << refused;
  std::int64_t holder = 0;
  EXPECT_EQ(file->lockHolder(&holder), 0);
  EXPECT_EQ(holder, child);
  ::close(release[1]);
  int status = 0;
  // The wait has to come before the next lockExclusive: the child's lock is sure to be gone only
  // when the child is.
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file->lockExclusive(), 0);  // the lock went with the process
  EXPECT_EQ(file->lockHolder(&holder), 0);
  EXPECT_EQ(holder, 0);
}

// What only a real host shows: a directory held stays the one its calls work in while its
// path is made to lead elsewhere (renamed away, another directory put in its place).
TEST(PosixFileSystemTest, AHeldDirectoryStaysTheOneItsPathLedTo) {
  HostSubject host;
  FileSystem& files = host.fileSystem();
  const fs::path root = host.root();
  fs::create_directory(root / "d");
  std::unique_ptr<Directory> directory;
  ASSERT_EQ(files.openDirectory((root / "d").string(), &directory), 0);
  // From here the path d leads to a new, empty directory, while the held one goes by the name
  // moved. An implementation that kept only the path would make its file in the wrong one.
  fs::rename(root / "d", root / "moved");
  fs::create_directory(root / "d");
  std::unique_ptr<File> file;
  ASSERT_EQ(directory->createNew("made", &file), 0);
  ASSERT_EQ(directory->rename("made", "renamed"), 0);
  EXPECT_TRUE(fs::exists(root / "moved/renamed"));
  EXPECT_TRUE(fs::is_empty(root / "d"));
}

// The links of the process's own user are followed as root's are, and no others: a child that
// runs as an unprivileged user, its own link, root's and a third user's.
TEST(PosixFileSystemTest, AnUnprivilegedProcessFollowsRootsLinksAndItsOwn) {
  constexpr uid_t kUser = 65534;
  // The two ids must differ from each other and from root's 0, since the cases rest on whose link
  // is whose.
  constexpr uid_t kThird = 65533;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the links their owners";
  HostSubject host;
  const std::string root = host.root();
  // The child loses root's rights, so others must be able to search the root directory, or every
  // case would fail before it reached a link.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_TRUE(host.makeOwnedDirectory(root + "/theirs", 0755, kUser));
  // Covers both calls: if open fails, close is given -1 and fails too.
  ASSERT_EQ(::close(::open((root + "/file").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  struct Case {
    const char* link;
    uid_t owner;
    int code;
  } cases[] = {{"theirs/own", kUser, 0}, {"theirs/roots", 0, 0}, {"theirs/thirds", kThird, EACCES}};
  for (const Case& c : cases) {
    ASSERT_TRUE(host.makeOwnedLink(root + "/" + c.link, root + "/file", c.owner)) << c.link;
  }
  // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights for
  // the other tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user is changed last, because after setuid the process may no longer change its groups.
    // 100 cannot be mistaken for the count of failed cases, which is 3 at most.
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(100);
    // Made after the change of user, so nothing it learns can date from when the process was root.
    PosixFileSystem files;
    int failed = 0;
    for (const Case& c : cases) {
      std::string target;
      if (files.resolveLinks(root + "/" + c.link, &target) != c.code) ++failed;
    }
    // The exit status carries the result, since a failed EXPECT in the child would not reach the
    // parent's test.
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "cases that went otherwise";
}

// The in-memory file system's process of another user than root's, as a host has it: its own
// links followed, no owner given, only its own groups to its own files.
TEST(MemoryFileSystemTest, AProcessOfAnotherUserKeepsTheHostsRules) {
  MemoryFileSystem files;
  // The user and all its groups: 1000 is given to new files below, and 112 is one it may hand them
  // to.
  files.runAs(1000, {1000, 112});
  files.makeDirectory("/d", 0755, 1000);
  files.putFile("/d/file", "f");
  files.putLink("/d/own", "file", 1000);
  files.putLink("/d/roots", "file", 0);
  files.putLink("/d/thirds", "file", 65534);
  std::string target;
  EXPECT_EQ(files.resolveLinks("/d/own", &target), 0);
  EXPECT_EQ(files.resolveLinks("/d/roots", &target), 0);
  EXPECT_EQ(files.resolveLinks("/d/thirds", &target), EACCES);
  std::unique_ptr<File> made;
  ASSERT_EQ(files.createNew("/d/made", &made), 0);
  FileStatus status;
  ASSERT_EQ(made->status(&status), 0);
  EXPECT_EQ(status.owner, 1000u);
  EXPECT_EQ(status.group, 1000u);
  // Giving a file away needs root, even when the group asked for with it is one of the process's
  // own.
  EXPECT_EQ(made->setOwner(0, 112), EPERM);
  // Group 0 is not in the set given to runAs, so it is refused even for the process's own file;
  // 112 on the next line is in it.
  EXPECT_EQ(made->setOwner(File::kUnchanged, 0), EPERM);
  EXPECT_EQ(made->setOwner(File::kUnchanged, 112), 0);
  EXPECT_EQ(made->setMode(0640), 0);
  ASSERT_EQ(made->status(&status), 0);
  EXPECT_EQ(status.owner, 1000u);
  EXPECT_EQ(status.group, 112u);
  EXPECT_EQ(status.mode, 0640u);
  std::unique_ptr<File> roots;
  ASSERT_EQ(files.openExisting("/d/file", &roots), 0);
  // Being able to open a file gives no right to change its mode: that takes its owner or root.
  EXPECT_EQ(roots->setMode(0666), EPERM);
}

TEST(FaultFileSystemTest, FailsExactlyTheChosenCall) {
  MemoryFileSystem memory;
  FaultFileSystem faults(memory);
  std::unique_ptr<File> file;
  ASSERT_EQ(faults.createNew("/f", &file), 0);
  // Picks the second WriteAt and lets 3 bytes through before the error. So "one" goes to 0, only
  // "sec" of "second" to 3, and "ok" to 6, which makes "onesecok".
  faults.failCall(FaultCall::WriteAt, 2, ENOSPC, 3);
  EXPECT_EQ(file->writeAt(0, "one", 3), 0);
  EXPECT_EQ(file->writeAt(3, "second", 6), ENOSPC);  // short: three bytes went
  EXPECT_EQ(file->writeAt(6, "ok", 2), 0);
  EXPECT_EQ(memory.contents("/f"), "onesecok");
  faults.failAlways(FaultCall::Close, EIO);
  EXPECT_EQ(file->close(), EIO);
  // The null is never written to, because the closed file is noticed first.
  EXPECT_EQ(file->size(nullptr), EBADF);  // closed all the same
  faults.clearFault();
  // The count takes in the failed call as well and is not reset by clearFault.
  EXPECT_EQ(faults.calls(FaultCall::WriteAt), 3);
}

TEST(FaultFileSystemTest, AnotherProgramActsRightAfterTheChosenCall) {
  MemoryFileSystem memory;
  FaultFileSystem faults(memory);
  std::unique_ptr<File> file;
  ASSERT_EQ(faults.createNew("/f", &file), 0);
  std::vector<std::string> seen;
  // The action runs once, after the second syncData: by then "a" and "b" are written and "c" is
  // not, so it sees "ab", and the third sync adds nothing.
  faults.actAfter(FaultCall::SyncData, 2, [&] { seen.push_back(memory.contents("/f")); });
  for (const char* bytes : {"a", "b", "c"}) {
    ASSERT_EQ(file->append(bytes, 1, nullptr), 0);
    ASSERT_EQ(file->syncData(), 0);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"ab"});
}

}  // namespace
}  // namespace dialmate
