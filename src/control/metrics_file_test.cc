#include "control/metrics_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "tests/support/temporary_site.h"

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
  whole.users = {.recordsRead = 3, .written = 2, .skipped = 1};
  whole.accounting = {.recordsRead = 5, .written = 5, .filesTaken = 1};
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
                             "dialmate_last_success_timestamp_seconds{step=\"users\"} 3000\n"
                             "dialmate_last_success_timestamp_seconds{step=\"accounting\"} 2000\n"
                             "dialmate_last_success_timestamp_seconds{step=\"reload\"} 0\n"
                             "dialmate_last_success_timestamp_seconds{step=\"database\"} 2000\n"}) {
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

// Where another account could put its own link in the file's place for the collector to
// publish what it leads to, nothing is written, and the log is told why: a directory that
// others may write in, one reached through another user's link. A link at the file's own name
// is replaced, never followed.
TEST(MetricsFileTest, NoDirectoryAnotherAccountMayBendIsWrittenIn) {
  constexpr std::uint32_t kOther = 65534;
  MemoryFileSystem files;
  files.makeDirectory("/shared", 01777);
  files.makeDirectory("/private", 0700);
  files.putFile("/private/decoy", "d", 0600);
  files.putLink("/theirs", "/private", kOther);
  files.makeDirectory("/textfile", 0755, kOther);
  files.putLink("/textfile/dialmate.prom", "/private/decoy", kOther);
  struct Case {
    const char* path;
    int code;
    const char* refusal;
  } cases[] = {
      {"/shared/dialmate.prom", EACCES, "/shared may be written by other users"},
      {"/theirs/dialmate.prom", EACCES,
       "/theirs is a link owned by neither root nor this program's user"},
      {"/textfile/dialmate.prom", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MetricsFile metrics(files, c.path, [] { return 1.0; });
    EXPECT_EQ(metrics.afterCycle(CycleReport{}, 0), c.code);
    EXPECT_EQ(metrics.refusal(), c.refusal);
  }
  std::vector<std::string> names;
  ASSERT_EQ(files.listDirectory("/shared", &names), 0);
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(files.listDirectory("/private", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"decoy"});
  EXPECT_EQ(files.contents("/private/decoy"), "d");
  FileStatus placed;
  ASSERT_EQ(files.status("/textfile/dialmate.prom", false, &placed), 0);
  EXPECT_EQ(placed.type, FileType::Regular);
  EXPECT_EQ(placed.mode, 0644u);
}

// The owner of the file's directory swaps the temporary file for its link to a root-only file
// while it is written: the mode goes to the descriptor, never through the link, and the link is
// not put in the file's place.
TEST(MetricsFileTest, ATemporaryFileSwappedForALinkGivesNoFileItsModeAndIsNotPutInPlace) {
  constexpr uid_t kOwner = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the directory and the link owners";
  namespace fs = std::filesystem;
  testing_support::TemporarySite site;
  site.write("private/shadow", "root:secret\n");
  fs::create_directory(site / "textfile");
  const fs::path shadow = site / "private/shadow";
  ASSERT_EQ(::chmod(shadow.c_str(), 0600), 0);
  ASSERT_EQ(::chown((site / "textfile").c_str(), kOwner, kOwner), 0);
  PosixFileSystem host;
  FaultFileSystem faults(host);
  MetricsFile metrics(faults, (site / "textfile/dialmate.prom").string(), [] { return 1.0; });
  bool swapped = false;
  faults.actAfter(FaultCall::WriteAt, 1, [&] {
    for (const auto& entry : fs::directory_iterator(site / "textfile")) {
      const fs::path made = entry.path();
      swapped = ::unlink(made.c_str()) == 0 && ::symlink(shadow.c_str(), made.c_str()) == 0 &&
                ::lchown(made.c_str(), kOwner, kOwner) == 0;
    }
  });
  EXPECT_EQ(metrics.afterCycle(CycleReport{}, 0), ESTALE);
  ASSERT_TRUE(swapped);
  EXPECT_NE(metrics.refusal().find("is no longer the file written"), std::string::npos)
      << metrics.refusal();
  struct stat status {};
  ASSERT_EQ(::stat(shadow.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(site / "textfile/dialmate.prom")));
}

}  // namespace
}  // namespace dialmate
