#include "control/driver.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/accounting_pass.h"
#include "accounting/radacct_pass.h"
#include "control/configuration.h"
#include "control/cycle_report.h"
#include "control/database_sync.h"
#include "control/metrics_file.h"
#include "control/dialog.h"
#include "control/redaction.h"
#include "control/server_reload.h"
#include "platform/service_notifier.h"
#include "platform/terminal.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"
#include "text/text_field.h"
#include "text/work_lock.h"
#include "users/user_list.h"

namespace dialmate {

namespace {

constexpr std::string_view kBanner = "DIALMATE - Dialmate Text Formatter - Ver 2.2 961205";
constexpr std::string_view kOwnershipNotice =
    "(C) 1996 The Dialmate developers -- licensed to the operator of this access site";
constexpr std::string_view kClosingNotice =
    "\r\n\r\nDIALMATE ended at the operator's request."
    "\r\nThe RADIUS users file and the IPAD billing log are no longer kept in step."
    "\r\nStart DIALMATE again to resume.";
constexpr std::string_view kSleeping = "Sleeping ... (Press [*] to discontinue program) ";
constexpr std::string_view kBell = "\a";

constexpr std::string_view kInputMessage =
    "INPUT file name error -- Check for actual existance of input file name.\r\n";
constexpr std::string_view kOutputMessage =
    "OUTPUT file name error -- Check for actual existance of output file path.\r\n";
constexpr std::string_view kRadiusInputMessage =
    "Radius INPUT file name error -- may be in use or nonexistant ...\r\n";
constexpr std::string_view kRadiusOutputMessage =
    "Radius OUTPUT file name error -- may be in use or nonexistant ...\r\n";

// How many times the IPAD user file is read in one cycle when it changes while it is read,
// and the pause before a reading again of a file that was changed a moment before: it is then
// as old as a file must be to be taken.
constexpr int kWholeReadings = 5;
constexpr std::chrono::milliseconds kSettlePause(RecordFile::kSettleTime / 1'000'000);

// How long the error line stands before the stop.
constexpr int kErrorLineSeconds = 4;
// The longest reason of a database shown: a few lines of the screen.
constexpr std::size_t kDatabaseReasonCapacity = 200;
constexpr int kSleepSeconds = 255;

class Driver {
 public:
  Driver(FileSystem& fileSystem, Terminal& terminal, Clock& clock, CommandRunner& runner,
         const RunOptions& options, RadiusDatabase* database,
         AccountingDatabase* accountingDatabase)
      : options_(options),
        accountingDatabase_(accountingDatabase),
        fileSystem_(fileSystem),
        terminal_(terminal),
        clock_(clock),
        configFile_(fileSystem, trap_),
        ipadUserFile_(fileSystem, trap_),
        radiusUsersFile_(fileSystem, trap_),
        billingLog_(fileSystem, trap_),
        console_(terminal, clock),
        accountingPass_(fileSystem, trap_, console_, configuration_.terminalDesignation),
        radacctPass_(fileSystem, trap_, console_, configuration_.terminalDesignation,
                     options.calendar),
        serverReload_(configuration_.reloadCommand, runner, clock, console_),
        databaseSync_(configuration_.databaseConnection, database, console_) {
    trapInfo_.setPointers(1, trapInfo_.capacity());
    databaseSync_.setSite(options.site);
    trap_.setUnhandled([this](std::string_view errorText) { errorLine(errorText); });
    // The detail log is held so by the accounting pass.
    radiusUsersFile_.keepToOneCopy();
    accountingPass_.neverTake({&configurationFileName(), &configuration_.inputPath,
                               &configuration_.outputPath, &configuration_.billingLogPath});
  }

  int run(std::string* stopMessage) {
    try {
      startUp();
      for (;;) cycle();
    } catch (const StopRequest&) {
    } catch (const ConfigurationError& error) {
      failed(error.status, error.message);
    } catch (const AnotherCopyAtWork& other) {
      anotherCopyMessage(other);
    }
    if (stopMessage != nullptr) *stopMessage = stopMessage_;
    return STOP(status_);
  }

