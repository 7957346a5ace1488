#include "control/configuration.h"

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

// The file ended before a record that the settings need. The dialog handler is still armed, so
// a failing CLOSE here still leads to the dialog; otherwise the run ends without a notice.
[[noreturn]] void fileTooShort(RecordFile& configFile, Console& console) {
  console.DISPLAY(
      {"\a", Red, "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair."});
  configFile.CLOSE();
  throw StopRequest{};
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
  configFile.OPEN(configurationFileName());
  for (TextField* member : {&configuration.inputPath, &configuration.outputPath,
                            &configuration.defaultNetmask, &configuration.addLogToBilling}) {
    readSetting(configFile, *member, console);
  }
  // Only an upper-case "Y" brings in the log settings; the dialog never stores anything else
  // for yes, and a hand-edited "y" leaves them null.
  CMATCH('Y', configuration.addLogToBilling);
  if (flags.equal) {
    for (TextField* member : {&configuration.radiusLogPath, &configuration.billingLogPath,
                              &configuration.terminalDesignation}) {
      readSetting(configFile, *member, console);
    }
  }
  configFile.CLOSE();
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
