// The host's own words for its error codes, for the lines that tell an operator why.
#ifndef DIALMATE_PLATFORM_HOST_ERROR_H_
#define DIALMATE_PLATFORM_HOST_ERROR_H_

#include <string>

namespace dialmate {

// The host's text for an errno value ("No such file or directory"), in English whatever the
// locale; "error N" for a code the host has no text for.
std::string hostErrorText(int code);

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_ERROR_H_
