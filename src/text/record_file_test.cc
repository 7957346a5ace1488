#include "text/record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/full_disk.h"
#include "platform/testing/memory_file_system.h"
#include "tests/support/dos_name_for.h"
#include "tests/support/temporary_site.h"
#include "text/dos_name.h"
#include "text/stop.h"

namespace dialmate {
namespace {

namespace fs = std::filesystem;
using testing_support::dosNameFor;
using testing_support::TemporarySite;

// Another process that holds an fcntl write lock on a file until it is destroyed, as a
// RADIUS server holds its detail file.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      int descriptor = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char ok = (descriptor >= 0 && fcntl(descriptor, F_SETLK, &lock) == 0) ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (::read(release_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char ok = 'n';
    if (::read(ready[0], &ok, 1) == 1) locked_ = ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flags = ConditionFlags{};
    trap_.setUnhandled([this](std::string_view text) { unhandled_.emplace_back(text); });
  }
  void TearDown() override { file_.closeQuietly(); }

  // The DOS name of a file in the test directory: '\' from the root of the host.
  std::string dos(const std::string& name) const { return dosNameFor(site_ / name); }
  static TextField field(const std::string& text) { return TextField::constant(text); }
  std::string host(const std::string& name) const { return (site_ / name).string(); }

  void put(const std::string& name, const std::string& bytes) { site_.write(name, bytes); }
  // The file's bytes; none when it cannot be read.
  std::string get(const std::string& name) const {
    std::ifstream in(host(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool exists(const std::string& name) const { return site_.exists(name); }
  std::vector<std::string> entries() const { return site_.entries(); }

  // Runs the operation with the trap armed and expects exactly I/O error `number`; returns
  // the error text that the information field received.
  std::string expectError(int number, const std::function<void()>& operation) {
    trap_.TRAP(Handler::Output, info_);
    try {
      operation();
    } catch (const IoError& error) {
      EXPECT_EQ(error.number, number);
      EXPECT_EQ(error.handler, Handler::Output);
      EXPECT_EQ(trap_.handler(), Handler::None);
      // As one line: a long one is broken at a blank to fit the screen.
      explanation_ = error.explanation;
      for (std::size_t at; (at = explanation_.find("\r\n")) != std::string::npos;) {
        explanation_.replace(at, 2, " ");
      }
      return std::string(info_.activePart());
    }
    ADD_FAILURE() << "no I/O error, expected " << std::hex << number;
    trap_.TRAP(Handler::None, info_);  // as the error would have left it
    return {};
  }
  // The host's code at the end of an error text ("I08 0A3F0057  00028" gives 28).
  static int hostCode(const std::string& text) {
    return text.size() > 15 ? std::stoi(text.substr(text.size() - 5)) : 0;
  }

  // The records of the open file until Over, as text, "+Over" marking the last.
  std::vector<std::string> readToEnd(std::size_t capacity = 80) {
    std::vector<std::string> records;
    TextField record(capacity);
    for (int guard = 0; guard < 100000; ++guard) {
      file_.READ(Sequential, record);
      std::string text(record.activePart());
      if (flags.over) {
        records.push_back(text + "+Over");
        break;
      }
      records.push_back(text);
    }
    return records;
  }

  TemporarySite site_;
  PosixFileSystem host_;
  FaultFileSystem faults_{host_};
  IoTrap trap_;
  TextField info_{22};
  std::vector<std::string> unhandled_;
  std::string explanation_;  // of the last error that expectError caught
  RecordFile file_{faults_, trap_};
};

TEST_F(RecordFileTest, ReadsRecordsOfBothLineEnds) {
  put("MIXED.TXT", "abc\r\nline two\nabcdefghij\r\n\r\nlast");
  file_.OPEN(field(dos("MIXED")));
  EXPECT_EQ(file_.path(), dos("MIXED.TXT"));
  TextField record(5);
  file_.READ(Sequential, record);
  EXPECT_EQ(record.bufferView(), "abc  ");
  EXPECT_EQ(record.formPointer(), 1u);
  EXPECT_EQ(record.logicalLength(), 3u);
  EXPECT_FALSE(flags.over);
  file_.OPEN(field(dos("MIXED")));  // from the start again
  EXPECT_EQ(readToEnd(5),
            (std::vector<std::string>{"abc", "line ", "abcde", "", "last+Over"}));
  // At end of file the field is null and all blanks, on every further READ.
  for (int i = 0; i < 2; ++i) {
    flags.equal = flags.less = true;
    file_.READ(Sequential, record);
    EXPECT_TRUE(flags.over);
    EXPECT_FALSE(flags.equal || flags.less);
    EXPECT_TRUE(record.isNull());
    EXPECT_EQ(record.bufferView(), "     ");
  }
}

TEST_F(RecordFileTest, NulBytesAreSkippedBeforeTheRecordEndIsSeen) {
  // A NUL is never a character of the record, so the character after a CR is the one after
  // the NULs: CR NUL LF is a record end like CR LF.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t capacity;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"CR NUL LF", std::string("a\r\0\nb\r\n", 7), 5, {"a", "b", "+Over"}},
      {"CR NULs LF", std::string("a\r\0\0\0\nb\r\n", 9), 5, {"a", "b", "+Over"}},
      {"CR NUL at end of file", std::string("a\r\0", 3), 5, {"a+Over"}},
      {"CR NUL 0x1A", std::string("a\r\0\x1A" "b\r\n", 7), 5, {"a+Over"}},
      {"CR NUL character", std::string("a\r\0b\r\n", 6), 5, {"a\rb", "+Over"}},
      {"CR NUL LF in the dropped rest", std::string("abcd\r\0\nxy\r\n", 11), 3,
       {"abc", "xy", "+Over"}},
  };
  for (const Case& c : cases) {
    put("NUL.TXT", c.bytes);
    file_.OPEN(field(dos("NUL")));
    EXPECT_EQ(readToEnd(c.capacity), c.records) << c.name;
    file_.CLOSE();
  }
}

TEST_F(RecordFileTest, ReadsAcrossBufferRefillsAndSeesAppends) {
  // Enough records that the reader refills its buffer many times, with CR and LF falling on
  // every possible boundary.
  std::string bytes;
  std::vector<std::string> want;
  for (int i = 0; i < 30000; ++i) {
    char record[16];
    std::snprintf(record, sizeof record, "r%d", i);
    bytes += record;
    bytes += (i % 3 == 0) ? "\n" : "\r\n";
    want.push_back(record);
  }
  put("BIG.TXT", bytes);
  file_.OPEN(field(dos("BIG")));
  want.push_back("+Over");
  EXPECT_EQ(readToEnd(), want);

  // Another program appends: READ looks at the file again.
  std::ofstream(host("BIG.TXT"), std::ios::binary | std::ios::app) << "more\r\n";
  EXPECT_EQ(readToEnd(), (std::vector<std::string>{"more", "+Over"}));
}

TEST_F(RecordFileTest, WritesFieldsInFullAndLogicalForm) {
  TextField month = field("Dec");
  TextField status(2);
  status.buffer()[0] = 'S';
  status.setPointers(1, 1);
  TextField empty(8);
  TextField shifted(8);
  std::memcpy(shifted.buffer(), "abcdef", 6);
  shifted.setPointers(3, 6);
  put("OUT.TXT", "");
  file_.OPEN(field(dos("OUT.TXT")));
  file_.WRITE(Sequential, {month, status});
  file_.WRITE(Sequential, {month, LogicalOnly, status});
  file_.WRITE(Sequential, {"[", empty, "|", LogicalOnly, empty, "]"});
  file_.WRITE(Sequential, {shifted, "|", LogicalOnly, shifted, LogicalOnly, shifted});
  file_.WRITE(Sequential, {"a\t\"b\""});
  file_.WRITE(Sequential, {status});  // full width again in the next WRITE
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("OUT.TXT"),
            "DecS \r\nDecS\r\n[        |]\r\nabcdef  |cdefcdef\r\na\t\"b\"\r\nS \r\n");
}

TEST_F(RecordFileTest, WriteClearsFlagsAndLeavesEos) {
  put("OUT.TXT", "");
  file_.OPEN(field(dos("OUT.TXT")));
  flags = ConditionFlags{true, true, true, true};
  file_.WRITE(Sequential, {"x"});
  EXPECT_FALSE(flags.equal || flags.less || flags.over);
  EXPECT_TRUE(flags.eos);
  flags = ConditionFlags{true, true, true, true};
  file_.writeRecords("y\r\n");
  EXPECT_FALSE(flags.equal || flags.less || flags.over);
  EXPECT_TRUE(flags.eos);
  flags = ConditionFlags{true, true, true, true};
  file_.WEOF(Sequential);
  EXPECT_FALSE(flags.equal || flags.less || flags.over);
  EXPECT_TRUE(flags.eos);
}

// Where a line appended to a text file goes (the billing log's appends): the end as the file
// stands now, or the place of a closing 0x1A.
TEST_F(RecordFileTest, TheTextEndIsFoundAnew) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t at;
    bool overEndByte;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 0, false},
      {"last byte 0x1A is written over", "old\r\n\x1A", 5, true},
      {"0x1A not last stays", "old\x1A\r\n", 6, false},
      {"no CR LF at the end", "old", 3, false},
  };
  for (const Case& c : cases) {
    put("LOG.TXT", c.bytes);
    std::unique_ptr<File> log;
    ASSERT_EQ(host_.openExisting(host("LOG.TXT"), &log), 0);
    TextEnd end;
    ASSERT_EQ(findTextEnd(*log, &end), 0) << c.name;
    EXPECT_EQ(end.at, c.at) << c.name;
    EXPECT_EQ(end.overEndByte, c.overEndByte) << c.name;
    // Another program's line since the last look: the end is found after it.
    std::ofstream(host("LOG.TXT"), std::ios::binary | std::ios::app) << "theirs\r\n";
    ASSERT_EQ(findTextEnd(*log, &end), 0) << c.name;
    EXPECT_EQ(end.at, c.bytes.size() + 8) << c.name;
    EXPECT_FALSE(end.overEndByte) << c.name;
  }
}

