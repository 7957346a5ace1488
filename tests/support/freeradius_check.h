// The installed FreeRADIUS, asked whether it would load a configuration.
#ifndef DIALMATE_TESTS_SUPPORT_FREERADIUS_CHECK_H_
#define DIALMATE_TESTS_SUPPORT_FREERADIUS_CHECK_H_

#include <filesystem>
#include <string>

namespace dialmate::testing_support {

// Debian's server and the configuration its package installs.
inline constexpr const char* kFreeRadiusServer = "/usr/sbin/freeradius";
inline constexpr const char* kPackagedFreeRadiusConfiguration = "/etc/freeradius/3.0";

// freeradius -XC -d raddb: true when the server accepts the configuration with every file it
// names; *output receives what it printed (standard output and standard error). Throws
// HarnessError when the server cannot be run.
bool freeRadiusAccepts(const std::filesystem::path& raddb, std::string* output);

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_FREERADIUS_CHECK_H_
