// Who the program runs as, and the names of the host's accounts, for the checks and the lines
// that tell an operator whose a file is.
#ifndef DIALMATE_PLATFORM_HOST_ACCOUNT_H_
#define DIALMATE_PLATFORM_HOST_ACCOUNT_H_

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace dialmate {

ProcessAccount hostProcessAccount();

// The name of the host's user with that id ("root"); the id in digits where it has none.
std::string hostUserName(std::uint32_t user);

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_ACCOUNT_H_
