#include "text/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/memory_file_system.h"

namespace dialmate {
namespace {

constexpr std::string_view kBeside[] = {".work", ".progress", ".progress.new"};
constexpr std::string_view kNever[] = {".lock"};

TEST(NamePatternTest, NamesMatchByTheWildcardsIgnoringCase) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"detail-*", "detail-20261224", true},
      {"DETAIL-*", "detail-20261224", true},
      {"detail-*", "DETAIL-", true},  // '*' takes nothing
      {"detail-*", "detail", false},
      {"detail-????????", "detail-20261224", true},
      {"detail-????????", "detail-2026122", false},  // '?' is exactly one
      {"detail-????????", "detail-202612245", false},
      {"*", "127.0.0.1", true},  // dots are characters like any other
      {"*.*", "detail", false},
      {"*.*", "detail.txt", true},
      {"*-*-*", "a-b-c", true},
      {"*-*-*", "a-b", false},
      {"a*b*c", "aXbYbZc", true},  // a star takes more after a false start
      {"a*bc", "abcbc", true},
      {"a*bc", "abcb", false},
      {"*x", "", false},
      {"*", "", true},
      {"", "", true},
      {"detail", "DeTaIl", true},  // no wildcard: the name ignoring case
      {"detail", "detail.work", false},
      {"?etail", "Detail", true},
      {"d[e]tail", "detail", false},  // only '*' and '?' are wildcards
      {"\xc4*", "\xe4x", false},     // only ASCII letters have a case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

TEST(NamePatternTest, APatternIsCutBeforeItsFirstWildcardComponent) {
  struct Case {
    std::string_view pattern;
    std::string_view directory;
    std::string_view rest;
  };
  const Case cases[] = {
      {"/var/log/radacct/*/detail-*", "/var/log/radacct", "*/detail-*"},
      {"radacct/127.0.0.?/detail", "radacct", "127.0.0.?/detail"},
      {"detail-*", "", "detail-*"},
      {"/detail-*", "/", "detail-*"},
      {"/var//radacct//*", "/var//radacct", "*"},
      {"/var/radacct/detail", "/var/radacct/detail", ""},
  };
  for (const Case& c : cases) {
    PatternSplit split = splitAtFirstWildcard(c.pattern);
    EXPECT_EQ(split.directory, c.directory) << c.pattern;
    EXPECT_EQ(split.rest, c.rest) << c.pattern;
  }
}

// A name, whether an entry bears it, and its own files: "name+own1+own2", "-name" when the
// entry itself is not there.
std::vector<std::string> described(const std::vector<PatternEntry>& entries) {
  std::vector<std::string> result;
  for (const PatternEntry& entry : entries) {
    std::string text = (entry.named ? "" : "-") + entry.name;
    for (const std::string& own : entry.ownFiles) text += "+" + own;
    result.push_back(text);
  }
  return result;
}

TEST(NamePatternTest, TheProgramsOwnFilesAreNoMatchesButFindTheFileTheyBelongTo) {
  struct Case {
    std::string_view pattern;
    std::vector<std::string> names;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"detail-*",
       {"detail-2", "detail-1", "auth-detail-1", "detail-2.lock", "dialmate-00ff.lock"},
       {"detail-1", "detail-2"}},
      // Today's file taken and its second reading due; yesterday's only left as a work file.
      {"detail-*",
       {"detail-2.progress", "detail-1.work", "detail-2", "detail-2.work", "detail-1.progress"},
       {"-detail-1+detail-1.progress+detail-1.work", "detail-2+detail-2.progress+detail-2.work"}},
      // A crash cut a progress record's replacement short, or came between the removals.
      {"detail-*", {"detail-1.progress.new", "detail-3.progress"},
       {"-detail-1+detail-1.progress.new", "-detail-3+detail-3.progress"}},
      // Own files are found ignoring case, and belong to the file whose name is theirs so.
      {"DETAIL-*", {"DETAIL-1.WORK", "detail-1", "detail-2.Work", "DETAIL-2.progress"},
       {"-DETAIL-2+DETAIL-2.progress+detail-2.Work", "detail-1+DETAIL-1.WORK"}},
      // A pattern that matches everything still matches none of them, nor own files of them.
      {"*", {"detail", "detail.work", "detail.work.work", "detail.progress.work", "x.lock.work"},
       {"detail+detail.work"}},
      // An own file of a name that does not match is nobody's.
      {"detail-*", {"users.work", "users.progress"}, {}},
      {"*", {".work", ".lock"}, {".lock", ".work"}},  // a suffix alone is a name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(described(entriesMatching(c.pattern, c.names, kBeside, kNever)), c.entries)
        << c.pattern << " among " << testing::PrintToString(c.names);
  }
}