 private:
  void startUp() {
    console_.start();
    console_.DISPLAY({Bright});
    console_.DISPLAY({Yellow, kBanner});
    console_.DISPLAY({kOwnershipNotice});
    try {
      load(configuration_, configFile_, trap_, trapInfo_, console_, options_.account);
    } catch (const IoError&) {
      // Only the dialog handler is armed here: the configuration file could not be read.
      runDialog(configuration_, answer_, configFile_, console_, [this] { exitRoute(); });
    }
    console_.DISPLAY({"\r\n"});
    if (options_.notifier != nullptr) options_.notifier->ready();
    if (options_.metrics != nullptr) {
      std::vector<Step> setUp;
      if (!configuration_.reloadCommand.isNull()) setUp.push_back(Step::Reload);
      if (databaseSync_.active()) setUp.push_back(Step::Database);
      if (accountingDatabase_ != nullptr && !configuration_.accountingConnection.isNull()) {
        setUp.push_back(Step::Radacct);
      }
      metricsWritten(options_.metrics->atStart(setUp));
    }
  }

  // One pass of the main loop; a route that fires ends it at its own prompt. Each ends with
  // its summary in the log.
  void cycle() {
    report_ = CycleReport{};
    report_.number = ++cycles_;
    report_.accountingOn = accountingSwitchedOn();
    const Clock::TimePoint start = clock_.now();
    accountingPass_.resetCounts();
    radacctPass_.resetCounts();
    bool usersDone = false;
    std::optional<IoError> routed;
    // Each route's message shows; the cycle is told by the first, unless that is only the
    // quiet cycle's missing detail log.
    auto route = [&](const IoError& error) {
      routeMessage(error);
      if (!routed || noDetailLog(*routed)) routed = error;
    };
    try {
      usersDone = convertUsers();
      report_.outcome(Step::Users) = usersDone ? StepOutcome::Done : StepOutcome::Failed;
      if (usersDone) serverReload_.afterUsersPass(radiusUsersFile_.replacedDigest());
      if (report_.accountingOn) {
        // Both sources are billed, each whichever way the other's pass ended.
        if (billsDetailLog()) {
          try {
            convertAccounting();
            accountingPass_.showKept();
          } catch (const IoError& error) {
            accountingPass_.showKept();
            route(error);
          }
        }
        try {
          billSessions();
          radacctPass_.showKept();
        } catch (const IoError& error) {
          radacctPass_.showKept();
          route(error);
        }
        if (!routed) report_.outcome(Step::Accounting) = StepOutcome::Done;
      }
    } catch (const IoError& error) {
      route(error);
    }
    // The billing never waits on the database: its change comes after the accounting pass,
    // whichever way that ended, and a database that does not answer costs only its own step.
    if (usersDone) report_.outcome(Step::Database) = databaseSync_.afterUsersPass();
    endOfCycle(start, routed ? &*routed : nullptr);
    if (routed) {
      routePrompt(routed->handler);
    } else {
      sleepPrompt();
    }
  }

  // What the cycle did, for the log.
  void endOfCycle(Clock::TimePoint start, const IoError* error) {
    report_.took = clock_.now() - start;
    report_.accounting = accountingPass_.counts();
    report_.accounting += radacctPass_.counts();
    if (error != nullptr) {
      report_.route = error->handler;
      report_.noDetailLog = noDetailLog(*error);
      const bool users = error->handler == Handler::Input || error->handler == Handler::Output;
      // A cycle without a detail log had nothing to bill: its billing is done.
      report_.outcome(users ? Step::Users : Step::Accounting) =
          report_.noDetailLog ? StepOutcome::Done : StepOutcome::Failed;
    }
    if (options_.once) {
      // The reload still to come runs first, so that the summary tells how it went; a stop in
      // its wait still leaves the summary.
      try {
        reloadBeforeTheEnd();
      } catch (const StopRequest&) {
        report();
        throw;
      }
    }
    report();
  }

  // The summary line, the service's status and the metrics; a failed step fails --once.
  void report() {
    report_.outcome(Step::Reload) = serverReload_.outcome();
    if (report_.failed()) cycleFailed_ = true;
    const std::string summary = summaryLine(report_);
    console_.logLine(Severity::Info, summary);
    if (options_.notifier != nullptr) options_.notifier->status(summary);
    if (options_.metrics != nullptr) {
      metricsWritten(options_.metrics->afterCycle(report_, accountingPass_.backlogBytes()));
    }
  }

