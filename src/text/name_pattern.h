// Names with DOS wildcards: one name that stands for every file it matches (the RADIUS detail
// logs that a server writes one per client and day).
//
// '*' stands for any run of characters, none included, and '?' for exactly one, within one
// component of the host path: neither crosses a '/'. All other characters stand for
// themselves, letters ignoring ASCII case, as names are found (dos_name.h). A name is first
// built and mapped by the DOS name rules as any other (so a name without a dot gets ".TXT";
// end it with '.' for a file name without an extension).
//
// The matching and the choice among a directory's names are pure; findMatches reaches the
// directories through the file system.
#ifndef DIALMATE_TEXT_NAME_PATTERN_H_
#define DIALMATE_TEXT_NAME_PATTERN_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dialmate {

// Whether the text holds a wildcard ('*' or '?').
bool hasWildcards(std::string_view text);

// Whether one name matches one component of a pattern.
bool matchesPattern(std::string_view pattern, std::string_view name);

// A host path pattern cut before its first component that holds a wildcard: `directory` is
// the part before it ("" for a pattern whose first component holds one; "/" at the root),
// `rest` the path from that component on. Without a wildcard, all of it is `directory`.
struct PatternSplit {
  std::string directory;
  std::string rest;
};
PatternSplit splitAtFirstWildcard(std::string_view hostPattern);

// What a pattern's last component stands for among the names of one directory. The program's
// own files beside a file are named by the file's name and a suffix (besideSuffixes, such as
// ".work"): such a name is never a match itself, and the file it belongs to is one when that
// file's name matches, whether or not the file is still there, so that what a crash or an
// earlier pass left beside it is found. A name that ends in one of neverSuffixes (such as
// ".lock") is no match and belongs to nothing.
struct PatternEntry {
  std::string name;    // the file's name
  bool named = false;  // an entry of the directory bears the name itself
  std::vector<std::string> ownFiles;  // the entries that are its own files
};
// Each name once, in byte order. Suffixes compare ignoring case, as an own file is found
// (dos_name.h), and an own file belongs to the entry whose name is its own ignoring case (the
// first in byte order when several are).
std::vector<PatternEntry> entriesMatching(std::string_view pattern,
                                          const std::vector<std::string>& names,
                                          std::span<const std::string_view> besideSuffixes,
                                          std::span<const std::string_view> neverSuffixes);

// One file that a pattern stands for.
struct PatternMatch {
  std::string path;           // its host path (the file itself may be gone)
  bool present = false;       // a regular file stands there (a link is not followed)
  FileIdentity identity;      // that file's, when present
  std::int64_t modified = 0;  // the oldest last change of the file and its own files
};

// Every file that the host path pattern stands for: each component that holds a wildcard is
// matched against the entries of every directory reached so far (only directories, before
// the last component), any other is found as findCaseBlind finds it (a component that several
// entries match gives none of them, and their paths go into *clashes when it is not null). A
// match is a regular file under a name that matches, or a name whose own files stand there
// (entriesMatching) while the file does not, or is no regular file. A directory that cannot be
// listed gives no matches. In no particular order.
std::vector<PatternMatch> findMatches(FileSystem& fileSystem, const std::string& hostPattern,
                                      std::span<const std::string_view> besideSuffixes,
                                      std::span<const std::string_view> neverSuffixes,
                                      std::vector<std::string>* clashes = nullptr);

// Oldest last change first; the same moment in byte order of the path.
void orderOldestFirst(std::vector<PatternMatch>& matches);

}  // namespace dialmate

#endif  // DIALMATE_TEXT_NAME_PATTERN_H_
