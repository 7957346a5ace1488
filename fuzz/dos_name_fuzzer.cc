// The file-name rules: any active part of a name field through buildDosName, the mapping onto
// the host and the case-blind lookup, and OPEN and PREP of a record file with it.
//
// A name holds only what taking lets through (no blank or control character, ',' or ';', no
// '/'), is what was taken from the front of the text with at most ".TXT" added or a last '.'
// or ':' dropped, and maps onto a host path of the same components; the lookup changes only
// the case of components and finds a file whatever case the name gives it. OPEN and PREP
// either succeed on that host path or raise their own error numbers.
//
// As a pattern (wildcards '*' and '?'): one component matches a name as a reference matcher
// (by table, every prefix against every prefix) says, ignoring case; the split before the
// first wildcard component puts the name together again; and the files found for the host
// path are exactly those of a small tree that match it component by component, a work file
// standing for its detail log, the program's lock files never.
//
// Input: the active part of the name field; for the component check, the text before the
// first '|' is the pattern and the rest the name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/testing/memory_file_system.h"
#include "text/dos_name.h"
#include "text/io_trap.h"
#include "text/name_pattern.h"
#include "text/record_file.h"

namespace dialmate {
namespace {

bool stops(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == ',' || c == ';'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Doubled separators name no directory of their own.
std::string collapsed(std::string_view path) {
  std::string result;
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result += c;
  }
  return result;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void checkName(std::string_view text, const DosName& name) {
  std::string_view rest = text;
  if (text.size() > 3 && text[1] == ':') {
    FUZZ_CHECK(name.drive == text[0]);
    rest.remove_prefix(2);
  } else {
    FUZZ_CHECK(name.drive == 0);
  }
  std::string taken;
  for (char c : rest) {
    if (stops(c)) break;
    taken += c == '/' ? '.' : c;
  }
  FUZZ_CHECK(name.empty == name.name.empty());
  for (char c : name.name) FUZZ_CHECK(!stops(c) && c != '/');
  if (taken.empty()) {
    FUZZ_CHECK(name.empty);
    return;
  }
  const std::string& got = name.name;
  bool asTaken = got == taken;
  bool withSuffix = got == taken + ".TXT";
  bool lastDropped = got.size() + 1 == taken.size() && taken.compare(0, got.size(), got) == 0 &&
                     (taken.back() == '.' || taken.back() == ':');
  FUZZ_CHECK(asTaken || withSuffix || lastDropped);
  // ".TXT" only where no extension dot was taken: every '.' in a '..' pair.
  if (withSuffix) {
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (taken[i] != '.') continue;
      FUZZ_CHECK(i + 1 < taken.size() && taken[i + 1] == '.');
      ++i;
    }
  }
  FUZZ_CHECK(name.path() == (name.drive ? std::string{name.drive, ':'} : std::string()) + got);

  std::string host = hostPathOf(name);
  FUZZ_CHECK(host.size() == got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(host[i] == (got[i] == '\\' ? '/' : got[i]));
  }
}

// Whether the name matches the pattern: by table, whether each prefix of the name matches each
// prefix of the pattern.
bool referenceMatch(std::string_view pattern, std::string_view name) {
  std::vector<std::vector<bool>> upTo(pattern.size() + 1, std::vector<bool>(name.size() + 1));
  upTo[0][0] = true;
  for (std::size_t p = 1; p <= pattern.size(); ++p) {
    const char c = pattern[p - 1];
    upTo[p][0] = c == '*' && upTo[p - 1][0];
    for (std::size_t n = 1; n <= name.size(); ++n) {
      if (c == '*') {
        upTo[p][n] = upTo[p - 1][n] || upTo[p][n - 1];
      } else {
        upTo[p][n] = upTo[p - 1][n - 1] && (c == '?' || lower(c) == lower(name[n - 1]));
      }
    }
  }
  return upTo[pattern.size()][name.size()];
}

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         sameIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

void checkComponent(std::string_view text) {
  const std::size_t bar = text.find('|');
  const std::string_view pattern = text.substr(0, bar);
  const std::string_view name = bar == text.npos ? pattern : text.substr(bar + 1);
  const bool matches = matchesPattern(pattern, name);
  FUZZ_CHECK(matches == referenceMatch(pattern, name));
  if (!hasWildcards(pattern)) FUZZ_CHECK(matches == sameIgnoringCase(pattern, name));
}

void checkSplit(const std::string& host) {
  const PatternSplit split = splitAtFirstWildcard(host);
  if (!hasWildcards(host)) {
    FUZZ_CHECK(split.directory == host && split.rest.empty());
    return;
  }
  FUZZ_CHECK(!hasWildcards(split.directory));
  FUZZ_CHECK(hasWildcards(componentsOf(split.rest).at(0)));
  const std::string joined = split.directory.empty()   ? split.rest
                             : split.directory == "/" ? "/" + split.rest
                                                      : split.directory + "/" + split.rest;
  FUZZ_CHECK(collapsed(joined) == collapsed(host));
}

// The files found for the host path in a tree of the packaged detail module's layout, against
// every file of it tried component by component.
void checkMatches(const std::string& host) {
  const std::vector<std::string> pattern = componentsOf(host);
  for (const std::string& component : pattern) {
    if (component == "." || component == "..") return;  // taken as the host takes them
  }
  if (pattern.empty()) return;
  MemoryFileSystem files;
  const std::vector<std::string> tree = {
      "/RADACCT/127.0.0.1/detail-20261224",      "/RADACCT/127.0.0.1/detail-20261225.work",
      "/RADACCT/127.0.0.1/detail-20261225.lock", "/RADACCT/127.0.0.2/DETAIL-20261225",
      "/RADACCT/127.0.0.2/Detail-1.Progress",    "/RADACCT/127.0.0.2/DETAIL-20261225.work",
      "/RADACCT/dialmate-0123.lock",             "/RADACCT/Detail.Txt",
      "/DETAIL.TXT"};
  files.makeDirectory("/RADACCT");
  files.makeDirectory("/RADACCT/127.0.0.1");
  files.makeDirectory("/RADACCT/127.0.0.2");
  for (const std::string& path : tree) files.putFile(path, "x");
  const std::string_view beside[] = {".work", ".progress", ".progress.new"};
  const std::string_view never[] = {".lock"};

  // A component without wildcards is found ignoring case, as a pattern of itself would be.
  auto fits = [&](const std::string& path) {
    const std::vector<std::string> components = componentsOf(path);
    if (components.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < components.size(); ++i) {
      if (!referenceMatch(pattern[i], components[i])) return false;
    }
    return true;
  };
  // The file system in memory takes a relative path from its root.
  const bool relative = host[0] != '/';
  std::set<std::string> expected;
  for (const std::string& path : tree) {
    const std::string last = path.substr(path.rfind('/') + 1);
    if (endsWithIgnoringCase(last, ".lock")) continue;
    std::string stem = path;
    for (std::string_view suffix : beside) {
      if (endsWithIgnoringCase(last, suffix)) stem = path.substr(0, path.size() - suffix.size());
    }
    if (fits(stem)) expected.insert(relative ? stem.substr(1) : stem);
  }
  std::set<std::string> found;
  for (const PatternMatch& match : findMatches(files, host, beside, never)) {
    FUZZ_CHECK(found.insert(match.path).second);
    FUZZ_CHECK(match.present == files.exists(match.path));
  }
  // A work file's detail log is the one beside it, whatever the case of its name: only the
  // tree's own case counts here.
  std::set<std::string> foundIgnoringCase;
  std::set<std::string> expectedIgnoringCase;
  auto lowered = [](std::string text) {
    for (char& c : text) c = lower(c);
    return text;
  };
  for (const std::string& path : found) foundIgnoringCase.insert(lowered(path));
  for (const std::string& path : expected) expectedIgnoringCase.insert(lowered(path));
  FUZZ_CHECK(foundIgnoringCase == expectedIgnoringCase);
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > TextField::kMaxCapacity) text = text.substr(0, TextField::kMaxCapacity);
  DosName name = buildDosName(text);
  checkName(text, name);
  checkComponent(text);
  checkSplit(hostPathOf(name));
  if (hasWildcards(hostPathOf(name))) checkMatches(hostPathOf(name));