  void metricsWritten(int code) {
    if (code == 0) return;
    const std::string& refusal = options_.metrics->refusal();
    console_.logLine(Severity::Warning,
                     options_.metrics->path() + ": " +
                         (refusal.empty() ? fileSystem_.errorText(code) : refusal) +
                         " -- metrics not written.");
  }

  // The user list; false when the IPAD user file kept changing while it was read and the
  // users file was left as it was.
  bool convertUsers() {
    trap_.TRAP(Handler::Input, trapInfo_);
    ipadUserFile_.OPEN(configuration_.inputPath);
    trap_.TRAP(Handler::Output, trapInfo_);
    radiusUsersFile_.PREP(configuration_.outputPath);
    // IPAD rewrites its user file in place: a reading that overlapped a rewrite is read again
    // at once, one of a file changed a moment before after a pause (IPAD may be between two
    // of its writes), and a users file is made only from a whole reading.
    for (int reading = 1;; ++reading) {
      FileStatus before = ipadUserFile_.statusBeforeReading();
      SkippedRecords skipped =
          writeUserList(ipadUserFile_, radiusUsersFile_, configuration_.defaultNetmask, console_,
                        chosenUsersFileForm(configuration_), &report_.users,
                        databaseSync_.passList());
      RecordFile::Reading seen = ipadUserFile_.checkReading(before);
      if (seen == RecordFile::Reading::Whole) {
        showSkippedRecords(console_, skipped);
        break;
      }
      if (seen == RecordFile::Reading::Failed) {
        // No change of IPAD's: the host refused to read the file, and would again.
        radiusUsersFile_.closeQuietly();  // the old users file stays
        ipadUserFile_.closeQuietly();
        trap_.TRAP(Handler::Input, trapInfo_);
        ipadUserFile_.raiseReadFailure();
      }
      if (reading == kWholeReadings) {
        radiusUsersFile_.closeQuietly();  // the old users file stays
        ipadUserFile_.CLOSE();
        console_.DISPLAY({kBell, Red, LogAs(Severity::Warning), keptChanging(), Yellow});
        return false;
      }
      radiusUsersFile_.discardWritten();
      if (seen == RecordFile::Reading::JustChanged) console_.pause(kSettlePause);
      trap_.TRAP(Handler::Input, trapInfo_);
      ipadUserFile_.OPEN(configuration_.inputPath);
      trap_.TRAP(Handler::Output, trapInfo_);
    }
    radiusUsersFile_.WEOF(Sequential);
    if (const std::string note = radiusUsersFile_.ownershipNote(); !note.empty()) {
      console_.DISPLAY({LogAs(Severity::Warning), screenLines(note) + "\r\n"});
    }
    radiusUsersFile_.CLOSE();
    ipadUserFile_.CLOSE();
    return true;
  }

  // The message of a user file that changed during every reading, as the skipped records'
  // message is shown: its own line end, then yellow again for the lines that set no colour.
  std::string keptChanging() const {
    return screenLines("IPAD user file " + ipadUserFile_.hostPath() + " changed while read " +
                       std::to_string(kWholeReadings) +
                       " times -- RADIUS users file left as it was.") +
           "\r\n";
  }

  // The steps of accounting_pass.h.
  void convertAccounting() {
    trap_.TRAP(Handler::RadiusInput, trapInfo_);
    if (accountingPass_.onlyWorkFileLeft(configuration_.radiusLogPath)) {
      // No new detail log, but a work file from before: it is finished, and then the Radius
      // INPUT message comes as for any missing detail log.
      trap_.TRAP(Handler::RadiusOutput, trapInfo_);
      billingLog_.OPEN(configuration_.billingLogPath);
      accountingPass_.finishWorkFile(billingLog_);
      billingLog_.CLOSE();
      trap_.TRAP(Handler::RadiusInput, trapInfo_);
    }
    accountingPass_.openDetailLog(configuration_.radiusLogPath);
    // The Radius INPUT handler guards the OPEN only, which finds the detail log. Its close,
    // like every closing of the logs, is guarded by the Radius OUTPUT handler.
    trap_.TRAP(Handler::RadiusOutput, trapInfo_);
    accountingPass_.closeDetailLog();
    billingLog_.OPEN(configuration_.billingLogPath);
    console_.DISPLAY({Position(1, 24), EraseToEndOfLine, "Radius working ..."});
    accountingPass_.convert(billingLog_);
    billingLog_.CLOSE();
  }

