/*
 * Runs the server's configuration check through a shell and hands back its verdict with what it
 * printed.
 */
#include "tests/support/freeradius_check.h"

#include <cstdio>

#include "tests/support/temporary_site.h"

namespace dialmate::testing_support {

bool freeRadiusAccepts(const std::filesystem::path& raddb, std::string* output) {
  std::string command = std::string(kFreeRadiusServer) + " -XC -d '" + raddb.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw HarnessError("cannot run " + command);
  output->clear();
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  // The wait status is 0 only after a normal exit with code 0; a death by signal also counts as
  // refusal.
  return pclose(pipe) == 0;
}

}  // namespace dialmate::testing_support
