/*
 * Walks through the settings in record order and logs one finding after another, while a single
 * flag, problems_, remembers whether any of them was bad. checkSite builds a SiteCheck and calls
 * run, which loads the settings first and looks at the rest only when that worked, since every
 * later step reads configuration_. Each look at a file resolves its name, then asks about its kind
 * and then about rights, and stops at the first problem of that item; the next item is still
 * looked at. Every finding passes through good or problem, except a configuration error, which
 * load has already shown.
 */
#include "control/site_check.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "accounting/accounting_pass.h"
#include "control/configuration.h"
#include "control/redaction.h"
#include "text/console.h"
#include "text/dos_name.h"
#include "text/io_trap.h"
#include "text/name_pattern.h"
#include "text/record_file.h"
#include "text/stop.h"

namespace dialmate {
namespace {

// A line made for the screen (screenLines) as one line again.
std::string oneLine(std::string text) {
  // "a\r\nb\r\n" becomes "a b " here, and the loop below takes off the last blank, which leaves "a
  // b".
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " ");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One check, for one call of run: problems_ is never set back, so a second run would inherit the
// result of the first.
class SiteCheck {
 public:
  SiteCheck(FileSystem& fileSystem, Terminal& terminal, Clock& clock, const SiteCheckHosts& hosts)
      : fileSystem_(fileSystem),
        hosts_(hosts),
        configFile_(fileSystem, trap_),
        console_(terminal, clock) {
    // Positions count from 1, so the whole capacity of the field is its active part before load is
    // given it.
    trapInfo_.setPointers(1, trapInfo_.capacity());
  }

  // The status comes from problems_ alone. The console's end of run comes after a failed load too;
  // only an exception that leaves this method, such as a stop, passes it by.
  int run() {
    console_.start();
    if (loadSettings()) {
      lookAtSettings();
    }
    console_.endOfRun();
    return problems_ ? kConfigurationErrorStatus : 0;
  }

 private:
  // A file that the settings name, and what the program does with it.
  struct SiteFile {
    const char* label;  // "Record 1 (the IPAD user file)"
    const TextField& name;
    bool mustExist;     // never created: the IPAD user file, the billing log
    // This and the next flag are independent: the billing log is opened in place (true, false),
    // while the users file needs new files beside it and only to be readable itself (false, true).
    bool openedToWrite; // opened for reading and writing (else read only)
    bool changes;       // new files made, renamed, removed beside it
  };

  void good(const std::string& line) { console_.logLine(Severity::Info, oneLine(line)); }
  // Sets the flag and returns, so callers write "return problem(...)" to end the look at one item
  // without ending the check.
  void problem(const std::string& line) {
    problems_ = true;
    console_.logLine(Severity::Error, oneLine(line));
  }

  std::string owned(const FileStatus& status) {
    return "owner " + fileSystem_.userName(status.owner) + ", group " +
           std::to_string(status.group) + ", mode " + modeText(status.mode);
  }

  // Whether the program's user may do what the bits ask (4 read, 2 write, 1 execute or search).
  // Root reads and writes everything, and executes what anyone may.
  bool allowed(const FileStatus& status, std::uint32_t bits) {
    // Bit 1 is the only one that can fail for root: a command of mode 0644 is refused, one of mode
    // 0700 is not.
    if (hosts_.account.user == 0) return (bits & 1) == 0 || (status.mode & 0111) != 0;
    // Only one class of bits counts, the first that fits: owner, then group, then others. With
    // mode 0640 and bits 4, the owner (0640 >> 6 = 6) and a group member (low digit 4) pass, and
    // others (0) do not. An owner whom the mode refuses stays refused even where others are
    // allowed.
    const std::uint32_t granted = status.owner == hosts_.account.user ? status.mode >> 6
                                  : fileSystem_.accountInGroup(status.group) ? status.mode >> 3
                                                                             : status.mode;
    // All the bits asked for must be granted: 3 on a directory of mode 0750 fails for a group
    // member, who has 5, which lacks the 2. The mask also drops the higher digits that the shifts
    // leave.
    return (granted & bits) == bits;
  }

