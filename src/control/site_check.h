// dialmate --check: DIALMATE.CFG and everything that it names looked at as the program will
// use them, with nothing changed: no file created, renamed, locked or written, no row of a
// database written, no command run.
//
// Each finding is one line of the log (the terminal's logLine): what was looked at and what
// was found, a problem at the error priority, the rest at info. DIALMATE.CFG is read as a run
// reads it (configuration.h), its owner and mode judged by the same rule, and every name found
// as a cycle finds it (the case-blind lookup, the link rule, the directories that others may
// write in); what a cycle would refuse is a problem here. A DIALMATE.CFG that cannot be read
// whole, or whose settings name a wrong file, is the one problem there is to tell: its
// message, as a run shows it.
#ifndef DIALMATE_CONTROL_SITE_CHECK_H_
#define DIALMATE_CONTROL_SITE_CHECK_H_

#include <string>

#include "platform/accounting_database.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/radius_database.h"
#include "platform/terminal.h"

namespace dialmate {

struct SiteCheckHosts {
  // Who the program will run as: this process.
  ProcessAccount account;
  // PATH, where /bin/sh -c finds the first word of record 9's command.
  std::string searchPath;
  // The databases of records 10 and 11, examined as a change there would first examine them;
  // null: not looked at.
  RadiusDatabase* users = nullptr;
  AccountingDatabase* accounting = nullptr;
};

// Looks at the site of the current directory; returns 0 when nothing is wrong, else
// kConfigurationErrorStatus (78), every problem found listed. The hosts must outlive the call.
int checkSite(FileSystem& fileSystem, Terminal& terminal, Clock& clock,
              const SiteCheckHosts& hosts);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_SITE_CHECK_H_
