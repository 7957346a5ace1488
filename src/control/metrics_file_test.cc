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

// Routes count where they fired; a cycle with no detail log is no error. Each job's last
// success is the time of the last cycle whose pass of it went through.
TEST(MetricsFileTest, CyclesAddUpAndRoutesCountWhereTheyFired) {
  MemoryFileSystem files;
  double now = 1000;
  MetricsFile metrics(files, "/dialmate.prom", [&now] { return now; });
  CycleReport whole;
  whole.users = {3, 2, 1, 0, 0};
  whole.accounting = {5, 5, 0, 1, 0};
  EXPECT_EQ(metrics.afterCycle(whole, true, true, 0), 0);
  now = 2000;
  CycleReport quiet = whole;
  quiet.accounting = {};
  quiet.route = Handler::RadiusInput;
  quiet.noDetailLog = true;
  EXPECT_EQ(metrics.afterCycle(quiet, true, true, 0), 0);
  now = 3000;
  CycleReport stopped = quiet;
  stopped.route = Handler::RadiusOutput;
  stopped.noDetailLog = false;
  EXPECT_EQ(metrics.afterCycle(stopped, true, false, 120), 0);
  const MetricsTotals& t = metrics.totals();
  EXPECT_EQ(t.cycles, 3u);
  EXPECT_EQ(t.usersWritten, 6u);
  EXPECT_EQ(t.billingLinesWritten, 5u);
  EXPECT_EQ(t.routeErrors, (std::array<std::uint64_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(t.lastUsersSuccess, 3000);
  EXPECT_EQ(t.lastAccountingSuccess, 2000);
  const std::string text = contents(files, "/dialmate.prom");
  EXPECT_EQ(text, metricsText(t));
  EXPECT_NE(text.find("# TYPE dialmate_work_file_backlog_bytes gauge\n"
                      "dialmate_work_file_backlog_bytes 120\n"),
            std::string::npos)
      << text;
}

// A file that cannot be put in place leaves the one before as it was, and nothing beside it.
TEST(MetricsFileTest, AFailedWriteLeavesTheFileBeforeAndNothingElse) {
  MemoryFileSystem memory;
  FaultFileSystem files(memory);
  MetricsFile metrics(files, "/dialmate.prom", [] { return 1.0; });
  ASSERT_EQ(metrics.afterCycle(CycleReport{}, true, true, 0), 0);
  const std::string before = contents(files, "/dialmate.prom");
  files.failAlways(FaultCall::Rename, ENOSPC);
  EXPECT_EQ(metrics.afterCycle(CycleReport{}, true, true, 0), ENOSPC);
  files.clearFault();
  EXPECT_EQ(contents(files, "/dialmate.prom"), before);
  std::vector<std::string> names;
  ASSERT_EQ(files.listDirectory("/", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"dialmate.prom"});
}

}  // namespace
}  // namespace dialmate
