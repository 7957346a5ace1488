#include "control/metrics_file.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_file_system.h"
#include "platform/memory_file_system.h"

namespace dialmate {
namespace {

std::string contents(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> file;
  if (files.openExisting(path, &file) != 0) return "(none)";
  char buffer[8192];
  std::size_t got = 0;
  file->readAt(0, buffer, sizeof buffer, &got);
  return std::string(buffer, got);
}

// Routes count where they fired; a cycle with no detail log is no error. Each step's failures
// count apart, and its last success is the time of the last cycle that did it; the reload and
// the database are shown from the first cycle that ran them.
TEST(MetricsFileTest, CyclesAddUpAndEachStepCountsItsFailuresAndSuccesses) {
  MemoryFileSystem files;
  double now = 1000;
  MetricsFile metrics(files, "/dialmate.prom", [&now] { return now; });
  CycleReport whole;
  whole.users = {3, 2, 1, 0, 0};
  whole.accounting = {5, 5, 0, 1, 0};
  whole.outcome(Step::Users) = whole.outcome(Step::Accounting) = StepOutcome::Done;
  EXPECT_EQ(metrics.afterCycle(whole, 0), 0);
  EXPECT_EQ(contents(files, "/dialmate.prom").find("\"reload\""), std::string::npos)
      << "no reload ran: a site without one has none";
  now = 2000;
  CycleReport quiet = whole;
  quiet.accounting = {};
  quiet.route = Handler::RadiusInput;
  quiet.noDetailLog = true;
  quiet.outcome(Step::Reload) = StepOutcome::Failed;
  quiet.outcome(Step::Database) = StepOutcome::Done;
  EXPECT_EQ(metrics.afterCycle(quiet, 0), 0);
  now = 3000;
  CycleReport stopped = quiet;
  stopped.route = Handler::RadiusOutput;
  stopped.noDetailLog = false;
  stopped.outcome(Step::Accounting) = StepOutcome::Failed;
  stopped.outcome(Step::Reload) = StepOutcome::NotRun;
  stopped.outcome(Step::Database) = StepOutcome::Failed;
  EXPECT_EQ(metrics.afterCycle(stopped, 120), 0);
  const MetricsTotals& t = metrics.totals();
  EXPECT_EQ(t.cycles, 3u);
  EXPECT_EQ(t.usersWritten, 6u);
  EXPECT_EQ(t.billingLinesWritten, 5u);
  EXPECT_EQ(t.routeErrors, (std::array<std::uint64_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(t.failures, (std::array<std::uint64_t, kStepCount>{0, 1, 1, 1}));
  EXPECT_EQ(t.lastSuccess, (std::array<double, kStepCount>{3000, 2000, 0, 2000}));
  const std::string text = contents(files, "/dialmate.prom");
  EXPECT_EQ(text, metricsText(t));
  for (const char* wanted : {"# TYPE dialmate_work_file_backlog_bytes gauge\n"
                             "dialmate_work_file_backlog_bytes 120\n",
                             "dialmate_failures_total{step=\"users\"} 0\n"
                             "dialmate_failures_total{step=\"accounting\"} 1\n"
                             "dialmate_failures_total{step=\"reload\"} 1\n"
                             "dialmate_failures_total{step=\"database\"} 1\n",
                             "dialmate_last_success_timestamp_seconds{job=\"users\"} 3000\n"
                             "dialmate_last_success_timestamp_seconds{job=\"accounting\"} 2000\n"
                             "dialmate_last_success_timestamp_seconds{job=\"reload\"} 0\n"
                             "dialmate_last_success_timestamp_seconds{job=\"database\"} 2000\n"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\nin\n" << text;
  }
}

// A file that cannot be put in place leaves the one before as it was, and nothing beside it.
TEST(MetricsFileTest, AFailedWriteLeavesTheFileBeforeAndNothingElse) {
  MemoryFileSystem memory;
  FaultFileSystem files(memory);
  MetricsFile metrics(files, "/dialmate.prom", [] { return 1.0; });
  ASSERT_EQ(metrics.afterCycle(CycleReport{}, 0), 0);
  const std::string before = contents(files, "/dialmate.prom");
  files.failAlways(FaultCall::Rename, ENOSPC);
  EXPECT_EQ(metrics.afterCycle(CycleReport{}, 0), ENOSPC);
  files.clearFault();
  EXPECT_EQ(contents(files, "/dialmate.prom"), before);
  std::vector<std::string> names;
  ASSERT_EQ(files.listDirectory("/", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"dialmate.prom"});
}

}  // namespace
}  // namespace dialmate