TEST(NamePatternTest, MatchesAreOrderedOldestFirstThenByPath) {
  std::vector<PatternMatch> matches = {
      {"/r/b/detail-2", true, {}, 30}, {"/r/a/detail-2", true, {}, 30},
      {"/r/a/detail-1", false, {}, 10}, {"/r/b/detail-1", true, {}, 20}};
  orderOldestFirst(matches);
  std::vector<std::string> paths;
  for (const PatternMatch& match : matches) paths.push_back(match.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/a/detail-1", "/r/b/detail-1", "/r/a/detail-2",
                                             "/r/b/detail-2"}));
}

// The packaged detail module's layout: radacct/<client address>/detail-YYYYMMDD.
class FindMatchesTest : public testing::Test {
 protected:
  FindMatchesTest() {
    files_.makeDirectory("/var");
    files_.makeDirectory("/var/radacct");
    files_.makeDirectory("/var/radacct/127.0.0.1");
    files_.makeDirectory("/var/radacct/127.0.0.2");
  }

  // path:modified, or path- when no regular file stands there, in the order found.
  std::vector<std::string> found(const std::string& pattern) {
    std::vector<PatternMatch> matches = findMatches(files_, pattern, kBeside, kNever);
    orderOldestFirst(matches);
    std::vector<std::string> result;
    for (const PatternMatch& match : matches) {
      FileStatus status;
      if (match.present) {
        EXPECT_EQ(files_.status(match.path, false, &status), 0);
        EXPECT_EQ(match.identity, status.identity) << match.path;
      }
      result.push_back(match.path + (match.present ? "" : "-"));
    }
    return result;
  }

  MemoryFileSystem files_;
};

TEST_F(FindMatchesTest, EveryRegularFileOfEveryMatchingDirectoryOldestFirst) {
  // Each change of the file system in memory is one tick later than the one before. A file
  // taken by a pass counts from its work file, which holds its older records.
  files_.putFile("/var/radacct/127.0.0.2/detail-20261225.work", "g");
  files_.putFile("/var/radacct/127.0.0.2/detail-20261224", "a");
  files_.putFile("/var/radacct/127.0.0.1/detail-20261225", "b");
  files_.putFile("/var/radacct/127.0.0.2/detail-20261225", "c");
  files_.putFile("/var/radacct/127.0.0.1/detail-20261224.work", "d");  // yesterday's, taken
  files_.putFile("/var/radacct/127.0.0.1/detail-20261224.progress", "e");
  files_.putFile("/var/radacct/127.0.0.1/detail-20261225.lock", "");
  files_.putFile("/var/radacct/dialmate-0123456789abcdef.lock", "");  // no directory
  files_.putSpecial("/var/radacct/127.0.0.2/detail-fifo", FileType::Fifo);
  files_.makeDirectory("/var/radacct/127.0.0.2/detail-directory");
  files_.putLink("/var/radacct/127.0.0.2/detail-link", "/var/radacct/127.0.0.2/detail-20261224");
  files_.makeDirectory("/var/radacct/other");
  files_.putFile("/var/radacct/other/auth-detail-20261224", "f");

  const std::vector<std::string> all = {
      "/var/radacct/127.0.0.2/detail-20261225", "/var/radacct/127.0.0.2/detail-20261224",
      "/var/radacct/127.0.0.1/detail-20261225", "/var/radacct/127.0.0.1/detail-20261224-"};
  // Fixed components are found ignoring case, as every name is; so are the matches.
  EXPECT_EQ(found("/VAR/RADACCT/*/DETAIL-*"), all);
  EXPECT_EQ(found("/var/radacct/127.0.0.?/detail-????????"), all);
  EXPECT_EQ(found("/var/radacct/127.0.0.1/detail-*"),
            (std::vector<std::string>{"/var/radacct/127.0.0.1/detail-20261225",
                                      "/var/radacct/127.0.0.1/detail-20261224-"}));
  EXPECT_EQ(found("/var/radacct/*/detail-20261224"),
            (std::vector<std::string>{"/var/radacct/127.0.0.2/detail-20261224",
                                      "/var/radacct/127.0.0.1/detail-20261224-"}));
  EXPECT_EQ(found("/var/*/*/auth-*"),
            (std::vector<std::string>{"/var/radacct/other/auth-detail-20261224"}));
  EXPECT_EQ(found("/var/missing/*/detail-*"), std::vector<std::string>{});
  EXPECT_EQ(found("/var/radacct/*.*/x*"), std::vector<std::string>{});
}

TEST_F(FindMatchesTest, ARelativePatternStartsAtTheCurrentDirectory) {
  // The file system in memory takes a relative path from its root.
  files_.putFile("/var/radacct/127.0.0.1/detail-1", "a");
  EXPECT_EQ(found("var/radacct/*/detail-*"),
            (std::vector<std::string>{"var/radacct/127.0.0.1/detail-1"}));
  EXPECT_EQ(found("*/radacct/*/detail-*"),
            (std::vector<std::string>{"var/radacct/127.0.0.1/detail-1"}));
}

}  // namespace
}  // namespace dialmate
