// A directory of a test's own below the host's temporary directory, removed with everything in
// it when the object goes. It never becomes the current directory: the tests of a program run
// in one process, and a test that moved it would move it for every later test.
//
// Faults of the setting-up (a directory that cannot be made, a file that cannot be written or
// read) throw HarnessError: a broken harness fails differently from a failed test.
#ifndef DIALMATE_TESTS_SUPPORT_TEMPORARY_SITE_H_
#define DIALMATE_TESTS_SUPPORT_TEMPORARY_SITE_H_

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dialmate::testing_support {

struct HarnessError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TemporarySite {
 public:
  TemporarySite();
  ~TemporarySite();
  TemporarySite(const TemporarySite&) = delete;
  TemporarySite& operator=(const TemporarySite&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes the bytes as the whole file, creating its parent directories.
  void write(std::string_view name, std::string_view bytes) const;
  // Adds the bytes at the end of the file, creating it when missing.
  void append(std::string_view name, std::string_view bytes) const;
  // The whole file; throws HarnessError when it cannot be read.
  std::string read(std::string_view name) const;
  // Whether the name stands for anything, a dangling symbolic link included.
  bool exists(std::string_view name) const;
  // The names in the site's directory (or one below it), sorted.
  std::vector<std::string> entries(std::string_view directory = {}) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; throws HarnessError when it cannot.
std::string readFile(const std::filesystem::path& path);

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_TEMPORARY_SITE_H_
