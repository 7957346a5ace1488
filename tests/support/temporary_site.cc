/*
 * Gives a test its own directory and resolves the names it passes against that path. Both ways of
 * writing share one helper and differ only in the open mode, while reading goes through the free
 * function, which takes a path outside the site too. Failed writes and reads throw; removal and
 * the existence check drop their errors.
 */
#include "tests/support/temporary_site.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace dialmate::testing_support {

namespace fs = std::filesystem;

TemporarySite::TemporarySite() {
  // mkdtemp replaces the six X in place, so pattern must be writable and afterwards holds the real
  // name.
  std::string pattern = (fs::temp_directory_path() / "dialmate-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw HarnessError("mkdtemp failed");
  path_ = pattern;
}

TemporarySite::~TemporarySite() {
  // With an error code remove_all reports a failure instead of throwing, which would end the
  // process from a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

void writeBytes(const fs::path& target, std::string_view bytes, std::ios::openmode mode) {
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw HarnessError("cannot write " + target.string());
}

}  // namespace

void TemporarySite::write(std::string_view name, std::string_view bytes) const {
  writeBytes(path_ / name, bytes, std::ios::trunc);
}

void TemporarySite::append(std::string_view name, std::string_view bytes) const {
  writeBytes(path_ / name, bytes, std::ios::app);
}

std::string TemporarySite::read(std::string_view name) const { return readFile(path_ / name); }

bool TemporarySite::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, not its target.
  return fs::exists(fs::symlink_status(path_ / name, ignored));
}

std::vector<std::string> TemporarySite::entries(std::string_view directory) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_ / directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HarnessError("cannot read " + path.string());
  std::ostringstream bytes;
  // An empty file sets failbit on bytes here, yet str() still returns the empty text.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace dialmate::testing_support
