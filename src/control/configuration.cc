#include "control/configuration.h"

#include <string_view>

#include "text/console.h"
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
  console.DISPLAY({"\a", Red, kFileError});
  configFile.CLOSE();
  throw StopRequest{};
}

// The file must not be used as it stands: the file error, the line that says why, and the end
// of the run with its own exit status. Nothing of the file is used.
[[noreturn]] void configurationError(RecordFile& configFile, Console& console,
                                     std::string_view why) {
  console.DISPLAY({"\a", Red, kFileError});
  console.DISPLAY({why});
  configFile.closeQuietly();
  throw ConfigurationError{};
}

bool isFreeRadius(const TextField& member) {
  return equalsIgnoringCase(member.activePart(), "FREERADIUS");
}

// Passes over records 5 to 7 when the log settings are not read, then reads record 8 into
// usersFileForm. A file that ends first has no record 8: the member stays null, and nothing
// is shown. A last record 8 without CR LF is taken all the same: the operator typed it by
// hand, and it is read for nothing else. True when a record may follow it.
bool readUsersFileForm(RecordFile& configFile, Configuration& configuration, bool passOver,
                       Console& console) {
  TextField& member = configuration.usersFileForm;
  for (int record = passOver ? 5 : 8; record <= 8; ++record) {
    configFile.READ(Sequential, member);
    if (flags.over && (record < 8 || member.isNull())) {
      CLEAR(member);
      return false;
    }
  }
  bool more = !flags.over;
  if (member.isNull() || isFreeRadius(member)) return more;
  CLEAR(member);
  console.DISPLAY({"\a", Red,
                   "DIALMATE.CFG record 8 unknown -- FREERADIUS or empty expected; ignored.",
                   Yellow});
  return more;
}

// Record 9, typed by hand as record 8 is: a last one without CR LF counts, and one of blanks
// only is no command.
void readReloadCommand(RecordFile& configFile, TextField& member) {
  configFile.READ(Sequential, member);
  if (member.activePart().find_first_not_of(' ') == std::string_view::npos) CLEAR(member);
}

// Reads the next record into the member; a record that READ delivers with Over (end of file,
// or a last record without CR LF) counts as missing.
void readSetting(RecordFile& configFile, TextField& member, Console& console) {
  configFile.READ(Sequential, member);
  if (flags.over) fileTooShort(configFile, console);
}

}  // namespace

void load(Configuration& configuration, RecordFile& configFile, IoTrap& trap,
          TextField& trapInfo, Console& console) {
  trap.TRAP(Handler::Dialog, trapInfo);
  try {
    configFile.OPEN(configurationFileName());
  } catch (const IoError& error) {
    // Something stands under the name that is not to be read (a directory, a FIFO): no
    // missing file, and the dialog could not write one there.
    if (error.explanation.empty()) throw;
    configurationError(configFile, console, error.explanation);
  }
  for (TextField* member : {&configuration.inputPath, &configuration.outputPath,
                            &configuration.defaultNetmask, &configuration.addLogToBilling}) {
    readSetting(configFile, *member, console);
  }
  // Only an upper-case "Y" brings in the log settings; the dialog never stores anything else
  // for yes, and a hand-edited "y" leaves them null.
  CMATCH('Y', configuration.addLogToBilling);
  bool logSettings = flags.equal;
  if (logSettings) {
    for (TextField* member : {&configuration.radiusLogPath, &configuration.billingLogPath,
                              &configuration.terminalDesignation}) {
      readSetting(configFile, *member, console);
    }
  }
  if (readUsersFileForm(configFile, configuration, !logSettings, console)) {
    readReloadCommand(configFile, configuration.reloadCommand);
  }
  configFile.CLOSE();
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
