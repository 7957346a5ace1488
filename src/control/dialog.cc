#include "control/dialog.h"

#include "control/configuration.h"
#include "text/console.h"
#include "text/record_file.h"
#include "text/stop.h"

namespace dialmate {

namespace {

// The yes rule of every Y/N question. The console inverts the case of typed letters, so an
// unshifted y arrives as "Y" and a shifted one as "y", which the table turns into "Y". Enter
// alone leaves the field null: CMATCH then sets Eos and no Equal, which is no.
bool saidYes(TextField& field) {
  static const TextField yesTable = TextField::constant("yY");
  REPLACE(yesTable, field);
  CMATCH('Y', field);
  return flags.equal;
}

// Asks "Build it now?" and the user list settings until the operator confirms them.
// Returns false when the operator declines to build the file.
bool askUserListSettings(Configuration& configuration, TextField& answer, Console& console) {
  for (;;) {
    console.KEYIN({"\r\n", Cyan, "Configuration file not found.  Build it now? (Y/N) ",
                   EndWhenFull, answer});
    if (!saidYes(answer)) return false;
    console.DISPLAY({"\r\nIPAD to Radius Users File Conversion\r\n"
                     "====================================\r\n"});
    // The paths are keyed in on the line below their prompts, where all 60 characters fit.
    console.DISPLAY({"Enter INPUT file and path (eg, I:\\IPAD\\SLIP.USR): "});
    console.KEYIN({configuration.inputPath});
    console.DISPLAY({"Enter OUTPUT file and path (eg, K:\\RADIUS\\USERS.TXT): "});
    console.KEYIN({configuration.outputPath});
    console.KEYIN({"Enter default netmask (eg, 255.255.255.0): ", configuration.defaultNetmask});
    console.KEYIN({"Everything correct? (Y/N) ", EndWhenFull, answer});
    if (saidYes(answer)) return true;
  }
}

// Asks the accounting switch and, when it is on, the log settings, until the operator
// confirms them. A switch answered no keeps whatever an earlier pass keyed into the others.
void askAccountingSettings(Configuration& configuration, TextField& answer, Console& console) {
  for (;;) {
    console.DISPLAY({Green, "\r\nRadius Log File to IPAD Billing Conversion\r\n"
                            "=========================================="});
    console.KEYIN(
        {"\r\nDo you want to add the Radius log file data to the IPAD billing file? (Y/N) ",
         EndWhenFull, configuration.addLogToBilling});
    // Applied to the switch itself, so that a shifted y is saved as "Y".
    if (!saidYes(configuration.addLogToBilling)) return;
    console.DISPLAY({"Enter Radius Log file location (eg, C:\\RADIUS\\DETAIL.TXT): "});
    console.KEYIN({configuration.radiusLogPath});
    console.DISPLAY({"Enter IPAD Billing Log file location (eg, I:\\IPAD\\LOG\\BILLING.TXT): "});
    console.KEYIN({configuration.billingLogPath});
    console.KEYIN({"Enter two-letter terminal designation (eg, SL): ",
                   configuration.terminalDesignation});
    console.KEYIN({"Everything correct? (Y/N) ", EndWhenFull, answer});
    if (saidYes(answer)) return;
  }
}

}  // namespace

void runDialog(Configuration& configuration, TextField& answer, RecordFile& configFile,
               Console& console, const std::function<void()>& exitRoute) {
  if (!askUserListSettings(configuration, answer, console)) {
    exitRoute();
    throw StopRequest{};
  }
  askAccountingSettings(configuration, answer, console);
  save(configuration, configFile);
  console.DISPLAY({"\r\n", Yellow,
                   "Configuration file written.  Re-run DIALMATE to process files.\r\n"});
  console.DISPLAY({"If you need to re-do the configuration data, simply"});
  console.DISPLAY({"delete the DIALMATE.CFG file."});
  throw StopRequest{};
}

}  // namespace dialmate