TEST_F(RecordFileTest, PreparedFileIsReplacedWholeAtWeof) {
  put("USERS", std::string(998, 'o') + "\r\n");
  fs::permissions(host("USERS"), fs::perms(0640));
  file_.PREP(field(dos("USERS.")));
  file_.WRITE(Sequential, {"0123456789"});
  file_.WRITE(Sequential, {"abcdefghij"});
  // Until WEOF the target keeps its old contents whole.
  EXPECT_EQ(get("USERS").size(), 1000u);
  file_.WEOF(Sequential);
  EXPECT_EQ(get("USERS"), "0123456789\r\nabcdefghij\r\n");
  EXPECT_EQ(file_.position(), 24u);
  // The file stays open after WEOF, now on the new contents.
  file_.WRITE(Sequential, {"more"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("USERS"), "0123456789\r\nabcdefghij\r\nmore\r\n");
  EXPECT_EQ(fs::status(host("USERS")).permissions(), fs::perms(0640));
  EXPECT_EQ(entries(), std::vector<std::string>{"USERS"});
}

TEST_F(RecordFileTest, LargePreparedFileIsWrittenWhole) {
  put("BIG", "old\r\n");
  file_.PREP(field(dos("BIG.")));
  std::string want;
  TextField user(12);
  for (int i = 0; i < 20000; ++i) {
    std::string name = "user" + std::to_string(i);
    std::memcpy(user.buffer(), name.data(), name.size());
    user.setPointers(1, name.size());
    file_.WRITE(Sequential, {user, "|", LogicalOnly, user});
    want += std::string(user.leadingPart()) + std::string(12 - name.size(), ' ') + "|" + name +
            "\r\n";
  }
  EXPECT_EQ(get("BIG"), "old\r\n");  // written to the new file, not yet in place
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("BIG"), want);
}

