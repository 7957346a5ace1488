#include "control/configuration.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "control/redaction.h"
#include "platform/ascii_case.h"
#include "text/console.h"
#include "text/dos_name.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"

namespace dialmate {

const TextField& configurationFileName() {
  static const TextField name = TextField::constant("DIALMATE.CFG");
  return name;
}

namespace {

constexpr std::string_view kFileError =
    "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.";

// The file ended before a record that the settings need. The dialog handler is still armed, so
// a failing CLOSE here still leads to the dialog; otherwise the run ends without a notice.
[[noreturn]] void fileTooShort(RecordFile& configFile, Console& console) {
  console.DISPLAY({"\a", Red, LogAs(Severity::Error), kFileError});
  configFile.CLOSE();
  throw ConfigurationError{kUnreadableConfigurationStatus, std::string(kFileError) + "\n"};
}

// The file must not be used as it stands: the file error, the line that says why, and the end
// of the run with its own exit status. Nothing of the file is used.
[[noreturn]] void configurationError(RecordFile& configFile, Console& console,
                                     std::string_view why,
                                     int status = kConfigurationErrorStatus) {
  console.DISPLAY({"\a", Red, LogAs(Severity::Error), kFileError});
  console.DISPLAY({LogAs(Severity::Error), why});
  configFile.closeQuietly();
  std::string message = std::string(kFileError) + "\n" + std::string(why) + "\n";
  for (std::size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n")) {
    message.erase(at, 1);
  }
  throw ConfigurationError{status, std::move(message)};
}

// The line that says why a DIALMATE.CFG that is there could not be used.
std::string unreadableLine(RecordFile& configFile, const IoError& error) {
  return std::string(configurationFileName().activePart()) + " cannot be opened: " +
         configFile.fileSystem().errorText(error.hostCode) + ".";
}

// Only root and the account the program runs as may own DIALMATE.CFG, and only its owner write
// to it, as sshd's StrictModes holds for the files that let a user in: anyone else who could
// change it would choose what the program runs (record 9) and which files it writes over.
// The line that says so, with what to do; empty when the file is as it must be.
std::string ownerAndModeProblem(RecordFile& configFile, const FileStatus& file,
                                const ProcessAccount& account) {
  const bool ownerTrusted = file.owner == 0 || file.owner == account.user;
  const bool othersWrite = (file.mode & 0022) != 0;
  if (ownerTrusted && !othersWrite) return {};
  const std::string& name = configFile.hostPath();
  std::string remedy;
  FileSystem& host = configFile.fileSystem();
  if (!ownerTrusted) remedy = "chown " + host.userName(account.user) + " " + name;
  if (othersWrite) remedy += (remedy.empty() ? "" : "; ") + ("chmod go-w " + name);
  return name + " is owned by " + host.userName(file.owner) + " with mode " +
         modeText(file.mode) + ", so others may change what the program does -- " + remedy + ".";
}

void checkOwnerAndMode(RecordFile& configFile, Console& console, const FileStatus& file,
                       const ProcessAccount& account, std::string* ownerProblem) {
  if (!file.exists) {
    configurationError(configFile, console,
                       configFile.hostPath() + ": its owner and mode cannot be told.",
                       kUnreadableConfigurationStatus);
  }
  std::string problem = ownerAndModeProblem(configFile, file, account);
  if (problem.empty()) return;
  if (ownerProblem != nullptr) {
    *ownerProblem = std::move(problem);
    return;
  }
  configurationError(configFile, console, screenLines(problem));
}

// A password of record 10 or 11 in a file that others than root and the program's own group
// may read.
void warnOfReadablePassword(const TextField& connection, int record, RecordFile& configFile,
                            Console& console, const FileStatus& file,
                            const ProcessAccount& account) {
  const bool groupOthers = file.group != 0 && file.group != account.group;
  const bool othersRead = (file.mode & 0004) != 0 || ((file.mode & 0040) != 0 && groupOthers);
  if (connection.isNull() || !othersRead || !holdsSecret(connection.activePart())) return;
  const std::string& name = configFile.hostPath();
  console.DISPLAY({"\a", Red, LogAs(Severity::Warning),
                   screenLines("DIALMATE.CFG record " + std::to_string(record) +
                               " holds a password that others may read (mode " +
                               modeText(file.mode) + ") -- chmod go-r " + name +
                               ", or keep the password in a .pgpass file."),
                   Yellow});
}

bool isFreeRadius(const TextField& member) {
  return equalIgnoringCase(member.activePart(), "FREERADIUS");
}

// Records 5 and 6 as the file holds them.
struct LogNames {
  TextField detailLog{60};
  TextField billingLog{60};
};

// Passes over records 5 to 7 when the log settings are not read (records 5 and 6 go into
// passedOver, for the check of record 2 alone), then reads record 8 into usersFileForm. A file
// that ends first has no record 8: the member stays null, and nothing is shown. A last record 8
// without CR LF is taken all the same: the operator typed it by hand, and it is read for
// nothing else. True when a record may follow it.
bool readUsersFileForm(RecordFile& configFile, Configuration& configuration, bool passOver,
                       LogNames& passedOver, Console& console) {
  TextField& member = configuration.usersFileForm;
  for (int record = passOver ? 5 : 8; record <= 8; ++record) {
    TextField& into = record == 5   ? passedOver.detailLog
                      : record == 6 ? passedOver.billingLog
                                    : member;
    configFile.READ(Sequential, into);
    if (flags.over && (record < 8 || member.isNull())) {
      CLEAR(member);
      return false;
    }
  }
  bool more = !flags.over;
  if (member.isNull() || isFreeRadius(member)) return more;
  CLEAR(member);
  console.DISPLAY({"\a", Red, LogAs(Severity::Warning),
                   "DIALMATE.CFG record 8 unknown -- FREERADIUS or empty expected; ignored.",
                   Yellow});
  return more;
}

// A record that holds more than its setting takes: cut, a name would name another file and a
// command run another one, so it is the configuration error instead.
void checkWhole(RecordFile& configFile, Console& console, int record, const TextField& member,
                const char* what) {
  if (!configFile.lastReadCut()) return;
  configurationError(configFile, console,
                     "Record " + std::to_string(record) + " is longer than its " +
                         std::to_string(member.capacity()) + " characters -- " + what +
                         " is never cut.");
}

// Records 9 and 10, typed by hand as record 8 is: a last one without CR LF counts, and one of
// blanks only is none. True when a record may follow it.
bool readOptionalText(RecordFile& configFile, TextField& member, Console& console, int record,
                      const char* what) {
  configFile.READ(Sequential, member);
  bool more = !flags.over;
  checkWhole(configFile, console, record, member, what);
  if (member.activePart().find_first_not_of(' ') == std::string_view::npos) CLEAR(member);
  return more;
}

// Reads record `record` into the member; a record that READ delivers with Over (end of file,
// or a last record without CR LF) counts as missing.
void readSetting(RecordFile& configFile, TextField& member, Console& console, int record) {
  configFile.READ(Sequential, member);
  if (flags.over) fileTooShort(configFile, console);
  // The names of files; the netmask, the switch and the designation keep their first
  // characters, as they always did.
  if (record == 1 || record == 2 || record == 5 || record == 6) {
    checkWhole(configFile, console, record, member, "a name");
  }
}

// Whether two host paths name the same file: the same file where both exist, else the same
// name in the same directory, ignoring case as the names' lookup does (a file that one of
// them would create, and the other then find). Links are followed.
bool sameFile(FileSystem& fileSystem, const std::string& one, const std::string& other) {
  std::string a, b;
  if (fileSystem.resolveLinks(one, &a) != 0 || fileSystem.resolveLinks(other, &b) != 0) {
    return false;
  }
  FileStatus first, second;
  if (fileSystem.status(a, false, &first) != 0 || fileSystem.status(b, false, &second) != 0) {
    return false;
  }
  if (first.exists && second.exists) return first.identity == second.identity;
  if (first.exists != second.exists) return false;
  // The last parts compared as DOS names are, case-blind.
  auto lastPart = [](const std::string& path) {
    return std::string_view(path).substr(path.rfind('/') + 1);
  };
  FileStatus firstDirectory, secondDirectory;
  return equalIgnoringCase(lastPart(a), lastPart(b)) &&
         fileSystem.status(directoryOf(a), true, &firstDirectory) == 0 &&
         fileSystem.status(directoryOf(b), true, &secondDirectory) == 0 &&
         firstDirectory.exists && secondDirectory.exists &&
         firstDirectory.identity == secondDirectory.identity;
}

// The users file is written over whatever it names: it must name no file of another setting,
// nor DIALMATE.CFG itself. The log settings are those of records 5 and 6 as the file holds
// them, also where accounting is off and they are not loaded: the users file would be written
// over their files all the same.
void checkUsersFileStandsAlone(const Configuration& configuration, const TextField& detailLog,
                               const TextField& billingLog, RecordFile& configFile,
                               Console& console) {
  FileSystem& fileSystem = configFile.fileSystem();
  const std::string usersFile = findHostPath(fileSystem, configuration.outputPath);
  if (usersFile.empty()) return;
  struct Other {
    const TextField* name;
    const char* what;
  } others[] = {
      {&configurationFileName(), "DIALMATE.CFG itself"},
      {&configuration.inputPath, "the file of record 1"},
      {&detailLog, "the file of record 5"},
      {&billingLog, "the file of record 6"},
  };
  for (const Other& other : others) {
    const std::string path = findHostPath(fileSystem, *other.name);
    if (path.empty() || !sameFile(fileSystem, usersFile, path)) continue;
    configurationError(configFile, console,
                       std::string("Record 2 names ") + other.what +
                           " -- the users file would be written over it.");
  }
}

}  // namespace

void load(Configuration& configuration, RecordFile& configFile, IoTrap& trap,
          TextField& trapInfo, Console& console, const ProcessAccount& account,
          std::string* ownerProblem) {
  trap.TRAP(Handler::Dialog, trapInfo);
  try {
    configFile.OPEN(configurationFileName());
  } catch (const IoError& error) {
    // Something stands under the name that is not to be read (a directory, a FIFO): no
    // missing file, and the dialog could not write one there.
    if (!error.explanation.empty()) configurationError(configFile, console, error.explanation);
    // A file that is there but refused (no permission, a read-only file system): no missing
    // file either.
    if (error.hostCode != ENOENT && error.hostCode != 0) {
      configurationError(configFile, console, unreadableLine(configFile, error),
                         kUnreadableConfigurationStatus);
    }
    throw;
  }
  // The open file's own status: the file read is the file judged.
  const FileStatus file = configFile.statusBeforeReading();
  checkOwnerAndMode(configFile, console, file, account, ownerProblem);
  int record = 0;
  for (TextField* member : {&configuration.inputPath, &configuration.outputPath,
                            &configuration.defaultNetmask, &configuration.addLogToBilling}) {
    readSetting(configFile, *member, console, ++record);
  }
  // Only an upper-case "Y" brings in the log settings; the dialog never stores anything else
  // for yes, and a hand-edited "y" leaves them null.
  CMATCH('Y', configuration.addLogToBilling);
  bool logSettings = flags.equal;
  if (logSettings) {
    for (TextField* member : {&configuration.radiusLogPath, &configuration.billingLogPath,
                              &configuration.terminalDesignation}) {
      readSetting(configFile, *member, console, ++record);
    }
  }
  LogNames passedOver;
  if (readUsersFileForm(configFile, configuration, !logSettings, passedOver, console) &&
      readOptionalText(configFile, configuration.reloadCommand, console, 9, "a command")) {
    const bool more = readOptionalText(configFile, configuration.databaseConnection, console, 10,
                                       "a connection string");
    // The tables get the entries of the FreeRADIUS form; from the original form they would
    // lose every user.
    if (!configuration.databaseConnection.isNull() && !isFreeRadius(configuration.usersFileForm)) {
      CLEAR(configuration.databaseConnection);
      console.DISPLAY({"\a", Red,
                       "DIALMATE.CFG record 10 needs FREERADIUS as record 8 -- ignored.", Yellow});
    }
    if (more) {
      readOptionalText(configFile, configuration.accountingConnection, console, 11,
                       "a connection string");
    }
    // Its sessions become billing lines, which only a switched-on accounting writes (a
    // hand-written "y" switches it on too).
    CMATCH('Y', configuration.addLogToBilling);
    if (!flags.equal) CMATCH('y', configuration.addLogToBilling);
    if (!configuration.accountingConnection.isNull() && !flags.equal) {
      CLEAR(configuration.accountingConnection);
      console.DISPLAY({"\a", Red, "DIALMATE.CFG record 11 needs Y as record 4 -- ignored.",
                       Yellow});
    }
  }
  warnOfReadablePassword(configuration.databaseConnection, 10, configFile, console, file, account);
  warnOfReadablePassword(configuration.accountingConnection, 11, configFile, console, file,
                         account);
  checkUsersFileStandsAlone(configuration,
                            logSettings ? configuration.radiusLogPath : passedOver.detailLog,
                            logSettings ? configuration.billingLogPath : passedOver.billingLog,
                            configFile, console);
  configFile.CLOSE();
}

std::string modeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

UsersFileForm chosenUsersFileForm(const Configuration& configuration) {
  return isFreeRadius(configuration.usersFileForm) ? UsersFileForm::FreeRadius
                                                   : UsersFileForm::Original;
}

void save(const Configuration& configuration, RecordFile& configFile) {
  configFile.PREP(configurationFileName());
  for (const TextField* member :
       {&configuration.inputPath, &configuration.outputPath, &configuration.defaultNetmask,
        &configuration.addLogToBilling, &configuration.radiusLogPath,
        &configuration.billingLogPath, &configuration.terminalDesignation}) {
    configFile.WRITE(Sequential, {LogicalOnly, *member});
  }
  configFile.WEOF(Sequential);
  configFile.CLOSE();
}

}  // namespace dialmate