  // DIALMATE.CFG read as a run reads it; false when it cannot be, after the line that says why.
  bool loadSettings() {
    std::string ownerProblem;
    try {
      load(configuration_, configFile_, trap_, trapInfo_, console_, hosts_.account,
           &ownerProblem);
    } catch (const ConfigurationError&) {
      // Set directly and not through problem, which would add a second line for the same error.
      problems_ = true;  // its message is on the screen, as a run shows it
      return false;
    } catch (const IoError&) {
      problem("DIALMATE.CFG: missing -- a run would ask for the settings: run the program once "
              "at a terminal in this directory, or copy the file here.");
      return false;
    }
    FileStatus status;
    const std::string path = findHostPath(fileSystem_, configurationFileName());
    fileSystem_.status(path, true, &status);
    // A wrong owner or mode is a problem but does not end the check: the settings were read, so
    // the files they name are still looked at.
    if (!ownerProblem.empty()) {
      problem("DIALMATE.CFG: " + ownerProblem);
    } else {
      good("DIALMATE.CFG: " + path + " (" + owned(status) + "), read whole.");
    }
    return true;
  }

  void lookAtSettings() {
    const Configuration& c = configuration_;
    lookAt({"Record 1 (the IPAD user file)", c.inputPath, true, true, false});
    lookAt({"Record 2 (the RADIUS users file)", c.outputPath, false, false, true});
    if (!c.addLogToBilling.activePart().starts_with('Y')) {
      good("Record 4: accounting off -- records 5 to 7 are not used.");
    } else {
      // Record 5 is passed over only when it is null and record 11 names a database to take the
      // sessions from. With both null it is still looked at.
      if (!c.radiusLogPath.isNull() || c.accountingConnection.isNull()) lookAtDetailLogs();
      lookAt({"Record 6 (the IPAD billing log)", c.billingLogPath, true, true, false});
    }
    good(std::string("Record 8: the users file in ") +
         (chosenUsersFileForm(c) == UsersFileForm::FreeRadius ? "FreeRADIUS's form."
                                                              : "the original form."));
    lookAtCommand();
    // Each database of the program's, looked at as its step looks before a change.
    if (RadiusDatabase* users = hosts_.users) {
      // The two databases have different interfaces; the lambdas give lookAtDatabase one shape for
      // both.
      lookAtDatabase("Record 10 (the users database)", c.databaseConnection,
                     [users](std::string_view connection, Waiter& waiter) {
                       return users->examine(connection, waiter);
                     },
                     [users] { return users->failure(); });
    }
    if (AccountingDatabase* accounting = hosts_.accounting) {
      lookAtDatabase("Record 11 (the accounting database)", c.accountingConnection,
                     [accounting](std::string_view connection, Waiter& waiter) {
                       return accounting->checkRights(connection, waiter);
                     },
                     [accounting] { return accounting->failure(); });
    }
  }

