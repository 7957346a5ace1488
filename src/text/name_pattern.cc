/*
 * Turns a host path pattern into the files it stands for. findMatches cuts the pattern into
 * components and walks them from the left, carrying the set of directories reached so far; the
 * last component goes with each directory's names to entriesMatching, which separates files from
 * the own files beside them. The file system is then asked what really stands at each entry, and
 * the oldest change time is taken. Results come back grouped by directory, so a caller that needs
 * them by age passes them to orderOldestFirst afterwards. No state is kept between calls.
 */
#include "text/name_pattern.h"

#include <algorithm>
#include <limits>
#include <map>

#include "platform/ascii_case.h"
#include "text/dos_name.h"

namespace dialmate {
namespace {

// The longest of the suffixes that ends the name, ignoring case; empty when none does.
std::string_view endingSuffix(std::string_view name, std::span<const std::string_view> suffixes) {
  std::string_view longest;
  for (std::string_view suffix : suffixes) {
    // A suffix must be shorter than the name, so a file called just ".work" counts as an ordinary
    // name and not as the own file of an empty one.
    if (suffix.size() > longest.size() && suffix.size() < name.size() &&
        equalIgnoringCase(name.substr(name.size() - suffix.size()), suffix)) {
      longest = suffix;
    }
  }
  return longest;
}

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    // Empty components are dropped, so "/var//radacct/" gives "var" and "radacct"; whether the
    // path began at the root has to be read from the path itself.
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The names listed in a directory ("" is the current one), in byte order; none when it cannot
// be listed.
std::vector<std::string> sortedNames(FileSystem& fileSystem, const std::string& directory) {
  std::vector<std::string> names;
  // Cleared on failure so that a listing that broke off halfway is not taken for the whole
  // directory.
  if (fileSystem.listDirectory(directory.empty() ? "." : directory, &names) != 0) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

bool isDirectory(FileSystem& fileSystem, const std::string& path) {
  FileStatus status;
  return fileSystem.status(path, true, &status) == 0 && status.exists && status.isDirectory;
}

}  // namespace

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != text.npos; }

bool matchesPattern(std::string_view pattern, std::string_view name) {
  // The last '*' seen, and the name's position that it was last taken to reach: on a mismatch
  // it takes one more character. Earlier stars never need to take more than they took.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starReach = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison: otherwise a '*' in the name would use up
    // the pattern's star as a plain character, and "*" would not match "*x".
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starReach = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // For "a*bc" and "abcbc" the star first takes nothing and "bc" matches at 1, but the pattern
      // ends with the name at 3. The star's reach then moves to 2, where 'c' is not 'b', and to 3,
      // where "bc" ends both.
      p = star + 1;
      n = ++starReach;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PatternSplit splitAtFirstWildcard(std::string_view hostPattern) {
  const std::size_t wildcard = hostPattern.find_first_of("*?");
  if (wildcard == std::string_view::npos) return {std::string(hostPattern), {}};
  const std::size_t slash = hostPattern.rfind('/', wildcard);
  if (slash == std::string_view::npos) return {{}, std::string(hostPattern)};
  std::string_view directory = hostPattern.substr(0, slash);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  // Nothing is left when only slashes stood before the component, as in "/detail-*". That must
  // become "/", since an empty directory means the current one.
  return {directory.empty() ? std::string("/") : std::string(directory),
          std::string(hostPattern.substr(slash + 1))};
}

std::vector<PatternEntry> entriesMatching(std::string_view pattern,
                                          const std::vector<std::string>& names,
                                          std::span<const std::string_view> besideSuffixes,
                                          std::span<const std::string_view> neverSuffixes) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::map<std::string, PatternEntry> entries;
  // The pointers refer to elements of sorted, which must not change until the loop over ownFiles
  // is done.
  std::vector<std::pair<std::string, const std::string*>> ownFiles;  // its stem, its name
  for (const std::string& name : sorted) {
    if (!endingSuffix(name, neverSuffixes).empty()) continue;
    const std::string_view suffix = endingSuffix(name, besideSuffixes);
    if (suffix.empty()) {
      if (matchesPattern(pattern, name)) entries[name].named = true;
      continue;
    }
    std::string stem = name.substr(0, name.size() - suffix.size());
    // Only a file of the site's has own files: not one that is an own file itself.
    if (endingSuffix(stem, besideSuffixes).empty() && endingSuffix(stem, neverSuffixes).empty() &&
        matchesPattern(pattern, stem)) {
      ownFiles.emplace_back(std::move(stem), &name);
    }
  }
  // Own files wait until every plain name is entered, because one can sort before its owner:
  // "DETAIL-1.WORK" comes before "detail-1".
  for (auto& [stem, name] : ownFiles) {
    auto owner = entries.find(stem);
    for (auto it = entries.begin(); owner == entries.end() && it != entries.end(); ++it) {
      if (equalIgnoringCase(it->first, stem)) owner = it;
    }
    // The file itself is gone, so its entry keeps named false. Later own files whose stem differs
    // only in case join this entry: "detail-2.Work" goes to the "DETAIL-2" that
    // "DETAIL-2.progress" made.
    if (owner == entries.end()) owner = entries.emplace(stem, PatternEntry{}).first;
    owner->second.ownFiles.push_back(*name);
  }
  std::vector<PatternEntry> result;
  result.reserve(entries.size());
  for (auto& [name, entry] : entries) {
    entry.name = name;
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<PatternMatch> findMatches(FileSystem& fileSystem, const std::string& hostPattern,
                                      std::span<const std::string_view> besideSuffixes,
                                      std::span<const std::string_view> neverSuffixes,
                                      std::vector<std::string>* clashes) {
  const std::vector<std::string> components = componentsOf(hostPattern);
  // Also protects components.back() below, which needs at least one component; "" and "/" have
  // none.
  if (components.empty()) return {};
  // The directories reached so far, each "" (the current one) or ending in '/'.
  std::vector<std::string> directories{hostPattern[0] == '/' ? "/" : ""};
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string& component = components[i];
    std::vector<std::string> reached;
    for (const std::string& directory : directories) {
      if (!hasWildcards(component)) {
        std::vector<std::string> several;
        const std::string found = findCaseBlind(fileSystem, directory + component, &several);
        if (!several.empty()) {
          if (clashes != nullptr) clashes->insert(clashes->end(), several.begin(), several.end());
        } else if (isDirectory(fileSystem, found)) {
          reached.push_back(found + "/");
        }
        continue;
      }
      for (const std::string& name : sortedNames(fileSystem, directory)) {
        if (matchesPattern(component, name) && isDirectory(fileSystem, directory + name)) {
          reached.push_back(directory + name + "/");
        }
      }
    }
    // Once no directory is reached, the remaining rounds and the matching below have nothing to go
    // through, and the result is empty.
    directories = std::move(reached);
  }

  std::vector<PatternMatch> matches;
  for (const std::string& directory : directories) {
    // The last component is matched this way even without a wildcard, so "detail" and "DETAIL" in
    // one directory are two matches and not a clash.
    for (const PatternEntry& entry : entriesMatching(components.back(),
                                                     sortedNames(fileSystem, directory),
                                                     besideSuffixes, neverSuffixes)) {
      PatternMatch match;
      match.path = directory + entry.name;
      std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
      FileStatus status;
      if (entry.named && fileSystem.status(match.path, false, &status) == 0 && status.exists &&
          status.type == FileType::Regular) {
        match.present = true;
        match.identity = status.identity;
        oldest = status.modified;
      }
      bool ownFileThere = false;
      for (const std::string& own : entry.ownFiles) {
        if (fileSystem.status(directory + own, false, &status) == 0 && status.exists) {
          ownFileThere = true;
          oldest = std::min(oldest, status.modified);
        }
      }
      // Drops a directory, link or FIFO whose name matches but which has no own files, and a file
      // that vanished after the listing. Past this point oldest has been set from at least one
      // status.
      if (!match.present && !ownFileThere) continue;
      match.modified = oldest;
      matches.push_back(std::move(match));
    }
  }
  return matches;
}

void orderOldestFirst(std::vector<PatternMatch>& matches) {
  // The path decides ties because std::sort does not keep the order of equal elements.
  std::sort(matches.begin(), matches.end(), [](const PatternMatch& a, const PatternMatch& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
}

}  // namespace dialmate
