// The host's standard output and standard error, for what the program says outside its
// screen: the command line's help and version, a usage error, and the message of a stop that
// failed.
#ifndef DIALMATE_PLATFORM_HOST_STREAMS_H_
#define DIALMATE_PLATFORM_HOST_STREAMS_H_

#include <string_view>

namespace dialmate {

void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// The message of a stop that failed (its lines ended by LF), on standard error with the
// program's name before each line, for whoever watches there: only when standard output is
// no terminal (at a terminal the screen showed it), and not when standard error is the same
// file as standard output (a log, a pipe, the journal), which has the message already.
void reportStopOnStandardError(std::string_view message);

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_HOST_STREAMS_H_