  // The file, found as a cycle finds it; the label opens each line.
  void lookAt(const SiteFile& file) {
    const std::string label = std::string(file.label) + " " +
                              std::string(file.name.activePart()) + ": ";
    std::vector<std::string> clashes;
    const std::string path = findHostPath(fileSystem_, file.name, &clashes);
    if (path.empty()) return problem(label + "names no file.");
    if (!clashes.empty()) return problem(label + sameNameLine(clashes));
    std::string target, refusal;
    // On success target is the path that all later steps use. On failure the refusal, when there
    // is one, says more than the host's error text and is shown instead of it.
    if (int code = findSiteFile(fileSystem_, path, file.changes, &target, &refusal); code != 0) {
      return problem(label + (refusal.empty() ? path + ": " + fileSystem_.errorText(code) + "."
                                              : refusal));
    }
    FileStatus status;
    if (int code = fileSystem_.status(target, false, &status); code != 0) {
      return problem(label + target + ": " + fileSystem_.errorText(code) + ".");
    }
    const std::string where = directoryOf(target);
    FileStatus directory;
    fileSystem_.status(where, true, &directory);
    // A missing file is judged by its directory. One that must exist is a problem; one that the
    // program makes needs a directory it can write in, so a first run with no users file yet
    // passes.
    if (!status.exists) {
      if (!directory.exists || !directory.isDirectory) {
        return problem(label + target + " is missing, and " + where + " is no directory.");
      }
      if (file.mustExist) {
        return problem(label + target + " is missing -- the program never creates it.");
      }
      // 3 is write (2) and search (1): making or renaming a file in a directory takes both.
      if (file.changes && !allowed(directory, 3)) return directoryRefused(label, where, directory);
      return good(label + target + " is not there yet; " + where + " is open to the program.");
    }
    // Comes before the open below, so that a FIFO or a device is never opened by the check.
    if (status.type != FileType::Regular) {
      return problem(label + notRegularLine(target, status.type));
    }
    if (file.openedToWrite) {
      std::unique_ptr<File> opened;
      // A real open, closed again at once, gives the host's own answer, which can differ from what
      // the mode bits say, as on a read-only file system. A file that is only read is judged by
      // its bits.
      if (int code = fileSystem_.openExisting(target, &opened); code != 0) {
        return problem(label + target + " (" + owned(status) +
                       ") cannot be opened for reading and writing: " +
                       fileSystem_.errorText(code) + ".");
      }
      opened->close();
    } else if (!allowed(status, 4)) {
      return problem(label + target + " (" + owned(status) +
                     ") may not be read by this program's user.");
    }
    if (file.changes && !allowed(directory, 3)) return directoryRefused(label, where, directory);
    good(label + target + ": a regular file (" + owned(status) + ") that the program may " +
         (file.openedToWrite ? "open for reading and writing" : "read") +
         (file.changes ? "; it may make new files in " + where + "." : "."));
  }

  void directoryRefused(const std::string& label, const std::string& directory,
                        const FileStatus& status) {
    problem(label + directory + " (" + owned(status) +
            ") may not be written in by this program's user -- it makes new files there.");
  }

  // Record 5: one file, or every file that its pattern matches, as the pass finds them.
  void lookAtDetailLogs() {
    const TextField& name = configuration_.radiusLogPath;
    const std::string hostPattern = hostPathOf(name);
    // A plain name takes the path of any single file. It need not exist: a log that is not there
    // yet is good as long as its directory can be written in.
    if (!hasWildcards(hostPattern)) {
      return lookAt({"Record 5 (the RADIUS detail log)", name, false, true, true});
    }
    const std::string label = "Record 5 (the RADIUS detail logs) " +
                              std::string(name.activePart()) + ": ";
    const PatternSplit split = splitAtFirstWildcard(hostPattern);
    std::vector<std::string> clashes;
    const std::string base = findCaseBlind(fileSystem_, split.directory, &clashes);
    if (!clashes.empty()) return problem(label + sameNameLine(clashes));
    // A pattern without a directory part is looked for in the current directory.
    const std::string place = base.empty() ? "." : base;
    std::string target, refusal;
    if (findSiteFile(fileSystem_, place, false, &target, &refusal) != 0) {
      return problem(label + (refusal.empty() ? place + " cannot be reached." : refusal));
    }
    FileStatus directory;
    if (fileSystem_.status(target, true, &directory) != 0 || !directory.isDirectory) {
      return problem(label + place + " is no directory.");
    }
    // The pattern's lock is made there.
    if (othersMayWrite(directory, fileSystem_.accountInGroup(directory.group))) {
      return problem(label + sharedDirectoryLine(place));
    }
    if (!allowed(directory, 3)) return directoryRefused(label, place, directory);
    std::vector<PatternMatch> matches =
        findDetailLogs(fileSystem_, hostPattern, &clashes);
    if (!clashes.empty()) return problem(label + sameNameLine(clashes));
    std::size_t present = 0;
    for (const PatternMatch& match : matches) {
      // A match may stand for a file that is not there; it is neither counted nor opened.
      if (!match.present) continue;
      ++present;
      lookAtMatch(label, match.path);
    }
    // Logged even when some matches had problems, and no match is no problem. The exit status
    // keeps any problem found above.
    good(label + std::to_string(present) + (present == 1 ? " file matches" : " files match") +
         " in " + place + (present == 0 ? ": nothing to bill yet." : "."));
  }

