// The DOS name that the settings would give for a host path.
#ifndef DIALMATE_TESTS_SUPPORT_DOS_NAME_FOR_H_
#define DIALMATE_TESTS_SUPPORT_DOS_NAME_FOR_H_

#include <filesystem>
#include <string>

namespace dialmate::testing_support {

// Every '/' of the path a '\' (a leading one starts at the root). The name rules still add
// ".TXT" to a last part without a dot: end such a name with '.' to name the file itself.
inline std::string dosNameFor(const std::filesystem::path& hostPath) {
  std::string name = hostPath.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_DOS_NAME_FOR_H_