TEST_F(RecordFileTest, NewPreparedFileIsPrivate) {
  file_.PREP(field(dos("new.")));
  EXPECT_FALSE(exists("new"));  // nothing in the target's place before WEOF
  file_.WRITE(Sequential, {"secret"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("new"), "secret\r\n");
  EXPECT_EQ(fs::status(host("new")).permissions(), fs::perms(0600));
}

TEST_F(RecordFileTest, PreparedLinkTargetIsReplacedAndLinkKept) {
  fs::create_directory(site_ / "real");
  put("real/users", "old\r\n");
  fs::create_symlink("real/users", site_ / "users");
  file_.PREP(field(dos("USERS.")));
  file_.WRITE(Sequential, {"new"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_TRUE(fs::is_symlink(host("users")));
  EXPECT_EQ(fs::read_symlink(host("users")), "real/users");
  EXPECT_EQ(get("real/users"), "new\r\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"real", "users"}));
  EXPECT_EQ(fs::directory_iterator(site_ / "real")->path().filename(), "users");
  // A later PREP through the link replaces the file it names again.
  file_.PREP(field(dos("USERS.")));
  file_.WRITE(Sequential, {"again"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("real/users"), "again\r\n");
}

TEST_F(RecordFileTest, PreparedFileWithoutWeofKeepsTarget) {
  struct Case {
    const char* name;
    std::function<void(RecordFile&)> between;
  };
  TextField record(20);
  const std::vector<Case> cases = {
      {"writes without WEOF are discarded",
       [](RecordFile& f) { f.WRITE(Sequential, {"new"}); }},
      {"a READ touches it: old contents stay",
       [&](RecordFile& f) {
         f.READ(Sequential, record);
         EXPECT_EQ(record.activePart(), "old");
       }},
      {"nothing read or written", [](RecordFile&) {}},
      // The close that OPEN and PREP do first is a CLOSE: it discards the new contents too.
      {"OPEN of another file after writes",
       [&](RecordFile& f) {
         f.WRITE(Sequential, {"new"});
         put("O.TXT", "other\r\n");
         f.OPEN(field(dos("O")));
       }},
      {"PREP of another file after writes",
       [&](RecordFile& f) {
         f.WRITE(Sequential, {"new"});
         f.PREP(field(dos("P")));
       }},
  };
  for (const Case& c : cases) {
    put("T.TXT", "old\r\n");
    file_.PREP(field(dos("T")));
    c.between(file_);
    file_.CLOSE();
    EXPECT_EQ(get("T.TXT"), "old\r\n") << c.name;
    fs::remove(host("O.TXT"));
    // No new file left beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"T.TXT"}) << c.name;
  }
  fs::remove(host("T.TXT"));
  // PREP then CLOSE of a file that did not exist leaves nothing either.
  file_.PREP(field(dos("NONE")));
  file_.CLOSE();
  EXPECT_TRUE(entries().empty());
  // A stop (closeQuietly) before anything was written keeps the target as it was.
  put("T.TXT", "old\r\n");
  file_.PREP(field(dos("T")));
  file_.closeQuietly();
  EXPECT_EQ(get("T.TXT"), "old\r\n");
  EXPECT_EQ(entries().size(), 1u);
}

// A crash between PREP and WEOF leaves the new file behind; the next PREP makes its new
// contents in that name again instead of beside it, unless a running program holds it.
TEST_F(RecordFileTest, LeftoverReplacementIsTakenOverUnlessLocked) {
  put("T.TXT", "old\r\n");
  put("T.TXT.new", "left by a crash\r\n");
  file_.PREP(field(dos("T")));
  file_.WRITE(Sequential, {"new"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("T.TXT"), "new\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"T.TXT"});

  put("T.TXT.new", "being made by another run\r\n");
  {
    LockHolder holder(host("T.TXT.new"));
    ASSERT_TRUE(holder.locked());
    file_.PREP(field(dos("T")));
    file_.WRITE(Sequential, {"newer"});
    file_.WEOF(Sequential);
    file_.CLOSE();
  }
  EXPECT_EQ(get("T.TXT"), "newer\r\n");
  EXPECT_EQ(get("T.TXT.new"), "being made by another run\r\n");
  // Our replacement is locked while it is made, so another run leaves it alone.
  file_.PREP(field(dos("U")));
  file_.WRITE(Sequential, {"u"});
  EXPECT_FALSE(LockHolder(host("U.TXT.new")).locked());
  file_.CLOSE();
}

// A file system that lets a test look at the files right before a rename.
class RenameWatch : public FaultFileSystem {
 public:
  using FaultFileSystem::FaultFileSystem;
  std::function<void(const std::string& from)> beforeRename;
  int rename(const std::string& from, const std::string& to) override {
    if (beforeRename) beforeRename(from);
    return FaultFileSystem::rename(from, to);
  }
};

// Another run takes a replacement without a lock for one that a crash left, and removes it:
// ours keeps its lock until the rename has made it the target.
TEST_F(RecordFileTest, AReplacementIsLockedUntilItIsTheTarget) {
  RenameWatch watch(host_);
  RecordFile users(watch, trap_);
  put("T.TXT", "old\r\n");
  bool lockedAtRename = false;
  watch.beforeRename = [&](const std::string& from) {
    lockedAtRename = !LockHolder(from).locked();
  };
  users.PREP(field(dos("T")));
  users.WRITE(Sequential, {"new"});
  users.WEOF(Sequential);
  EXPECT_TRUE(lockedAtRename);
  EXPECT_TRUE(LockHolder(host("T.TXT")).locked());  // and not after: readers meet no lock
  users.CLOSE();
  EXPECT_EQ(get("T.TXT"), "new\r\n");
}

// One copy of the program per users file: a PREP that finds another process holding the
// users file's lock file names it and touches nothing; once that process is gone it goes on.
// The lock file goes with the RecordFile.
TEST_F(RecordFileTest, APreparedFileOfAnotherCopyAtWorkIsLeftAlone) {
  {
    RecordFile users(faults_, trap_);
    users.keepToOneCopy();
    put("T.TXT", "old\r\n");
    put("T.TXT.lock", "");
    {
      LockHolder other(host("T.TXT.lock"));
      ASSERT_TRUE(other.locked());
      try {
        users.PREP(field(dos("T")));
        ADD_FAILURE() << "no stop";
      } catch (const AnotherCopyAtWork& stop) {
        EXPECT_EQ(stop.holder, other.pid());
        EXPECT_EQ(stop.file, host("T.TXT"));
      }
      EXPECT_EQ(entries(), (std::vector<std::string>{"T.TXT", "T.TXT.lock"}));
      EXPECT_FALSE(users.isOpen());
    }
    for (const char* contents : {"first", "second"}) {
      users.PREP(field(dos("T")));
      users.WRITE(Sequential, {contents});
      users.WEOF(Sequential);
      users.CLOSE();
      EXPECT_FALSE(LockHolder(host("T.TXT.lock")).locked());  // held on from the first
    }
    EXPECT_EQ(get("T.TXT"), "second\r\n");
    // Removed by someone meanwhile: taken anew, so another copy cannot take it instead.
    fs::remove(host("T.TXT.lock"));
    users.PREP(field(dos("T")));
    users.CLOSE();
    EXPECT_FALSE(LockHolder(host("T.TXT.lock")).locked());
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"T.TXT"});  // the lock file went with it
}

TEST_F(RecordFileTest, PreparedFileEndedWithNothingWrittenIsEmpty) {
  // A user list without users: the file is ended at once and must stay, empty.
  for (bool existed : {true, false}) {
    if (existed) put("T.TXT", "old\r\n");
    file_.PREP(field(dos("T")));
    file_.WEOF(Sequential);
    file_.CLOSE();
    EXPECT_TRUE(exists("T.TXT")) << existed;
    EXPECT_EQ(get("T.TXT"), "") << existed;
    EXPECT_EQ(entries(), std::vector<std::string>{"T.TXT"}) << existed;
    fs::remove(host("T.TXT"));
  }
}

TEST_F(RecordFileTest, NamesAreFoundIgnoringCase) {
  fs::create_directories(site_ / "etc" / "raddb");
  put("etc/raddb/users", "found\r\n");
  std::string upper = site_.path().string() + "/ETC/RADDB/USERS.";
  for (char& c : upper) c = c == '/' ? '\\' : c;
  file_.OPEN(field("C:" + upper));
  EXPECT_EQ(file_.hostPath(), host("etc/raddb/users"));
  EXPECT_EQ(findHostPath(faults_, field("C:" + upper)), host("etc/raddb/users"));
  EXPECT_EQ(readToEnd(), (std::vector<std::string>{"found", "+Over"}));
  // A file that PREP creates gets the last component as written.
  file_.PREP(field(dos("ETC\\RADDB\\NEW.")));
  file_.WRITE(Sequential, {"x"});
  file_.WEOF(Sequential);
  file_.CLOSE();
  EXPECT_EQ(get("etc/raddb/NEW"), "x\r\n");
  TextField null(10);
  EXPECT_EQ(findHostPath(faults_, null), "");
}

TEST_F(RecordFileTest, OpenAndCloseEdges) {
  put("A.TXT", "a\r\n");
  file_.CLOSE();  // closing a closed file is nothing
  file_.OPEN(field(dos("A")));
  file_.OPEN(field(dos("A")));  // open again through the same file: closed and reopened
  EXPECT_TRUE(file_.isOpen());
  EXPECT_EQ(readToEnd(), (std::vector<std::string>{"a", "+Over"}));
  file_.CLOSE();
  file_.CLOSE();
  EXPECT_FALSE(file_.isOpen());
  EXPECT_TRUE(exists("A.TXT"));
}

TEST_F(RecordFileTest, ReadErrorCountsAsEndOfFile) {
  put("A.TXT", "a\r\nb\r\n");
  file_.OPEN(field(dos("A")));
  faults_.failAlways(FaultCall::ReadAt, EIO);
  TextField record(5);
  file_.READ(Sequential, record);  // raises nothing
  EXPECT_TRUE(flags.over);
  EXPECT_TRUE(record.isNull());
  faults_.clearFault();
  EXPECT_EQ(readToEnd(), (std::vector<std::string>{"a", "b", "+Over"}));
}

TEST_F(RecordFileTest, OpenErrors) {
  fs::create_directory(site_ / "DIR.X");
  TextField null(20);
  struct Case {
    const char* name;
    std::function<void()> operation;
    int number;
    int code;
  };
  const std::vector<Case> cases = {
      {"OPEN null name", [&] { file_.OPEN(null); }, kNullName, 0},
      {"PREP null name", [&] { file_.PREP(null); }, kNullName, 0},
      {"OPEN missing file", [&] { file_.OPEN(field(dos("MISSING"))); }, kOpenFailed, ENOENT},
      {"OPEN blanks only", [&] { file_.OPEN(field("   ")); }, kOpenFailed, ENOENT},
      {"OPEN a directory", [&] { file_.OPEN(field(dos("DIR.X"))); }, kOpenFailed, EISDIR},
      {"OPEN refused", [&] {
         put("A.TXT", "");
         faults_.failCall(FaultCall::OpenExisting, 1, EACCES);
         file_.OPEN(field(dos("A")));
       },
       kOpenFailed, EACCES},
      {"PREP in a missing directory", [&] { file_.PREP(field(dos("NO\\FILE"))); },
       kPrepareFailed, ENOENT},
      {"PREP of a directory", [&] { file_.PREP(field(dos("DIR.X"))); }, kPrepareFailed, EISDIR},
      {"PREP cannot create", [&] {
         faults_.failCall(FaultCall::CreateNew, 1, EACCES);
         file_.PREP(field(dos("B")));
       },
       kPrepareFailed, EACCES},
      {"READ not open", [&] {
         TextField record(5);
         file_.READ(Sequential, record);
       },
       kNotOpen, 0},
      {"WRITE not open", [&] { file_.WRITE(Sequential, {"x"}); }, kNotOpen, 0},
      {"records not open", [&] { file_.writeRecords("x\r\n"); }, kNotOpen, 0},
      {"WEOF not open", [&] { file_.WEOF(Sequential); }, kNotOpen, 0},
  };
  for (const Case& c : cases) {
    file_.closeQuietly();
    std::string text = expectError(c.number, c.operation);
    faults_.clearFault();
    EXPECT_EQ(text.substr(0, 3), formatErrorText(c.number, 0, 0).substr(0, 3)) << c.name;
    EXPECT_EQ(hostCode(text), c.code) << c.name << ": " << text;
    EXPECT_FALSE(file_.isOpen()) << c.name;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.TXT", "DIR.X"}));
}

TEST_F(RecordFileTest, FullDiskLeavesPreparedTargetWhole) {
  struct Case {
    const char* name;
    FaultCall call;
    int n;
    std::size_t bytesFirst;
  };
  const std::vector<Case> cases = {
      {"records written short", FaultCall::WriteAt, 1, 3},
      {"sync at WEOF", FaultCall::SyncData, 1, 0},
      {"rename at WEOF", FaultCall::Rename, 1, 0},
  };
  for (const Case& c : cases) {
    put("USERS", "old contents\r\n");
    file_.PREP(field(dos("USERS.")));
    std::string text = expectError(kShortWrite, [&] {
      faults_.failCall(c.call, c.n, ENOSPC, c.bytesFirst);
      file_.WRITE(Sequential, {"first"});
      file_.WRITE(Sequential, {"second"});
      file_.WEOF(Sequential);
    });
    faults_.clearFault();
    EXPECT_EQ(hostCode(text), ENOSPC) << c.name << ": " << text;
    EXPECT_TRUE(file_.isOpen()) << c.name;  // 08 leaves the file open
    EXPECT_EQ(get("USERS"), "old contents\r\n") << c.name;
    file_.CLOSE();
    EXPECT_EQ(get("USERS"), "old contents\r\n") << c.name;
    EXPECT_EQ(entries(), std::vector<std::string>{"USERS"}) << c.name;
  }
}

TEST_F(RecordFileTest, ShortWriteKeepsWhatWasWritten) {
  put("LOG.TXT", "a\r\n");
  file_.OPEN(field(dos("LOG")));
  TextField record(5);
  file_.READ(Sequential, record);
  std::string text = expectError(kShortWrite, [&] {
    faults_.failCall(FaultCall::WriteAt, 1, ENOSPC, 2);
    file_.WRITE(Sequential, {"record"});
  });
  EXPECT_EQ(hostCode(text), ENOSPC);
  EXPECT_EQ(get("LOG.TXT"), "a\r\nre");
}

TEST_F(RecordFileTest, RealFullDiskRaisesShortWrite) {
  FullDisk disk(site_ / "full");
  if (!disk.available()) GTEST_SKIP() << "no tmpfs can be mounted here";
  disk.emptyFile("LOG.TXT");
  disk.fill();
  file_.OPEN(field(dos("full\\LOG")));
  std::string text = expectError(kShortWrite, [&] { file_.WRITE(Sequential, {"x"}); });
  EXPECT_EQ(hostCode(text), ENOSPC);
  file_.closeQuietly();
}

// A FIFO, a device, a socket or a directory under a site file's name is nothing to read or
// write: OPEN and PREP refuse it at once (a FIFO would hang the program in its open or its
// first read), and the error's explanation names the file and what it is. Nothing is made
// beside it.
TEST_F(RecordFileTest, WhatIsNoRegularFileIsRefusedWithItsName) {
  ASSERT_EQ(mkfifo(host("FIFO.TXT").c_str(), 0600), 0);
  fs::create_directory(site_ / "DIR.TXT");
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = host("SOCK.TXT");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(host("FIFO.TXT"), host("LINK.TXT"));
  struct Case {
    const char* name;
    std::string file;  // the DOS name
    std::string named;  // the host path the explanation names
    const char* what;
  } cases[] = {
      {"a FIFO", dos("FIFO"), host("FIFO.TXT"), "a FIFO"},
      {"a directory", dos("DIR"), host("DIR.TXT"), "a directory"},
      {"a socket", dos("SOCK"), host("SOCK.TXT"), "a socket"},
      {"a link to a FIFO: the FIFO is named", dos("LINK"), host("FIFO.TXT"), "a FIFO"},
      {"a device", "\\DEV\\NULL.", "/dev/null", "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = std::string(" is ") + c.what + ", not a regular file -- left alone.";
    std::string text = expectError(kOpenFailed, [&] { file_.OPEN(field(c.file)); });
    EXPECT_FALSE(file_.isOpen());
    EXPECT_EQ(explanation_, c.named + line);
    text = expectError(kPrepareFailed, [&] { file_.PREP(field(c.file)); });
    EXPECT_FALSE(file_.isOpen());
    EXPECT_EQ(explanation_, c.named + line);
  }
  ::close(listener);
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"DIR.TXT", "FIFO.TXT", "LINK.TXT", "SOCK.TXT"}));
  EXPECT_TRUE(fs::is_fifo(host("FIFO.TXT")));
}

TEST_F(RecordFileTest, CloseRefusalsAndSyncFailures) {
  struct Case {
    const char* name;
    FaultCall call;
    bool written;
  };
  const std::vector<Case> cases = {
      {"close refused", FaultCall::Close, false},
      {"sync of written data refused", FaultCall::SyncData, true},
  };
  for (const Case& c : cases) {
    put("A.TXT", "");
    file_.OPEN(field(dos("A")));
    if (c.written) file_.WRITE(Sequential, {"data"});
    std::string text = expectError(kCloseFailed, [&] {
      faults_.failCall(c.call, 1, EIO);
      file_.CLOSE();
    });
    faults_.clearFault();
    EXPECT_EQ(hostCode(text), EIO) << c.name;
    EXPECT_FALSE(file_.isOpen()) << c.name;
  }
  // The close that OPEN does first ignores a refusal.
  file_.OPEN(field(dos("A")));
  faults_.failCall(FaultCall::Close, 1, EIO);
  file_.OPEN(field(dos("A")));
  EXPECT_TRUE(file_.isOpen());
}

TEST_F(RecordFileTest, UnhandledErrorStopsAndArmedTrapFiresOnce) {
  TextField null(5);
  EXPECT_THROW(file_.OPEN(null), StopRequest);
  ASSERT_EQ(unhandled_.size(), 1u);
  EXPECT_EQ(unhandled_[0].substr(0, 4), "I11 ");
  // An armed handler takes one error and is disarmed; the next error stops again.
  trap_.TRAP(Handler::Input, info_);
  EXPECT_THROW(file_.OPEN(null), IoError);
  EXPECT_EQ(trap_.handler(), Handler::None);
  EXPECT_EQ(info_.activePart().substr(0, 4), "I11 ");
  EXPECT_THROW(file_.OPEN(null), StopRequest);
  EXPECT_EQ(unhandled_.size(), 2u);
}

}  // namespace
}  // namespace dialmate

namespace dialmate {
namespace {

// Where the site's files are found, by the rules of the neighbours: a table over the
// in-memory file system, each row a name and what findSiteFile makes of it.
TEST(FindSiteFileTest, LinksAndDirectoriesOfOtherUsersAreRefusedWithTheirName) {
  constexpr std::uint32_t kOther = 65534;
  MemoryFileSystem files;
  files.makeDirectory("/own", 0755, kOther);      // a server's own directory
  files.makeDirectory("/tmp", 01777, 0);          // shared and sticky
  files.makeDirectory("/open", 0777, 0);          // shared, not sticky
  files.makeDirectory("/group", 0775, 0, 100);    // writable by a group other than root's
  files.makeDirectory("/wheel", 0775, 0, 0);      // writable by root's group
  files.makeDirectory("/root", 0700, 0);
  files.putFile("/root/decoy", "d");
  files.putFile("/own/real", "r");
  files.putLink("/tmp/theirs", "/root/decoy", kOther);
  files.putLink("/tmp/roots", "/own/real", 0);
  files.putLink("/own/inside", "real", kOther);
  files.putLink("/own/roots", "/root/decoy", 0);
  files.putLink("/own/chain", "/own/roots", kOther);  // the neighbour's link to root's link
  files.putLink("/own/directory", "/root", kOther);   // a directory on the way
  const std::string refused = " is a link owned by user 65534, neither root nor this program's "
                              "user -- not followed.";
  struct Case {
    const char* path;
    bool changes;
    int code;
    const char* target;  // on success
    std::string line;    // on a refusal
  } cases[] = {
      {"/own/real", true, 0, "/own/real", ""},
      {"/own/roots", true, 0, "/root/decoy", ""},
      {"/own/roots", false, 0, "/root/decoy", ""},
      // The neighbour's links, in its own directory or anywhere, read or changed.
      {"/own/inside", false, EACCES, "", "/own/inside" + refused},
      {"/own/inside", true, EACCES, "", "/own/inside" + refused},
      {"/own/chain", true, EACCES, "", "/own/chain" + refused},
      {"/own/directory/decoy", false, EACCES, "", "/own/directory" + refused},
      {"/tmp/theirs", false, EACCES, "", "/tmp/theirs" + refused},
      {"/tmp/roots", true, 0, "/own/real", ""},
      {"/tmp/file", false, 0, "/tmp/file", ""},
      {"/tmp/file", true, EACCES, "",
       "/tmp may be written by other users -- nothing is renamed or removed there."},
      {"/open/file", true, EACCES, "",
       "/open may be written by other users -- nothing is renamed or removed there."},
      {"/group/file", true, EACCES, "",
       "/group may be written by other users -- nothing is renamed or removed there."},
      {"/wheel/file", true, 0, "/wheel/file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.changes ? " to change" : " to read"));
    std::string target;
    std::string refusal = "not cleared";
    EXPECT_EQ(findSiteFile(files, c.path, c.changes, &target, &refusal), c.code);
    if (c.code == 0) {
      EXPECT_EQ(target, c.target);
    }
    // A long line is broken at a blank to fit the screen.
    for (std::size_t at; (at = refusal.find("\r\n")) != std::string::npos;) {
      refusal.replace(at, 2, " ");
    }
    EXPECT_EQ(refusal, c.line);
  }
}

// Under an account of its own the program works in a directory that one of its groups may write
// in (the way an operator shares FreeRADIUS's directories with it), and still in none that
// everyone may write in; as root it keeps logrotate's rule for both.
TEST(FindSiteFileTest, AGroupOfTheProgramsOwnAccountMayShareADirectory) {
  MemoryFileSystem files;
  files.makeDirectory("/radacct", 0770, 106, 106);  // the server's, writable by its group
  files.makeDirectory("/open", 0777, 106, 106);
  struct Case {
    std::vector<std::uint32_t> groups;  // none: root
    const char* path;
    int code;
  } cases[] = {
      {{}, "/radacct/detail", EACCES},
      {{1000, 106}, "/radacct/detail", 0},
      {{1000}, "/radacct/detail", EACCES},
      {{1000, 106}, "/open/detail", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.groups.size()) + " groups");
    files.runInGroups(c.groups);
    std::string target;
    std::string refusal;
    EXPECT_EQ(findSiteFile(files, c.path, true, &target, &refusal), c.code) << refusal;
  }
}

// Names planted beside a users file at every name that the program tries for its new contents
// (.new to .new99: directories, links, FIFOs, files that a running process holds locked) stop no
// update: the new contents go under a name of the host's making, and the planted names stay.
TEST(FindSiteFileTest, PlantedReplacementNamesStopNoUpdate) {
  MemoryFileSystem files;
  IoTrap trap;
  TextField info(22);
  files.makeDirectory("/radius", 0755, 65534);
  files.putFile("/radius/users", "old\r\n", 0640);
  files.putFile("/root-decoy", "d");
  for (int n = 0; n < 100; ++n) {
    std::string name = "/radius/users.new" + (n == 0 ? std::string() : std::to_string(n));
    switch (n % 4) {
      case 0: files.makeDirectory(name); break;
      case 1: files.putLink(name, "/root-decoy", 65534); break;
      case 2: files.putSpecial(name, FileType::Fifo); break;
      case 3:
        files.putFile(name, "held");
        files.holdLock(name, true);
        break;
    }
  }
  RecordFile users(files, trap);
  trap.TRAP(Handler::Output, info);
  users.PREP(TextField::constant("\\RADIUS\\USERS."));
  users.WRITE(Sequential, {"new"});
  users.WEOF(Sequential);
  users.CLOSE();
  EXPECT_EQ(files.contents("/radius/users"), "new\r\n");
  EXPECT_EQ(files.contents("/root-decoy"), "d");
  std::vector<std::string> names;
  ASSERT_EQ(files.listDirectory("/radius", &names), 0);
  EXPECT_EQ(names.size(), 101u) << "the users file and the 100 planted names, nothing else";
}

}  // namespace
}  // namespace dialmate

namespace dialmate {
namespace {

// A reading of a whole file that another program changes meanwhile (IPAD cuts its user file and
// writes it anew) is told from one that saw the file as it stood.
// The account that owns the users file's directory swaps the new list for its own link to a
// root-only file between the sync and the rename (the fault wrapper does it on the real disk
// at that moment): owner, group and mode go to the new list's descriptor, never through the
// link, and what now stands under the new list's name is not put in the users file's place.
TEST(ReplacementSwapTest, ALinkSwappedInForTheNewListGetsNoOwnerAndIsNotPutInPlace) {
  constexpr uid_t kNeighbour = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the directory and the link owners";
  TemporarySite site;
  site.write("private/shadow", "root:secret\n");
  site.write("radius/users", "old\r\n");
  const fs::path shadow = site / "private/shadow";
  const fs::path fresh = site / "radius/users.new";
  ASSERT_EQ(::chmod(shadow.c_str(), 0600), 0);
  ASSERT_EQ(::chown((site / "radius").c_str(), kNeighbour, kNeighbour), 0);
  ASSERT_EQ(::chown((site / "radius/users").c_str(), kNeighbour, kNeighbour), 0);
  ASSERT_EQ(::chmod((site / "radius/users").c_str(), 0640), 0);
  PosixFileSystem host;
  FaultFileSystem faults(host);
  IoTrap trap;
  TextField info(22);
  RecordFile users(faults, trap);
  trap.TRAP(Handler::Output, info);
  users.PREP(TextField::constant(dosNameFor(site / "radius/users.")));
  users.WRITE(Sequential, {"jsmith\tPassword = \"secret\""});
  bool swapped = false;
  faults.actAfter(FaultCall::SyncData, 1, [&] {
    swapped = ::unlink(fresh.c_str()) == 0 && ::symlink(shadow.c_str(), fresh.c_str()) == 0 &&
              ::lchown(fresh.c_str(), kNeighbour, kNeighbour) == 0;
  });
  try {
    users.WEOF(Sequential);
    ADD_FAILURE() << "the swapped list was put in place";
  } catch (const IoError& error) {
    EXPECT_EQ(error.number, kShortWrite);
    EXPECT_NE(error.explanation.find("is no longer the new contents"), std::string::npos)
        << error.explanation;
  }
  ASSERT_TRUE(swapped);
  struct stat status {};
  ASSERT_EQ(::stat(shadow.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_gid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(site.read("private/shadow"), "root:secret\n");
  EXPECT_EQ(site.read("radius/users"), "old\r\n");
  users.closeQuietly();
  // The neighbour's link is its own: looked at, not removed, never followed.
  ASSERT_EQ(::lstat(fresh.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(WholeReadingTest, AReadingThatOverlappedAChangeIsNoWholeOne) {
  const std::string text = "one\r\ntwo\r\nthree\r\n";
  struct Case {
    const char* name;
    std::string contents;
    std::function<void(MemoryFileSystem&, File&)> meanwhile;  // between the first and last READ
    bool toTheEnd;
    RecordFile::Reading seen;
  } cases[] = {
      {"unchanged", text, nullptr, true, RecordFile::Reading::Whole},
      {"not read to its end", text, nullptr, false, RecordFile::Reading::Changed},
      {"rewritten in place, the same size",
       text, [](MemoryFileSystem&, File& file) { file.writeAt(0, "ONE", 3); }, true,
       RecordFile::Reading::Changed},
      {"cut and written shorter",
       text,
       [](MemoryFileSystem&, File& file) {
         file.truncate(0);
         file.writeAt(0, "one\r\n", 5);
       },
       true, RecordFile::Reading::Changed},
      {"grown", text, [](MemoryFileSystem&, File& file) { file.append("four\r\n", 6, nullptr); },
       true, RecordFile::Reading::Changed},
      {"replaced under its name",
       text,
       [&text](MemoryFileSystem& files, File&) {
         files.putFile("/new", text);
         files.rename("/new", "/U.TXT");
       },
       true, RecordFile::Reading::Changed},
      {"ended by a 0x1A before its end", text + "\x1A" + "junk", nullptr, true,
       RecordFile::Reading::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.putFile("/U.TXT", c.contents);
    files.passTime(RecordFile::kSettleTime);  // written a while ago
    IoTrap trap;
    RecordFile file(files, trap);
    file.OPEN(TextField::constant("\\U"));
    FileStatus before = file.statusBeforeReading();
    ASSERT_TRUE(before.exists);
    TextField record(20);
    file.READ(Sequential, record);
    if (c.meanwhile) {
      std::unique_ptr<File> writer;
      ASSERT_EQ(files.openExisting("/U.TXT", &writer), 0);
      c.meanwhile(files, *writer);
    }
    for (int guard = 0; c.toTheEnd && !flags.over && guard < 10; ++guard) {
      file.READ(Sequential, record);
    }
    EXPECT_EQ(file.checkReading(before), c.seen);
  }
}

// A file changed a moment before it was read, and not during the reading, may be one that its
// writer has cut and not yet written whole (it may stand empty, or end with any record): it is
// read again after a pause. A file stamped far ahead of this host's clock (a share whose clock
// is ahead) is judged by its changes alone.
TEST(WholeReadingTest, AFileCutAMomentBeforeTheReadingIsReadAgainLater) {
  const std::int64_t settle = RecordFile::kSettleTime;
  struct Case {
    const char* name;
    std::string contents;
    std::int64_t ageAtTheEnd;  // nanoseconds; negative: stamped ahead of the clock
    RecordFile::Reading seen;
  } cases[] = {
      {"just cut", "", 1'000'000, RecordFile::Reading::JustChanged},
      {"just written up to inside a record", "one\r\ntw", 1'000'000,
       RecordFile::Reading::JustChanged},
      {"just written up to a record's end", "one\r\n", 1'000'000,
       RecordFile::Reading::JustChanged},
      {"written a moment less than the settling time before", "one\r\ntw", settle - 1,
       RecordFile::Reading::JustChanged},
      {"written the settling time before", "one\r\ntw", settle, RecordFile::Reading::Whole},
      {"stamped a moment ahead", "one\r\n", -1'000'000, RecordFile::Reading::JustChanged},
      {"stamped an hour ahead", "one\r\n", std::int64_t{-3'600'000'000'000},
       RecordFile::Reading::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.putFile("/U.TXT", c.contents);
    IoTrap trap;
    RecordFile file(files, trap);
    file.OPEN(TextField::constant("\\U"));
    FileStatus before = file.statusBeforeReading();
    TextField record(20);
    do {
      file.READ(Sequential, record);
    } while (!flags.over);
    files.passTime(c.ageAtTheEnd);  // back, for a file stamped ahead of the clock
    EXPECT_EQ(file.checkReading(before), c.seen);
  }
}

// An empty file may be one that its writer has just cut, shown with its new size and still its
// old times: it counts only when a later reading finds it empty with the same status.
TEST(WholeReadingTest, AnEmptyFileCountsOnlyWhenAReadingAfterAPauseFindsItSoToo) {
  MemoryFileSystem files;
  files.putFile("/U.TXT", "");
  files.passTime(RecordFile::kSettleTime);  // whatever its times say
  IoTrap trap;
  RecordFile file(files, trap);
  auto reading = [&] {
    file.OPEN(TextField::constant("\\U"));
    FileStatus before = file.statusBeforeReading();
    TextField record(20);
    file.READ(Sequential, record);
    return file.checkReading(before);
  };
  EXPECT_EQ(reading(), RecordFile::Reading::JustChanged);
  EXPECT_EQ(reading(), RecordFile::Reading::Whole);
  EXPECT_EQ(reading(), RecordFile::Reading::Whole) << "and so on, while it stays so";
  std::unique_ptr<File> writer;
  ASSERT_EQ(files.openExisting("/U.TXT", &writer), 0);
  writer->writeAt(0, "one\r\n", 5);
  writer->truncate(0);  // cut again: another empty file
  files.passTime(RecordFile::kSettleTime);
  EXPECT_EQ(reading(), RecordFile::Reading::JustChanged);
  EXPECT_EQ(reading(), RecordFile::Reading::Whole);
}

// A prepared file's records can be forgotten, and the new contents made again: only what is
// written afterwards replaces the target.
TEST(WholeReadingTest, APreparedFileCanStartItsNewContentsAgain) {
  MemoryFileSystem files;
  files.putFile("/USERS.TXT", "old\r\n");
  IoTrap trap;
  RecordFile users(files, trap);
  users.PREP(TextField::constant("\\USERS"));
  // More than the gathering buffer holds: some of it is in the new file already.
  for (int entry = 0; entry < 5000; ++entry) {
    users.WRITE(Sequential, {"a torn reading's entry, longer than the next"});
  }
  users.discardWritten();
  EXPECT_EQ(files.contents("/USERS.TXT"), "old\r\n");
  users.WRITE(Sequential, {"whole"});
  users.WEOF(Sequential);
  users.CLOSE();
  EXPECT_EQ(files.contents("/USERS.TXT"), "whole\r\n");
}

}  // namespace
}  // namespace dialmate