  // A file that the pattern matched: the pass opens it and makes its files beside it.
  void lookAtMatch(const std::string& label, const std::string& path) {
    // Silent when all is well, so that many logs give one line of count; each problem still gets a
    // line of its own.
    std::string target, refusal;
    if (findSiteFile(fileSystem_, path, true, &target, &refusal) != 0) {
      return problem(label + (refusal.empty() ? path + " cannot be reached." : refusal));
    }
    FileStatus status, directory;
    fileSystem_.status(target, false, &status);
    fileSystem_.status(directoryOf(target), true, &directory);
    std::unique_ptr<File> opened;
    if (int code = fileSystem_.openExisting(target, &opened); code != 0) {
      return problem(label + target + " (" + owned(status) +
                     ") cannot be opened for reading and writing: " + fileSystem_.errorText(code) +
                     ".");
    }
    opened->close();
    if (!allowed(directory, 3)) directoryRefused(label, directoryOf(target), directory);
  }

  // Record 9: the first word of the command, found as /bin/sh finds it; nothing is run.
  void lookAtCommand() {
    const TextField& command = configuration_.reloadCommand;
    if (command.isNull()) return good("Record 9: no reload command.");
    const std::string_view text = command.activePart();
    // "systemctl reload freeradius" gives "systemctl"; a command without blanks is taken whole.
    const std::string_view word = text.substr(0, text.find_first_of(" \t"));
    const std::string label = "Record 9 (the reload command) " + std::string(word) + ": ";
    std::vector<std::string> candidates;
    // A word with a slash is a path already, and PATH plays no part.
    if (word.find('/') != std::string_view::npos) {
      candidates.emplace_back(word);
    } else {
      std::string_view path = hosts_.searchPath;
      // An empty entry means the current directory: with PATH "/usr/bin::/bin" the candidates for
      // "systemctl" are "/usr/bin/systemctl", "./systemctl" and "/bin/systemctl", in that order.
      // The last entry has no colon after it and ends the loop.
      for (;;) {
        const std::size_t colon = path.find(':');
        const std::string_view directory = path.substr(0, colon);
        candidates.push_back((directory.empty() ? std::string(".") : std::string(directory)) +
                             "/" + std::string(word));
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
      }
    }
    for (const std::string& candidate : candidates) {
      FileStatus status;
      // A directory or anything else that is not a regular file is passed over; the first regular
      // file settles the answer.
      if (fileSystem_.status(candidate, true, &status) != 0 || !status.exists ||
          status.type != FileType::Regular) {
        continue;
      }
      if (!allowed(status, 1)) {
        return problem(label + candidate + " (" + owned(status) +
                       ") may not be run by this program's user.");
      }
      return good(label + candidate + ", which this program's user may run (not run now).");
    }
    const bool searched = word.find('/') == std::string_view::npos;
    problem(label + "not found" + (searched ? " on PATH " + hosts_.searchPath + "." : "."));
  }

  // The reason of a database that cannot take the change is shown as its step shows it, a
  // password in it hidden.
  void lookAtDatabase(const char* label, const TextField& connection,
                      const std::function<bool(std::string_view, Waiter&)>& fit,
                      const std::function<std::string_view()>& failure) {
    if (connection.isNull()) return;
    // The console is the waiter for the database's waits. The reason is passed as a function
    // because it must be asked for after this call has failed, not before.
    if (fit(connection.activePart(), console_)) {
      return good(std::string(label) + ": reached; it can take the program's changes.");
    }
    problem(std::string(label) + ": " + redactedText(failure()) + ".");
  }

  FileSystem& fileSystem_;
  const SiteCheckHosts& hosts_;
  // Must stay declared before configFile_, whose constructor is given it: members are made in the
  // order of their declaration.
  IoTrap trap_;
  TextField trapInfo_{22};
  RecordFile configFile_;
  Console console_;
  Configuration configuration_;
  bool problems_ = false;
};

}  // namespace

int checkSite(FileSystem& fileSystem, Terminal& terminal, Clock& clock,
              const SiteCheckHosts& hosts) {
  try {
    return SiteCheck(fileSystem, terminal, clock, hosts).run();
  } catch (const StopRequest&) {
    // A stop leaves the look unfinished, so it must not return 0 even when no problem had been
    // found by then.
    return kConfigurationErrorStatus;
  }
}

}  // namespace dialmate
