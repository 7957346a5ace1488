/*
 * Compares the log's wording with exact strings, so a changed comma or plural fails a case. The
 * summary cases start from one common report and alter it; the reason cases each give a whole
 * IoError, with an in-memory file system supplying the host's words. Both tests loop over a table
 * and trace the case's name, which tells the failing row.
 */
#include "control/cycle_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/memory_file_system.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;

// A cycle that wrote users with accounting off, and then the changes of each case.
struct SummaryCase {
  const char* name;
  // Applied to a report built anew for each case, so no case sees another's changes.
  std::function<void(CycleReport&)> change;
  std::string line;
};

TEST(CycleReportTest, TheSummaryLineSaysWhatTheCycleDidAndWhatFailed) {
  const std::vector<SummaryCase> cases = {
      {"users only", [](CycleReport&) {},
       "Cycle 12: 3 users written, 1 skipped, accounting off, 0.125 s"},
      {"one of each",
       [](CycleReport& r) {
         // Three counts of 1 check the singular of each noun; retransmitted and kept are not
         // named, and their clauses stay out.
         r.users.written = 1;
         r.accountingOn = true;
         r.accounting = {.written = 1, .filesTaken = 1};
       },
       "Cycle 12: 1 user written, 1 skipped, 1 billing line, 1 detail log taken, 0.125 s"},
      {"records kept aside",
       [](CycleReport& r) {
         r.accountingOn = true;
         // The line puts the kept records before the detail logs; the initializer has them the
         // other way round because designators must follow the order of declaration.
         r.accounting = {.written = 5, .filesTaken = 2, .kept = 2};
       },
       "Cycle 12: 3 users written, 1 skipped, 5 billing lines, 2 records kept aside, "
       "2 detail logs taken, 0.125 s"},
      {"a user file that kept changing, a failed reload and database",
       [](CycleReport& r) {
         // With route left at None, the users failure gets a clause of its own. The counts before
         // it are printed whatever the outcomes are.
         r.outcome(Step::Users) = StepOutcome::Failed;
         r.outcome(Step::Reload) = StepOutcome::Failed;
         r.outcome(Step::Database) = StepOutcome::Failed;
       },
       "Cycle 12: 3 users written, 1 skipped, accounting off, 0.125 s, users file left as it "
       "was, reload failed, database not changed"},
      {"a users step that its route tells of",
       [](CycleReport& r) {
         r.outcome(Step::Users) = StepOutcome::Failed;
         // This route already tells of the users failure, so "users file left as it was" must not
         // appear as well.
         r.route = Handler::Output;
       },
       "Cycle 12: 3 users written, 1 skipped, accounting off, 0.125 s, stopped by the OUTPUT "
       "error"},
      {"a quiet cycle",
       [](CycleReport& r) {
         r.accountingOn = true;
         r.route = Handler::RadiusInput;
         // Both the route and the flag are set, and the flag wins: no "stopped by" clause follows.
         r.noDetailLog = true;
       },
       "Cycle 12: 3 users written, 1 skipped, 0 billing lines, 0 detail logs taken, 0.125 s, "
       "no detail log"},
      {"a route of the accounting",
       [](CycleReport& r) {
         r.accountingOn = true;
         r.route = Handler::RadiusOutput;
         // A failed accounting step adds no words itself; the route supplies the ending.
         r.outcome(Step::Accounting) = StepOutcome::Failed;
       },
       "Cycle 12: 3 users written, 1 skipped, 0 billing lines, 0 detail logs taken, 0.125 s, "
       "stopped by the Radius OUTPUT error"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CycleReport report;
    report.number = 12;
    // The 4 records read are the 3 written and the 1 skipped; the line does not show the 4.
    report.users = {.recordsRead = 4, .written = 3, .skipped = 1};
    report.took = 125ms;
    c.change(report);
    EXPECT_EQ(summaryLine(report), c.line);
  }
}

TEST(CycleReportTest, TheReasonLineNamesTheFileAndTheHostsReason) {
  MemoryFileSystem host;
  struct Case {
    const char* name;
    // Filled in order with the route, the error number, the explanation, the host's code and the
    // host's path.
    IoError error;
    std::string line;
  };
  // Together the cases reach each return of hostReasonLine. ENOENT comes with and without a
  // wildcard in the path, as only a pattern gets the "no file in" wording.
  const std::vector<Case> cases = {
      {"the host's code", {Handler::RadiusInput, kOpenFailed, "", ENOENT, "radius/DETAIL"},
       "radius/DETAIL: No such file or directory."},
      {"no file named", {Handler::Output, kShortWrite, "", ENOSPC, ""},
       "Host: No space left on device."},
      {"no code of the host's", {Handler::RadiusOutput, kRemovalFailed, "", 0, "radius/DETAIL"},
       "radius/DETAIL: I/O error 30."},
      {"an explanation that says it all",
       {Handler::Input, kOpenFailed, "ipad/slip.usr is a directory.", 0, "ipad/slip.usr"}, ""},
      {"an empty setting", {Handler::Input, kNullName, "", 0, ""},
       "No file: its setting in DIALMATE.CFG is empty."},
      {"a pattern that matched nothing",
       {Handler::RadiusInput, kOpenFailed, "", ENOENT, "radius/*/DETAIL-*"},
       "radius/*/DETAIL-*: no file in radius matches."},
      {"a pattern in the current directory",
       {Handler::RadiusInput, kOpenFailed, "", ENOENT, "DETAIL-*"},
       "DETAIL-*: no file in the current directory matches."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostReasonLine(c.error, host), c.line);
  }
}

}  // namespace
}  // namespace dialmate
