/*
 * Turns the program's arguments into a CommandLine and supplies the texts that go with it.
 * parseCommandLine lets getopt_long walk the words against one option table, notes what it meets,
 * and settles the action only after the last word. The first error ends the reading at once
 * through usageError. Nothing is printed here; the texts are returned as strings.
 */
#include "control/command_line.h"

#include <getopt.h>

namespace dialmate {
namespace {

// The values start above any character code, so none can be mistaken for the ':' or '?' that
// getopt_long returns for an error.
enum Option : int { kHelp = 256, kVersion, kOnce, kMetrics, kCheck };

// A null flag pointer makes getopt_long return the row's last value, which the switch below
// selects on. The row of nulls ends the table and must stay last.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"once", no_argument, nullptr, kOnce},
    {"metrics", required_argument, nullptr, kMetrics},
    {"check", no_argument, nullptr, kCheck},
    {nullptr, 0, nullptr, 0},
};

// Starts from a fresh CommandLine, so options read before the error are dropped: "--once now"
// comes back with once false.
CommandLine usageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::UsageError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  // 0 starts getopt anew (a second reading in the same process); ':' first reports a missing
  // argument apart from an unknown option, and getopt itself prints nothing.
  optind = 0;
  opterr = 0;
  // Noted rather than acted on, so that the order of the words does not matter and a wrong word
  // after --help is still reported.
  bool help = false;
  bool version = false;
  bool check = false;
  for (;;) {
    // The word at which this call starts, taken beforehand because getopt moves optind on as it
    // reads. optind is 0 only before the first call, which starts at argv[1].
    int previous = optind == 0 ? 1 : optind;
    int option = getopt_long(argc, argv, ":", kOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case kHelp:
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case kOnce:
        line.once = true;
        break;
      case kCheck:
        check = true;
        break;
      case kMetrics:
        // "--metrics=" does have an argument, an empty one, so getopt reports nothing. Let
        // through, it would look like no metrics file at all.
        if (*optarg == '\0') return usageError("option '--metrics' needs a file name");
        // Given twice, the last file name counts.
        line.metricsPath = optarg;
        break;
      case ':':
        return usageError("option '" + std::string(argv[previous]) + "' needs an argument");
      default:
        // An unknown or ambiguous option; getopt has moved on past the word that held it.
        return usageError("unrecognized option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  // getopt leaves optind at the first word that is no option, or at the one after "--"; the
  // program takes no such words.
  if (optind < argc) return usageError("unexpected argument '" + std::string(argv[optind]) + "'");
  // --help wins over --version, as with GNU's own programs, and both over running.
  if (help) {
    line.action = CommandLine::Action::Help;
  } else if (version) {
    line.action = CommandLine::Action::Version;
  } else if (check) {
    line.action = CommandLine::Action::Check;
  }
  // With none of the three the action is still Run. once and metricsPath keep what was read,
  // whatever the action.
  return line;
}

std::string usageText() {
  return "Usage: dialmate [--once] [--metrics FILE] | --check\n"
         "Try 'dialmate --help' for more information.\n";
}

// Keep each line within 80 characters; a test measures them.
std::string helpText() {
  return "Usage: dialmate [OPTION]...\n"
         "Keep the RADIUS users file and the IPAD billing log in step with the files of\n"
         "IPAD, cycle after cycle, with the settings of DIALMATE.CFG in the current\n"
         "directory (asked for, and written, when the file is missing).\n"
         "\n"
         "      --once          run one cycle, then end without waiting at the prompt;\n"
         "                      exit status 1 when a file's error stopped the cycle\n"
         "      --metrics=FILE  at the start and after every cycle, write the program's\n"
         "                      counts to FILE in the Prometheus text format (for\n"
         "                      node_exporter's textfile collector), through a\n"
         "                      temporary file and a rename\n"
         "      --check         look at DIALMATE.CFG and every file, command and\n"
         "                      database that it names, changing nothing; one line per\n"
         "                      finding; exit status 0, or 78 with every problem listed\n"
         "                      (the service runs it before it starts the program)\n"
         "      --help          show this help and exit\n"
         "      --version       show the version and exit\n"
         "\n"
         "Without options the program runs until '*' is pressed at its prompt, or a\n"
         "signal stops it. Exit status: 0 for an orderly stop; 1 when DIALMATE.CFG\n"
         "cannot be read, ends too early or cannot be written; 2 for a wrong command\n"
         "line; 75 when another copy works on the same files; 78 when DIALMATE.CFG\n"
         "names a wrong file, or --check found a problem. See dialmate(8) and\n"
         "dialmate.cfg(5).\n";
}

// DIALMATE_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
std::string versionText() {
  return "dialmate " DIALMATE_VERSION "\n"
         "DIALMATE - Dialmate Text Formatter - Ver 2.2 961205\n";
}

}  // namespace dialmate
