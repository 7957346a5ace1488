// The program's seven settings and their file DIALMATE.CFG in the current directory, and an
// optional eighth that an operator adds by hand.
//
// The file holds one setting per CR LF record, in the order of the members below. load reads
// it once at start-up; save writes it once, at the end of the first-run dialog. The settings
// never change while the program runs.
//
// Record 8, when the file has one, chooses the form of the RADIUS users file: "FREERADIUS" (in
// any case) for the form that FreeRADIUS 3 loads; absent or empty for the original form.
// Record 9, when the file has one, is the command that makes the RADIUS server read the users
// file again (server_reload.h); absent, empty or blank: none. Record 10, when the file has one,
// is the libpq connection string of the database whose SQL tables FreeRADIUS reads the users
// from (database_sync.h); absent, empty or blank: none. Record 11, when the file has one, is
// the libpq connection string of the database whose radacct table the RADIUS servers' `sql`
// module writes the accounting into (accounting/radacct_pass.h): billed beside the detail log of
// record 5, which may then be empty; absent, empty or blank: none. The dialog never asks for
// these and save never writes them.
#ifndef DIALMATE_CONTROL_CONFIGURATION_H_
#define DIALMATE_CONTROL_CONFIGURATION_H_

#include <string>

#include "platform/file_system.h"
#include "text/text_field.h"
#include "users/users_file_form.h"

namespace dialmate {

class Console;
class IoTrap;
class RecordFile;

// The exit status of a DIALMATE.CFG whose settings must not be used as they stand (sysexits'
// EX_CONFIG), and of one that cannot be read or ends too early (the file is not to be used at
// all; a save that failed ends with it too).
inline constexpr int kConfigurationErrorStatus = 78;
inline constexpr int kUnreadableConfigurationStatus = 1;

// Thrown by load, after its message, for a DIALMATE.CFG that cannot be used; the run then ends
// in STOP with `status`. message: the lines that the screen showed, each ended by a LF.
struct ConfigurationError {
  int status = kConfigurationErrorStatus;
  std::string message;
};

// Every member starts null and blank; in record order.
struct Configuration {
  TextField inputPath{60};            // record 1: the IPAD SLIP user file
  TextField outputPath{60};           // record 2: the RADIUS users file
  TextField defaultNetmask{15};       // record 3: written for every user with a fixed address
  TextField addLogToBilling{1};       // record 4: "Y" switches the accounting pass on
  TextField radiusLogPath{60};        // record 5: the RADIUS accounting detail log
  TextField billingLogPath{60};       // record 6: the IPAD billing log
  TextField terminalDesignation{2};   // record 7: written into every billing line
  // Record 8 (optional): null, or "FREERADIUS" in any case. Wider than the word, so that a
  // longer record is not cut down to it.
  TextField usersFileForm{60};
  // Record 9 (optional): null, or the reload command, run through /bin/sh -c.
  TextField reloadCommand{255};
  // Record 10 (optional): null, or the database's connection string, with record 8 FREERADIUS.
  TextField databaseConnection{255};
  // Record 11 (optional): null, or the accounting database's connection string, with
  // accounting switched on.
  TextField accountingConnection{255};
};

// A file's permission bits as chmod takes them: "0644".
std::string modeText(std::uint32_t mode);

// The form of the RADIUS users file that the loaded record 8 chooses.
UsersFileForm chosenUsersFileForm(const Configuration& configuration);

// The name of the configuration file: a constant field, current directory.
const TextField& configurationFileName();

// Arms the trap with the dialog handler and trapInfo, opens DIALMATE.CFG and reads records 1
// to 4, and records 5 to 7 only when record 4 begins with "Y" (otherwise they are passed
// over and those members stay null); then records 8 to 10 when the file has them; then closes
// the file. Each member gets its record cut at the member's capacity; an empty record leaves it
// null, and so does a record 9 or 10 of blanks. A record 8 that is neither empty nor
// "FREERADIUS" (any case) shows the bell and a red message and leaves usersFileForm null; so
// does a record 10 without FREERADIUS as record 8, which leaves databaseConnection null, and a
// record 11 with accounting off, which leaves accountingConnection null. A last record 8 to 11
// without CR LF at the end of the file still counts. On return the dialog
// handler is still armed.
// A DIALMATE.CFG that is missing throws IoError{Handler::Dialog} out of load (through the
// trap): the caller starts the dialog. One that is there but is no regular file (a directory,
// a FIFO) shows the bell, the red "DIALMATE.CFG File Error" message and a line naming what it
// is, and throws ConfigurationError (78). One that is there but cannot be opened shows
// that message and a line with the host's reason, and throws ConfigurationError
// (kUnreadableConfigurationStatus): the dialog would write over a file that may only be out of
// reach for a moment. A file that ends before a record it needs (a last record without CR LF
// counts as missing) shows the message, closes the file and throws ConfigurationError
// (kUnreadableConfigurationStatus).
// Whoever may change the file steers the program (record 9 is a command that it runs): an open
// file that `account` (the one the program runs as; root by default) does not own and root does
// not own either, or that its group or others may write to, shows the message and a line naming
// its owner and mode and what to do, and throws ConfigurationError (78) before a record is read.
// With ownerProblem not null (dialmate --check), that line goes there instead, without the
// message, and the records are read all the same.
// A record 10 or 11 that holds a password (redaction.h) in a file that others than root and
// the account's group may read shows a warning, and is used.
void load(Configuration& configuration, RecordFile& configFile, IoTrap& trap,
          TextField& trapInfo, Console& console, const ProcessAccount& account = {},
          std::string* ownerProblem = nullptr);

// Prepares DIALMATE.CFG, writes the seven members' active parts as records 1 to 7 (a null
// member gives an empty record), ends the file after record 7 and closes it. Arms no handler:
// an I/O error goes wherever the trap sends it (with none armed, the error line and the stop).
void save(const Configuration& configuration, RecordFile& configFile);

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_CONFIGURATION_H_