  MemoryFileSystem files;
  files.makeDirectory("/RADIUS");
  files.putFile("/RADIUS/DETAIL.TXT", "x\r\n");
  files.makeDirectory("/ipad");
  files.makeDirectory("/IPad");
  files.putFile("/IPad/Slip.Usr", "y\r\n");
  files.putFile("/DIALMATE.CFG", "z\r\n");

  std::string host = hostPathOf(name);
  std::string found = findCaseBlind(files, host);
  // A name that several entries bear in cases of their own ("/ipad" and "/IPad") is opened
  // and prepared as none of them.
  std::vector<std::string> clashes;
  findCaseBlind(files, host, &clashes);
  for (const std::string& clash : clashes) FUZZ_CHECK(sameIgnoringCase(clash, clashes.front()));
  // The same components, each the same ignoring case; an existing path stays as written (the
  // file system in memory takes ".." without looking at the directory before it, the host's
  // does not, so such paths are left out there).
  FUZZ_CHECK(sameIgnoringCase(found, collapsed(host)));
  FileStatus status;
  if (host.find("..") == std::string::npos && files.status(host, false, &status) == 0 &&
      status.exists) {
    FUZZ_CHECK(found == collapsed(host));
  }

  TextField field(TextField::kMaxCapacity);
  fuzz::fill(field, text);
  IoTrap trap;
  TextField trapInfo(22);
  RecordFile file(files, trap);
  for (bool prepare : {false, true}) {
    trap.TRAP(Handler::Input, trapInfo);
    try {
      if (prepare) {
        file.PREP(field);
      } else {
        file.OPEN(field);
      }
      FUZZ_CHECK(file.isOpen());
      FUZZ_CHECK(clashes.empty());
      FUZZ_CHECK(!name.empty);
      FUZZ_CHECK(file.path() == name.path());
      FUZZ_CHECK(file.hostPath() == found);
      file.CLOSE();
    } catch (const IoError& error) {
      FUZZ_CHECK(!file.isOpen());
      if (text.empty()) {
        FUZZ_CHECK(error.number == kNullName);
      } else {
        FUZZ_CHECK(error.number == (prepare ? kPrepareFailed : kOpenFailed));
      }
      fuzz::checkField(trapInfo);
    }
  }
  return 0;
}
