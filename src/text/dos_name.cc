/*
 * Turns the text of a name field into a path on this host. The text is first parsed into a drive
 * and a name, then its separators are changed, and last each component is looked up in its
 * directory ignoring case; only this last step and the identity lookup ask the file system. An
 * empty name passes through the steps as an empty path, which callers take as no file.
 */
#include "text/dos_name.h"

#include <algorithm>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/file_system.h"

namespace dialmate {
namespace {

// The cast matters where char is signed: a byte from 0x80 up would be negative there and end the
// name.
bool stopsTaking(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == ',' || c == ';';
}

}  // namespace

std::string DosName::path() const {
  if (drive == 0) return name;
  std::string path;
  path.reserve(name.size() + 2);
  path += drive;
  path += ':';
  path += name;
  return path;
}

DosName buildDosName(std::string_view text) {
  DosName result;
  // A drive needs four characters or more: "C:\X" gives drive C and "\X", while "C:X" stays whole
  // as a name.
  if (text.size() > 3 && text[1] == ':') {
    result.drive = text[0];
    text.remove_prefix(2);
  }
  std::string& name = result.name;
  bool extensionDot = false;
  bool lastIsExtensionDot = false;
  for (std::size_t i = 0; i < text.size() && !stopsTaking(text[i]); ++i) {
    // The pair is taken at once, so of "A..." only the third dot is an extension dot, and it is
    // dropped below: "A..".
    if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      // '..' is a parent directory, not an extension dot; a '/' is always an extension dot.
      name += "..";
      ++i;
      lastIsExtensionDot = false;
      continue;
    }
    char c = text[i] == '/' ? '.' : text[i];
    name += c;
    lastIsExtensionDot = c == '.';
    extensionDot = extensionDot || lastIsExtensionDot;
  }
  result.empty = name.empty();
  // Must come before name.back(), which is undefined on an empty string.
  if (result.empty) return result;
  if (lastIsExtensionDot) {
    name.pop_back();
  } else if (name.back() == ':') {
    name.pop_back();
  } else if (!extensionDot) {
    name += ".TXT";
  }
  // A name of a single '.' or ':' has just lost its only character.
  result.empty = name.empty();
  return result;
}

std::string hostPathOf(const DosName& name) {
  if (name.empty) return {};
  std::string path;
  path.reserve(name.name.size());
  for (char c : name.name) path += c == '\\' ? '/' : c;
  return path;
}

std::string findCaseBlind(FileSystem& fileSystem, const std::string& hostPath,
                          std::vector<std::string>* clashes) {
  if (clashes != nullptr) clashes->clear();
  if (hostPath.empty()) return hostPath;
  std::string result;
  std::size_t start = 0;
  if (hostPath[0] == '/') {
    result.push_back('/');
    start = 1;
  }
  // matching points into names, so it holds only until the next listing refills names.
  std::vector<std::string> names;
  std::vector<const std::string*> matching;
  bool searching = true;
  while (start <= hostPath.size()) {
    std::size_t end = hostPath.find('/', start);
    if (end == std::string::npos) end = hostPath.size();
    std::string component = hostPath.substr(start, end - start);
    bool last = end == hostPath.size();
    if (!component.empty()) {
      // "." and ".." are kept as written without ending the search; an empty component adds
      // nothing, so "a//b" becomes "a/b".
      if (searching && component != "." && component != "..") {
        FileStatus status;
        const bool exact =
            fileSystem.status(result + component, false, &status) == 0 && status.exists;
        // Only the directory's whole list tells whether another entry has the name too.
        matching.clear();
        // An exact entry needs no listing unless clashes are asked for. When the listing fails,
        // matching stays empty and the component is kept as written.
        if ((!exact || clashes != nullptr) &&
            fileSystem.listDirectory(result.empty() ? "." : result, &names) == 0) {
          for (const std::string& entry : names) {
            if (equalIgnoringCase(entry, component)) matching.push_back(&entry);
          }
          // Makes the choice independent of the listing's order: "Users" comes before "users".
          std::sort(matching.begin(), matching.end(),
                    [](const std::string* a, const std::string* b) { return *a < *b; });
        }
        // Tested before the exact entry is accepted, as that entry may be one of several. The
        // search ends here, so the clashes are all from one directory.
        if (clashes != nullptr && matching.size() > 1) {
          for (const std::string* entry : matching) clashes->push_back(result + *entry);
          searching = false;
        } else if (!exact) {
          if (!matching.empty()) component = *matching.front();
          else searching = false;  // nothing below a missing component can exist
        }
      }
      result += component;
      if (!last) result += '/';
    } else if (last && !result.empty() && result.back() != '/') {
      result += '/';
    }
    if (last) break;
    start = end + 1;
  }
  return result;
}

std::string hostPathOf(const TextField& name) {
  return name.isNull() ? std::string() : hostPathOf(buildDosName(name.activePart()));
}

std::string findHostPath(FileSystem& fileSystem, const TextField& name,
                         std::vector<std::string>* clashes) {
  return findCaseBlind(fileSystem, hostPathOf(name), clashes);
}

// Asks for no clashes, so among several matches it takes the exact entry or the first in byte
// order. *identity is written only on success.
bool findNamedIdentity(FileSystem& fileSystem, const TextField& name, FileIdentity* identity) {
  const std::string path = findHostPath(fileSystem, name);
  FileStatus status;
  if (path.empty() || fileSystem.status(path, true, &status) != 0 || !status.exists) return false;
  *identity = status.identity;
  return true;
}

}  // namespace dialmate
