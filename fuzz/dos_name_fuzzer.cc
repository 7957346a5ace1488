// The file-name rules: any active part of a name field through buildDosName, the mapping onto
// the host and the case-blind lookup, and OPEN and PREP of a record file with it.
//
// A name holds only what taking lets through (no blank or control character, ',' or ';', no
// '/'), is what was taken from the front of the text with at most ".TXT" added or a last '.'
// or ':' dropped, and maps onto a host path of the same components; the lookup changes only
// the case of components and finds a file whatever case the name gives it. OPEN and PREP
// either succeed on that host path or raise their own error numbers.
//
// Input: the active part of the name field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/memory_file_system.h"
#include "text/dos_name.h"
#include "text/io_trap.h"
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

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > TextField::kMaxCapacity) text = text.substr(0, TextField::kMaxCapacity);
  DosName name = buildDosName(text);
  checkName(text, name);

  MemoryFileSystem files;
  files.makeDirectory("/RADIUS");
  files.putFile("/RADIUS/DETAIL.TXT", "x\r\n");
  files.makeDirectory("/ipad");
  files.makeDirectory("/IPad");
  files.putFile("/IPad/Slip.Usr", "y\r\n");
  files.putFile("/DIALMATE.CFG", "z\r\n");

  std::string host = hostPathOf(name);
  std::string found = findCaseBlind(files, host);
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