  // The detail log of record 5; an empty one when record 11 bills alone is none.
  bool billsDetailLog() const {
    return !configuration_.radiusLogPath.isNull() ||
           configuration_.accountingConnection.isNull() || accountingDatabase_ == nullptr;
  }

  // The sessions of the accounting database of record 11 (radacct_pass.h). A database that
  // cannot be read shows its message and costs its own step; the files' errors take the Radius
  // OUTPUT route.
  void billSessions() {
    if (accountingDatabase_ == nullptr || configuration_.accountingConnection.isNull()) return;
    trap_.TRAP(Handler::RadiusOutput, trapInfo_);
    billingLog_.OPEN(configuration_.billingLogPath);
    console_.DISPLAY({Position(1, 24), EraseToEndOfLine, "Radius working ..."});
    const bool billed =
        radacctPass_.bill(configuration_.accountingConnection, *accountingDatabase_, billingLog_);
    report_.outcome(Step::Radacct) = billed ? StepOutcome::Done : StepOutcome::Failed;
    if (!billed) {
      // A stop during a wait for the server: the program stops, and nothing failed.
      console_.stopIfAsked();
      std::string text = "Radius accounting database error -- ";
      // libpq may quote record 11's password: it is hidden before the reason is cut.
      text.append(redactedText(accountingDatabase_->failure()), 0, kDatabaseReasonCapacity);
      console_.DISPLAY({kBell, Red, LogAs(Severity::Warning), screenLines(text) + "\r\n", Yellow});
    }
    billingLog_.CLOSE();
  }

  bool accountingSwitchedOn() {
    CMATCH('Y', configuration_.addLogToBilling);
    if (!flags.equal) CMATCH('y', configuration_.addLogToBilling);
    return flags.equal;
  }

  // The route's message, and in the log the file with the host's reason under it.
  void routeMessage(const IoError& error) {
    // A missing detail log is no failure: nothing was logged since the last pass.
    const bool quiet = noDetailLog(error);
    const Severity severity = quiet ? Severity::Notice : Severity::Error;
    switch (error.handler) {
      case Handler::Input:
        message(kInputMessage, error.explanation, severity);
        break;
      case Handler::Output:
        // The OUTPUT handler has just fired: an error here has no handler and ends the run.
        ipadUserFile_.CLOSE();
        message(kOutputMessage, error.explanation, severity);
        break;
      case Handler::RadiusInput:
        message(kRadiusInputMessage, error.explanation, severity);
        break;
      case Handler::RadiusOutput:
      case Handler::Dialog:
      case Handler::None:
        message(kRadiusOutputMessage, error.explanation, severity);
        break;
    }
    if (const std::string reason = hostReasonLine(error, fileSystem_); !reason.empty()) {
      console_.logLine(severity, reason);
    }
  }

  // The user list's routes wait at their own prompt, the accounting's at the sleep prompt.
  void routePrompt(Handler handler) {
    if (handler == Handler::Input || handler == Handler::Output) {
      routePrompt();
    } else {
      sleepPrompt();
    }
  }

  // The Radius INPUT route of a cycle in which the server logged nothing: no detail log.
  static bool noDetailLog(const IoError& error) {
    return error.handler == Handler::RadiusInput && error.hostCode == ENOENT &&
           error.explanation.empty();
  }

  // A stop that is no orderly one: its status, and its message for standard error.
  void failed(int status, std::string message) {
    status_ = status;
    stopMessage_ = std::move(message);
  }

  // A route's message; the line that names the file and why it was not used, when there is
  // one, stands right under it, before the message's own empty line.
  void message(std::string_view text, std::string_view explanation,
               Severity severity = Severity::Error) {
    if (explanation.empty()) {
      console_.DISPLAY({kBell, Red, LogAs(severity), text});
      return;
    }
    console_.DISPLAY({kBell, Red, LogAs(severity), text.substr(0, text.size() - 2)});
    console_.DISPLAY({LogAs(severity), explanation, "\r\n"});
  }

  // Nothing of the other copy's was touched; this one stops in order after the message.
  void anotherCopyMessage(const AnotherCopyAtWork& other) {
    std::string text = "Another DIALMATE";
    if (other.holder != 0) text += " (process " + std::to_string(other.holder) + ")";
    text += " works on this file -- this copy stops:\r\n";
    failed(kAnotherCopyStatus, text.substr(0, text.size() - 2) + "\n" + other.file + "\n");
    // The name on lines of its own: the screen cuts what passes its edge.
    text += screenLines(other.file, LineBreak::AtEdge) + "\r\n";
    try {
      message(text, {});
    } catch (const StopRequest&) {
      // A break signal during the message: the stop comes all the same.
    }
  }

