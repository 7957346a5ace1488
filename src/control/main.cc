// dialmate: keeps the RADIUS users file and the IPAD billing log in step with IPAD's files.
// Its settings come from DIALMATE.CFG in the current directory; the command line only chooses
// how it runs (command_line.h).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "control/command_line.h"
#include "control/driver.h"
#include "control/metrics_file.h"
#include "control/site_check.h"
#include "platform/alive_terminal.h"
#include "platform/host_account.h"
#include "platform/host_clock.h"
#include "platform/host_service_notifier.h"
#include "platform/host_signals.h"
#include "platform/host_site.h"
#include "platform/host_streams.h"
#include "platform/host_terminal.h"
#include "platform/plain_terminal.h"
#include "platform/posix_command_runner.h"
#include "platform/posix_file_system.h"
#include "platform/postgres_accounting_database.h"
#include "platform/postgres_radius_database.h"

namespace {

// The break signals are blocked before anything else of the program runs, even before the
// constructors of its libraries (the executable's pre-initializers come first): one that comes
// while the program starts waits for the terminal's signal handling, which takes it and stops
// the program in order, instead of ending the process by the signal.
void blockBreakSignalsFirst(int, char**, char**) { dialmate::blockBreakSignals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kFirst)(int, char**, char**) =
    blockBreakSignalsFirst;

// dialmate --check: its findings as lines of the log, whatever the output is.
int check() {
  dialmate::PlainTerminal terminal(STDIN_FILENO, STDOUT_FILENO, dialmate::hostClock(),
                                   &dialmate::hostLineStamp(STDOUT_FILENO));
  dialmate::PosixFileSystem fileSystem;
  dialmate::PostgresRadiusDatabase users(dialmate::hostClock());
  dialmate::PostgresAccountingDatabase accounting(dialmate::hostClock());
  dialmate::SiteCheckHosts hosts;
  hosts.account = dialmate::hostProcessAccount();
  // Where /bin/sh looks for a command when PATH is unset.
  const char* path = std::getenv("PATH");
  hosts.searchPath =
      path != nullptr ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  hosts.users = &users;
  hosts.accounting = &accounting;
  const int status = dialmate::checkSite(fileSystem, terminal, dialmate::hostClock(), hosts);
  terminal.restore();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  dialmate::blockBreakSignals();  // where the host ran no pre-initializer
  // The command line is read before anything is opened: help, version and a wrong command
  // line touch no file and leave the terminal alone.
  dialmate::CommandLine commandLine = dialmate::parseCommandLine(argc, argv);
  switch (commandLine.action) {
    case dialmate::CommandLine::Action::Help:
      dialmate::writeStandardOutput(dialmate::helpText());
      return 0;
    case dialmate::CommandLine::Action::Version:
      dialmate::writeStandardOutput(dialmate::versionText());
      return 0;
    case dialmate::CommandLine::Action::UsageError:
      dialmate::writeStandardError("dialmate: " + commandLine.error + "\n" +
                                   dialmate::usageText());
      return dialmate::kUsageStatus;
    case dialmate::CommandLine::Action::Check:
      return check();
    case dialmate::CommandLine::Action::Run:
      break;
  }
  std::unique_ptr<dialmate::ServiceNotifier> notifier = dialmate::openHostServiceNotifier();
  dialmate::RunOptions options;
  options.once = commandLine.once;
  options.notifier = notifier.get();
  options.account = dialmate::hostProcessAccount();
  options.site = dialmate::hostSiteName();
  options.calendar = dialmate::hostLocalTime;
  dialmate::PosixFileSystem metricsFileSystem;
  std::optional<dialmate::MetricsFile> metrics;
  if (!commandLine.metricsPath.empty()) {
    metrics.emplace(metricsFileSystem, commandLine.metricsPath, dialmate::hostUnixSeconds);
    options.metrics = &*metrics;
  }
  std::string stopMessage;
  int status;
  {
    std::unique_ptr<dialmate::Terminal> terminal = dialmate::openHostTerminal();
    // Under a service manager that watches, the terminal tells it the program is alive.
    std::optional<dialmate::AliveTerminal> alive;
    if (std::optional<dialmate::Clock::Duration> interval = notifier->aliveInterval()) {
      alive.emplace(*terminal, *notifier, dialmate::hostClock(), *interval);
    }
    dialmate::PosixFileSystem fileSystem;
    dialmate::PosixCommandRunner runner(dialmate::hostClock());
    dialmate::PostgresRadiusDatabase database(dialmate::hostClock());
    dialmate::PostgresAccountingDatabase accountingDatabase(dialmate::hostClock());
    status = dialmate::runDialmate(fileSystem, alive ? static_cast<dialmate::Terminal&>(*alive)
                                                     : *terminal,
                                   dialmate::hostClock(), runner, options, &stopMessage,
                                   &database, &accountingDatabase);
  }
  dialmate::reportStopOnStandardError(stopMessage);
  return status;
}
