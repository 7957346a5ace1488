// The program's counts for monitoring: after every cycle a file in the Prometheus text format
// (version 0.0.4), for node_exporter's textfile collector, which reads every "*.prom" file of
// its directory at each scrape. The file is written under a temporary name beside it (which
// the collector passes over) and renamed into place, so a scrape never reads half a file.
//
// The counts are those of this run of the program: counters start at 0 when it starts, as
// Prometheus expects of a counter (rate() and increase() see the reset).
#ifndef DIALMATE_CONTROL_METRICS_FILE_H_
#define DIALMATE_CONTROL_METRICS_FILE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "control/cycle_report.h"
#include "platform/file_system.h"

namespace dialmate {

struct MetricsTotals {
  std::uint64_t cycles = 0;
  std::uint64_t userRecordsRead = 0;
  std::uint64_t accountingRecordsRead = 0;
  std::uint64_t usersWritten = 0;
  std::uint64_t recordsSkipped = 0;
  std::uint64_t billingLinesWritten = 0;
  std::uint64_t detailLogsTaken = 0;
  std::uint64_t recordsKept = 0;
  std::uint64_t backlogBytes = 0;  // as the last cycle left it
  // By route: INPUT, OUTPUT, Radius INPUT (a missing detail log is none), Radius OUTPUT.
  std::array<std::uint64_t, 4> routeErrors{};
  // By step (cycle_report.h): the cycles in which it failed, and the time of day (seconds since
  // the epoch) of the last cycle in which it was done, 0 before the first. The reload and the
  // database are shown from the first cycle that ran them on: a site without them has none.
  std::array<std::uint64_t, kStepCount> failures{};
  std::array<double, kStepCount> lastSuccess{};
  std::array<bool, kStepCount> ran{};
  double lastCycleSeconds = 0;
};

// The file's text: for each metric its HELP and TYPE lines, then its samples.
std::string metricsText(const MetricsTotals& totals);

class MetricsFile {
 public:
  // The file system and the time of day must outlive this; path is a host path.
  MetricsFile(FileSystem& fileSystem, std::string path, std::function<double()> unixSeconds);

  // Adds the cycle to the totals and writes the file: under a temporary name in its directory,
  // held (FileSystem::openDirectory) from the making to the rename, mode 0644 given on the
  // descriptor. Each step's outcome as the report has it (a cycle with no detail log has
  // nothing to bill: its billing is done). Returns 0 or the host's code when the file could not
  // be written (the old one stays): EACCES, with refusal() saying why, for a directory that
  // others may write in (record_file.h's rule), where another account could put a link of its
  // own in the file's place for the collector to publish what it leads to, or a link on the way
  // that the link rule refuses; ESTALE, with refusal() saying so, when the temporary name was
  // given to something else before the rename.
  int afterCycle(const CycleReport& report, std::uint64_t backlogBytes);
  // Writes the file before the first cycle, as afterCycle does: every count 0 and no step done
  // yet, so that the first cycle's counts are an increase that increase() and rate() see. The
  // steps given (those of the reload and the databases that the settings have) are shown from
  // here on.
  int atStart(std::span<const Step> setUp);
  const std::string& path() const { return path_; }
  // Why the last write was refused by those rules ("<directory> may be written by other
  // users"), or found its temporary file replaced; empty when it was neither.
  const std::string& refusal() const { return refusal_; }
  const MetricsTotals& totals() const { return totals_; }

 private:
  int write(const std::string& text);

  FileSystem& fileSystem_;
  std::string path_;
  std::function<double()> unixSeconds_;
  MetricsTotals totals_;
  std::string refusal_;
};

}  // namespace dialmate

#endif  // DIALMATE_CONTROL_METRICS_FILE_H_
