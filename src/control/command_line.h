// The program's command line, read by GNU's rules (getopt_long): long options, each of which
// may be shortened to any unambiguous beginning, "--metrics=FILE" or "--metrics FILE", and "--"
// ending the options. No argument at all runs the program as it always ran.
#ifndef DIALMATE_CONTROL_COMMAND_LINE_H_
#define DIALMATE_CONTROL_COMMAND_LINE_H_

#include <string>

namespace dialmate {

struct CommandLine {
  enum class Action {
    Run,         // the cycles, with the options below
    Help,        // print helpText() on standard output, exit 0
    Version,     // print versionText() on standard output, exit 0
    Check,       // look at DIALMATE.CFG and what it names, change nothing (site_check.h)
    UsageError,  // print error and usageText() on standard error, exit kUsageStatus
  };
  Action action = Action::Run;
  // --once: one cycle, then the exit route instead of the prompt.
  bool once = false;
  // --metrics FILE: the file written after every cycle (metrics_file.h); empty for none.
  std::string metricsPath;
  // For a usage error: the line that says what was wrong, without the program's name.
  std::string error;
};

// The exit status of a command line that cannot be used (an unknown option, an argument that
// no option takes, an option without its argument): nothing was run and no file was touched.
inline constexpr int kUsageStatus = 2;

// Reads argv[1..argc-1]; may be called more than once in a process. Writes nothing: the caller
// prints what the result asks for.
CommandLine parseCommandLine(int argc, char** argv);

// The texts, each ending with a line end.
std::string helpText();
std::string versionText();
std::string usageText();

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_COMMAND_LINE_H_