  void sleepPrompt() {
    if (options_.once) exitRoute();
    atPrompt([this](ConsoleItem limit) {
      console_.KEYIN({Position(1, 24), EraseToEndOfLine, CursorOff, Cyan, kSleeping, limit,
                      EndWhenFull, answer_});
    });
    endIfAsked();
  }

  void routePrompt() {
    if (options_.once) exitRoute();
    atPrompt([this](ConsoleItem limit) {
      console_.KEYIN({"\r\n", CursorOff, Red, kSleeping, limit, EndWhenFull, answer_});
    });
    endIfAsked();
  }

  // The prompt's wait, shown again after a reload that falls due in it, which runs on time.
  template <class Prompt>
  void atPrompt(Prompt prompt) {
    const Clock::TimePoint end = clock_.now() + std::chrono::seconds(kSleepSeconds);
    for (;;) {
      std::optional<Clock::TimePoint> due = serverReload_.due();
      if (!due || *due >= end) {
        prompt(TimeLimit(end - clock_.now()));
        return;
      }
      prompt(TimeLimit(*due - clock_.now()));
      if (!console_.timedOut()) return;
      serverReload_.runIfDue();
    }
  }

  // Under --once, the reload that is still to come before the program ends.
  void reloadBeforeTheEnd() {
    while (std::optional<Clock::TimePoint> due = serverReload_.due()) {
      console_.pause(*due - clock_.now());
      serverReload_.runIfDue();
    }
  }

  void endIfAsked() {
    CMATCH('*', answer_);
    if (flags.equal) exitRoute();
  }

  [[noreturn]] void exitRoute() {
    if (options_.once && cycleFailed_) status_ = kFailureStatus;
    console_.DISPLAY({CursorOn, Green, kClosingNotice});
    throw StopRequest{};
  }

  // An I/O error with no handler armed: the error text stands for a while, then the stop.
  [[noreturn]] void errorLine(std::string_view errorText) {
    failed(kFailureStatus, "ERROR:" + std::string(errorText) + "\n");
    console_.setSeverity(Severity::Error);  // the line that the stop sends on
    console_.writeWithoutLineEnd("\r\nERROR:");
    console_.writeWithoutLineEnd(errorText);
    console_.pause(kErrorLineSeconds);
    throw StopRequest{};
  }

  int STOP(int status) {
    if (options_.notifier != nullptr) options_.notifier->stopping();
    // Files close quietly here: a stop must not start another route, and a prepared file
    // that was never ended keeps its old contents.
    configFile_.closeQuietly();
    ipadUserFile_.closeQuietly();
    radiusUsersFile_.closeQuietly();
    billingLog_.closeQuietly();
    console_.endOfRun();
    terminal_.handBack(console_.takeTypeAhead());
    terminal_.restore();
    return status;
  }

  const RunOptions options_;
  AccountingDatabase* accountingDatabase_;
  FileSystem& fileSystem_;
  Terminal& terminal_;
  Clock& clock_;
  std::uint64_t cycles_ = 0;
  CycleReport report_;  // of the cycle under way
  int status_ = 0;
  std::string stopMessage_;
  bool cycleFailed_ = false;  // a step of a cycle failed (the status of --once)
  Configuration configuration_;
  IoTrap trap_;
  RecordFile configFile_;
  RecordFile ipadUserFile_;
  RecordFile radiusUsersFile_;
  AppendLog billingLog_;
  TextField answer_{1};
  TextField trapInfo_{22};
  Console console_;
  AccountingPass accountingPass_;
  RadacctPass radacctPass_;
  ServerReload serverReload_;
  DatabaseSync databaseSync_;
};

}  // namespace

int runDialmate(FileSystem& fileSystem, Terminal& terminal, Clock& clock, CommandRunner& runner,
                const RunOptions& options, std::string* stopMessage, RadiusDatabase* database,
                AccountingDatabase* accountingDatabase) {
  Driver driver(fileSystem, terminal, clock, runner, options, database, accountingDatabase);
  return driver.run(stopMessage);
}

}  // namespace dialmate
