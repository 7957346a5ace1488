#include "control/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/metrics_file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_command_runner.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/memory_accounting_database.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/memory_radius_database.h"
#include "platform/testing/memory_terminal.h"
#include "tests/support/program_texts.h"

namespace dialmate {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using testing_support::kSleeping;
constexpr std::string_view kClosing = "DIALMATE ended at the operator's request.";

// What the driver did at its end, in order: the closing of each file (by its host path), the
// keys handed back, the terminal's restoring.
using Events = std::vector<std::string>;

// The files of the site, each close noted; a test may have something happen right before a
// file is made (a break signal, say).
class NotingFileSystem : public ForwardingFileSystem {
 public:
  NotingFileSystem(FileSystem& base, Events& events)
      : ForwardingFileSystem(base), events_(events) {}

  // The action runs once, right before the first file whose path ends so is made.
  void beforeCreating(std::string pathEnd, std::function<void()> action) {
    createdPathEnd_ = std::move(pathEnd);
    action_ = std::move(action);
  }
  int createNew(const std::string& path, std::unique_ptr<File>* file) override {
    if (action_ && path.ends_with(createdPathEnd_)) std::exchange(action_, nullptr)();
    return ForwardingFileSystem::createNew(path, file);
  }

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) override {
    return std::make_unique<NotedFile>(std::move(file), path, events_);
  }

 private:
  class NotedFile : public ForwardingFile {
   public:
    NotedFile(std::unique_ptr<File> file, std::string path, Events& events)
        : ForwardingFile(std::move(file)), path_(std::move(path)), events_(events) {}
    int close() override {
      if (!closed_) events_.push_back("close " + path_);
      closed_ = true;
      return ForwardingFile::close();
    }

   private:
    std::string path_;
    Events& events_;
    bool closed_ = false;
  };

  Events& events_;
  std::string createdPathEnd_;
  std::function<void()> action_;
};

// The site's files as a host that refuses them may: every read of the file whose path ends
// so fails with readCode, and its n-th open (openAt, from 1) with openCode.
class RefusingFileSystem : public ForwardingFileSystem {
 public:
  explicit RefusingFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  std::string pathEnd = "(none)";
  int readCode = 0;
  int openAt = 0;
  int openCode = 0;

  int openExisting(const std::string& path, std::unique_ptr<File>* file) override {
    if (path.ends_with(pathEnd) && ++opens_ == openAt) return openCode;
    return ForwardingFileSystem::openExisting(path, file);
  }

 protected:
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) override {
    if (readCode == 0 || !path.ends_with(pathEnd)) return file;
    return std::make_unique<RefusedReads>(std::move(file), readCode);
  }

 private:
  class RefusedReads : public ForwardingFile {
   public:
    RefusedReads(std::unique_ptr<File> file, int code) : ForwardingFile(std::move(file)), code_(code) {}
    int readAt(std::uint64_t, char*, std::size_t, std::size_t*) override { return code_; }

   private:
    int code_;
  };

  int opens_ = 0;
};

class NotingTerminal : public MemoryTerminal {
 public:
  NotingTerminal(FakeClock& clock, Events& events) : MemoryTerminal(clock), events_(events) {}
  // The lines of the log alone (the summary, the routes' host reasons), each after its
  // priority.
  void logLine(Severity severity, std::string_view text) override {
    logged.push_back("<" + std::to_string(static_cast<int>(severity)) + ">" + std::string(text));
  }
  std::vector<std::string> logged;
  void handBack(std::string_view keys) override {
    events_.push_back("hand back [" + std::string(keys) + "]");
    MemoryTerminal::handBack(keys);
  }
  void restore() override {
    events_.push_back(cursorVisible() ? "restore, cursor shown" : "restore, cursor hidden");
    MemoryTerminal::restore();
  }

 private:
  Events& events_;
};

// The driver in this process on in-memory hosts: files at the root of a memory file system,
// which stands for the current directory, a terminal of 80 x 25 whose keys arrive at times of
// the fake clock, and a runner of the reload command that runs nothing.
struct DriverRun {
  // DIALMATE.CFG from its seven records.
  void writeConfig(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& record : records) bytes += record + "\r\n";
    host.putFile("DIALMATE.CFG", bytes);
  }
  // A site whose files all exist: two users, no detail log, accounting switched off.
  void writeSite() {
    writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N",
                 "RADIUS\\DETAIL.", "IPAD\\BILLING.TXT", "SL"});
    host.makeDirectory("ipad");
    host.makeDirectory("radius");
    host.putFile("ipad/slip.usr",
                 "jsmith secret 192.168.10.21 600 3600 PPP\r\n"
                 "mjones pa55word dynamic 900 7200 PPP\r\n");
    host.putFile("radius/users", "old\r\n");
    host.putFile("ipad/billing.txt", "");
  }
  // One accounting record of a session's start, as the server writes it.
  static std::string detailRecord() {
    return "Tue Dec  3 14:03:21 1996\n\tUser-Name = \"jsmith\"\n\tNAS-Port = 5\n"
           "\tAcct-Status-Type = Start\n\tFramed-IP-Address = 192.168.10.21\n"
           "\tAcct-Session-Id = \"00000012\"\n\n";
  }

  // The keys typed one after another, each a quarter of a second after the one before.
  void typeSlowly(const std::string& keys, Clock::TimePoint from = FakeClock::kStart) {
    for (char key : keys) {
      from += 250ms;
      terminal.typeAt(from, std::string(1, key));
    }
  }

  int run(RunOptions options = {}, RadiusDatabase* database = nullptr,
          AccountingDatabase* accounting = nullptr) {
    // The site's files were written a while before the program came to them.
    host.passTime(std::chrono::nanoseconds(10s).count());
    return runDialmate(files, terminal, clock, runner, options, &stopMessage, database,
                       accounting);
  }

  // Everything the operator could have read, from the banner on, one line after another.
  std::string screenText() const {
    std::string text;
    for (const std::string& line : terminal.transcript()) text += line + "\n";
    return text;
  }
  // The colour of the last visible row that begins with the text; Black when there is none.
  Colour colourOfLastRow(std::string_view text) const {
    for (int row = 25; row >= 1; --row) {
      if (terminal.row(row).rfind(text, 0) == 0) return terminal.cell(row, 1).attribute.foreground;
    }
    ADD_FAILURE() << text << " is not on the screen:\n" << terminal.screen();
    return Colour::Black;
  }
  int count(std::string_view text) const {
    int found = 0;
    for (const std::string& line : terminal.transcript()) {
      found += line.find(text) != std::string::npos;
    }
    return found;
  }

  Events events;
  MemoryFileSystem host;
  FaultFileSystem faults{host};
  RefusingFileSystem refusals{faults};
  NotingFileSystem files{refusals, events};
  FakeClock clock;
  NotingTerminal terminal{clock, events};
  FakeCommandRunner runner{clock};
  std::string stopMessage;
};

// Each handler's route: its message in red with the bell, the line that says why when there
// is one, then its prompt: on a line of its own and red after the user side's errors, the cyan
// sleep prompt on row 24 after the accounting side's. "*" there ends the run in order; under
// --once the closing notice comes instead of the prompt, and the status tells of the error
// (a missing detail log is none: the normal state of a quiet cycle).
TEST(DriverTest, EachRouteShowsItsMessageThenItsPrompt) {
  const std::string prompt = std::string(kSleeping) + " *";
  const std::string input =
      "INPUT file name error -- Check for actual existance of input file name.";
  const std::string radiusInput =
      "Radius INPUT file name error -- may be in use or nonexistant ...";
  struct Case {
    const char* name;
    std::vector<std::string> config;
    std::function<void(MemoryFileSystem&)> prepare;
    std::vector<std::string> lines;  // from the message to the prompt
    Colour prompt;
    int onceStatus;
  } cases[] = {
      {"INPUT: the IPAD user file is missing",
       {"IPAD\\NONE.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""}, nullptr,
       {input, "", "", prompt}, Colour::Red, 1},
      {"INPUT: a FIFO stands under the IPAD user file's name",
       {"IPAD\\FIFO.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", ""},
       [](MemoryFileSystem& host) { host.putSpecial("ipad/fifo.usr", FileType::Fifo); },
       {input, "/ipad/fifo.usr is a FIFO, not a regular file -- left alone.", "", "", prompt},
       Colour::Red, 1},
      {"OUTPUT: the users file's directory is missing",
       {"IPAD\\SLIP.USR", "NOWHERE\\USERS.", "255.255.255.0", "N", "", "", ""}, nullptr,
       {"OUTPUT file name error -- Check for actual existance of output file path.", "", "",
        prompt},
       Colour::Red, 1},
      {"Radius INPUT: no detail log",
       {"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
        "IPAD\\BILLING.TXT", "SL"},
       nullptr, {radiusInput, prompt}, Colour::Cyan, 0},
      {"Radius OUTPUT: the billing log is missing",
       {"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
        "IPAD\\NONE.TXT", "SL"},
       [](MemoryFileSystem& host) { host.putFile("radius/DETAIL", DriverRun::detailRecord()); },
       {"Radius OUTPUT file name error -- may be in use or nonexistant ...", prompt},
       Colour::Cyan, 1},
  };
  for (const Case& c : cases) {
    for (bool once : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (once ? ", --once" : ""));
      DriverRun run;
      run.writeSite();
      run.writeConfig(c.config);
      if (c.prepare) c.prepare(run.host);
      run.terminal.typeAt(FakeClock::kStart + 1ms, "*");  // due at the prompt
      RunOptions options;
      options.once = once;

      EXPECT_EQ(run.run(options), once ? c.onceStatus : 0);

      EXPECT_EQ(run.stopMessage, "");
      std::vector<std::string> lines = run.terminal.transcript();
      auto message = std::find(lines.begin(), lines.end(), c.lines.front());
      ASSERT_NE(message, lines.end()) << run.screenText();
      EXPECT_EQ(run.colourOfLastRow(c.lines.front()), Colour::Red);
      EXPECT_EQ(run.terminal.bellCount(), 1);
      if (once) {
        EXPECT_EQ(run.count(kSleeping), 0) << run.screenText();
        EXPECT_EQ(run.terminal.keysLeft(), 1u) << "no prompt took the key";
      } else {
        const std::size_t left = std::size_t(lines.end() - message);
        std::vector<std::string> shown(
            message, message + static_cast<std::ptrdiff_t>(std::min(c.lines.size(), left)));
        EXPECT_EQ(shown, c.lines) << run.screenText();
        EXPECT_EQ(run.colourOfLastRow(kSleeping), c.prompt) << run.screenText();
        EXPECT_EQ(run.terminal.keysLeft(), 0u);
      }
      EXPECT_EQ(run.count(kClosing), 1) << run.screenText();
      EXPECT_EQ(run.terminal.restoreCount(), 1);
    }
  }
}

// A DOS name stands for one file: where several differ from it in case only (the file, or a
// directory on the way), its route's message comes with a line that names them all, none of
// them is used or changed, and --once fails.
TEST(DriverTest, ANameThatSeveralFilesBearIsItsRoutesErrorNamingThemAll) {
  const std::string neither = " differ in case only -- neither is used: remove or rename one.";
  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> twin;
    std::string message;
    std::string line;
  } cases[] = {
      {"the IPAD user file", [](MemoryFileSystem& host) { host.putFile("ipad/SLIP.USR", "x\r\n"); },
       "INPUT file name error -- Check for actual existance of input file name.",
       "ipad/SLIP.USR and ipad/slip.usr" + neither},
      {"the users file", [](MemoryFileSystem& host) { host.putFile("radius/USERS", "twin\r\n"); },
       "OUTPUT file name error -- Check for actual existance of output file path.",
       "radius/USERS and radius/users" + neither},
      {"the users file's directory",
       [](MemoryFileSystem& host) { host.makeDirectory("RADIUS"); },
       "OUTPUT file name error -- Check for actual existance of output file path.",
       "RADIUS and radius" + neither},
      {"the detail log", [](MemoryFileSystem& host) { host.putFile("radius/detail", ""); },
       "Radius INPUT file name error -- may be in use or nonexistant ...",
       "radius/DETAIL and radius/detail" + neither},
      {"the billing log", [](MemoryFileSystem& host) { host.putFile("ipad/BILLING.txt", ""); },
       "Radius OUTPUT file name error -- may be in use or nonexistant ...",
       "ipad/BILLING.txt and ipad/billing.txt" + neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    run.writeSite();
    run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                     "IPAD\\BILLING.TXT", "SL"});
    run.host.putFile("radius/DETAIL", DriverRun::detailRecord());
    c.twin(run.host);
    RunOptions options;
    options.once = true;

    EXPECT_EQ(run.run(options), kFailureStatus);

    std::vector<std::string> lines = run.terminal.transcript();
    auto message = std::find(lines.begin(), lines.end(), c.message);
    ASSERT_NE(message, lines.end()) << run.screenText();
    // The line under it, broken to fit the screen.
    std::string line;
    for (auto next = message + 1; next != lines.end() && !next->empty(); ++next) {
      line += (line.empty() ? "" : " ") + *next;
    }
    EXPECT_EQ(line, c.line) << run.screenText();
    // The users file is written before the accounting's files are looked at.
    if (c.message[0] != 'R') {
      EXPECT_EQ(run.host.contents("radius/users"), "old\r\n");
    }
    EXPECT_EQ(run.host.contents("ipad/billing.txt"), "");
    EXPECT_TRUE(run.host.exists("radius/DETAIL"));
  }
}

// The case of a name as written is the case of the file that the program creates; once
// another file with that name in another case stands beside it, neither is written.
TEST(DriverTest, AFileIsCreatedInTheCaseWrittenAndATwinStopsItsUpdates) {
  DriverRun run;
  run.writeSite();
  run.writeConfig({"IPAD\\SLIP.USR", "Radius\\dialmate.", "255.255.255.0", "N", "", "", ""});
  RunOptions options;
  options.once = true;

  EXPECT_EQ(run.run(options), 0);
  EXPECT_THAT(run.host.contents("radius/dialmate"), HasSubstr("jsmith"));
  EXPECT_FALSE(run.host.exists("radius/DIALMATE"));

  run.host.putFile("radius/DIALMATE", "");
  run.host.putFile("ipad/slip.usr", "newuser secret dynamic 600 3600 PPP\r\n");
  EXPECT_EQ(run.run(options), kFailureStatus);
  EXPECT_THAT(run.screenText(),
              HasSubstr("radius/DIALMATE and radius/dialmate differ in case only"));
  EXPECT_THAT(run.host.contents("radius/dialmate"), HasSubstr("jsmith"));
  EXPECT_EQ(run.host.contents("radius/DIALMATE"), "");
}

// A step that fails is a failure everywhere: --once fails, the summary line (the service's
// status) says so, and the metrics count it by step, the step's last success left as it was.
// A read that the host refuses is the INPUT route with the file and the host's reason, never
// taken for IPAD changing its file.
TEST(DriverTest, AFailedStepFailsOnceAndShowsInTheSummaryAndTheMetrics) {
  struct Case {
    const char* name;
    std::function<void(DriverRun&, MemoryRadiusDatabase&)> prepare;
    std::vector<std::string> shown;  // lines on the screen, in order
    std::string summaryEnd;
    const char* failedStep;
    bool usersDone;
  } cases[] = {
      {"a read of the IPAD user file fails",
       [](DriverRun& run, MemoryRadiusDatabase&) {
         run.refusals.pathEnd = "/slip.usr";
         run.refusals.readCode = EIO;
       },
       {"INPUT file name error -- Check for actual existance of input file name.",
        "ipad/slip.usr cannot be read: Input/output error."},
       ", stopped by the INPUT error", "users", false},
      {"the IPAD user file's name cannot be opened again to check the reading",
       [](DriverRun& run, MemoryRadiusDatabase&) {
         run.refusals.pathEnd = "/slip.usr";
         run.refusals.openAt = 2;
         run.refusals.openCode = EMFILE;
       },
       {"INPUT file name error -- Check for actual existance of input file name.",
        "ipad/slip.usr cannot be read: Too many open files."},
       ", stopped by the INPUT error", "users", false},
      {"the reload fails",
       [](DriverRun& run, MemoryRadiusDatabase&) {
         run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                          "", "reload-the-server"});
         run.runner.script(CommandOutcome::of(CommandOutcome::Ending::Exited, 1, "refused"));
       },
       {"Radius reload error -- exit status 1: refused"}, ", reload failed", "reload", true},
      {"the database change fails",
       [](DriverRun& run, MemoryRadiusDatabase& database) {
         run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "",
                          "FREERADIUS", "", "service=radius"});
         database.failNext("begin", "could not connect");
       },
       {"Radius database error -- could not connect"}, ", database not changed", "database", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    run.writeSite();
    MemoryRadiusDatabase database;
    c.prepare(run, database);
    MetricsFile metrics(run.host, "/dialmate.prom", [] { return 1000.0; });
    RunOptions options;
    options.once = true;
    options.metrics = &metrics;

    EXPECT_EQ(run.run(options, &database), kFailureStatus);

    std::vector<std::string> lines = run.terminal.transcript();
    auto first = std::find(lines.begin(), lines.end(), c.shown.front());
    ASSERT_NE(first, lines.end()) << run.screenText();
    EXPECT_TRUE(std::equal(c.shown.begin(), c.shown.end(), first)) << run.screenText();
    EXPECT_EQ(run.count("changed while read"), 0) << run.screenText();
    EXPECT_EQ(run.host.contents("radius/users") == "old\r\n", !c.usersDone);
    const std::string summary = run.terminal.logged.back();
    EXPECT_THAT(summary, MatchesRegex("<6>Cycle 1: .*" + std::string(c.summaryEnd)));
    const std::string text = run.host.contents("dialmate.prom");
    EXPECT_THAT(text, HasSubstr("dialmate_failures_total{step=\"" + std::string(c.failedStep) +
                                "\"} 1\n"));
    EXPECT_THAT(text,
                HasSubstr(std::string("dialmate_last_success_timestamp_seconds{step=\"users\"} ") +
                          (c.usersDone ? "1000" : "0") + "\n"));
    EXPECT_THAT(text, HasSubstr("dialmate_last_success_timestamp_seconds{step=\"" +
                                std::string(c.failedStep) + "\"} 0\n"));
  }
}

// The metrics file stands from the start, every count 0, so that the first cycle's counts are
// an increase that Prometheus sees; the reload that the settings have is among its steps.
TEST(DriverTest, TheMetricsFileHoldsZerosBeforeTheFirstCycle) {
  DriverRun run;
  run.writeSite();
  run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "", "",
                   "reload-the-server"});
  MetricsFile metrics(run.host, "/dialmate.prom", [] { return 1000.0; });
  std::string atFirstPass;
  run.files.beforeCreating("/radius/users.new",
                           [&] { atFirstPass = run.host.contents("dialmate.prom"); });
  RunOptions options;
  options.once = true;
  options.metrics = &metrics;

  EXPECT_EQ(run.run(options), 0);

  for (const char* wanted :
       {"dialmate_cycles_total 0\n", "dialmate_users_written_total 0\n",
        "dialmate_failures_total{step=\"users\"} 0\n",
        "dialmate_failures_total{step=\"reload\"} 0\n",
        "dialmate_last_success_timestamp_seconds{step=\"users\"} 0\n",
        "dialmate_last_success_timestamp_seconds{step=\"reload\"} 0\n"}) {
    EXPECT_THAT(atFirstPass, HasSubstr(wanted));
  }
  EXPECT_THAT(atFirstPass, Not(HasSubstr("\"database\"")));
  EXPECT_THAT(run.host.contents("dialmate.prom"), HasSubstr("dialmate_cycles_total 1\n"));
}

// Under each route's message the log names the file and gives the host's reason: a pattern
// that matched nothing says which and where, as a missing detail log names itself.
TEST(DriverTest, UnderEachRoutesMessageTheLogNamesTheFile) {
  const std::vector<std::string> accountingOn = {
      "IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
      "IPAD\\BILLING.TXT", "SL"};
  struct Case {
    const char* name;
    std::function<void(DriverRun&)> prepare;
    std::string line;  // the log's line right after the message
  } cases[] = {
      {"no detail log", [](DriverRun&) {}, "<5>radius/DETAIL: No such file or directory."},
      {"a pattern that matches nothing",
       [](DriverRun& run) {
         run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                          "RADIUS\\*\\DETAIL-*.", "IPAD\\BILLING.TXT", "SL"});
         run.host.makeDirectory("radius/127.0.0.1");
       },
       "<5>radius/*/DETAIL-*: no file in radius matches."},
      {"the billing log is full",
       [](DriverRun& run) {
         run.host.putFile("radius/DETAIL", DriverRun::detailRecord());
         run.faults.failAlways(FaultCall::Append, ENOSPC);
       },
       "<3>ipad/billing.txt: No space left on device."},
      {"the work file cannot be read",
       [](DriverRun& run) {
         run.host.putFile("radius/DETAIL", DriverRun::detailRecord());
         run.refusals.pathEnd = "DETAIL.work";
         run.refusals.readCode = EIO;
       },
       "<3>/radius/DETAIL.work: Input/output error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    run.writeSite();
    run.writeConfig(accountingOn);
    c.prepare(run);
    RunOptions options;
    options.once = true;

    run.run(options);

    const std::vector<std::string>& logged = run.terminal.logged;
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], c.line) << ::testing::PrintToString(logged);
  }
}

// A record that gives no billing line is kept aside: counted in the summary and the metrics,
// and the message names the file; none of it fails the cycle.
TEST(DriverTest, ARecordKeptAsideIsCountedAndNamed) {
  DriverRun run;
  run.writeSite();
  run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                   "IPAD\\BILLING.TXT", "SL"});
  run.host.putFile("radius/DETAIL", DriverRun::detailRecord() +
                                        "Tue Dec  3 14:05:00 1996\n\tAcct-Status-Type = "
                                        "Accounting-On\n\n");
  MetricsFile metrics(run.host, "/dialmate.prom", [] { return 1000.0; });
  RunOptions options;
  options.once = true;
  options.metrics = &metrics;

  EXPECT_EQ(run.run(options), 0);

  EXPECT_EQ(run.count("1 accounting record not billed, kept aside in ipad/billing.txt.kept."), 1)
      << run.screenText();
  EXPECT_THAT(run.host.contents("ipad/billing.txt.kept"), HasSubstr("Accounting-On"));
  EXPECT_THAT(run.terminal.logged.back(),
              HasSubstr(": 2 users written, 0 skipped, 1 billing line, 1 record kept aside, 1 detail "
                        "log taken, "));
  EXPECT_THAT(run.host.contents("dialmate.prom"), HasSubstr("\ndialmate_records_kept_total 1\n"));
}

// A stop in the middle of a pass (a break signal while the users file is being made): every
// open file is closed in the order of the driver's files, the new users list is dropped and the
// old one stays, the console ends its run, the keys typed ahead go back to the host, and the
// terminal is put back last. An orderly stop: status 0.
TEST(DriverTest, AStopClosesTheFilesInOrderThenHandsBackTheKeysThenRestores) {
  DriverRun run;
  run.writeSite();
  run.terminal.type("ab");  // taken by the first keyboard check, into the type-ahead queue
  run.terminal.typeAt(FakeClock::kStart + 1h, "*");  // ends a run that the break missed
  run.files.beforeCreating("/radius/users.new", [&] {
    run.terminal.requestBreak();
    run.clock.advance(1s);  // so that the next keyboard check asks the host
  });

  EXPECT_EQ(run.run(), 0);

  const Events order = {
      "close /DIALMATE.CFG",  // at the load, long before
      "close /ipad/slip.usr",
      "close /radius/users.new",  // the new list, dropped
      "close /radius/users",
      "hand back [ab]",
      "restore, cursor shown",
      "close /radius/users.lock",  // the work lock, held until the driver's files end
  };
  EXPECT_EQ(run.events, order) << run.screenText();
  EXPECT_EQ(run.host.contents("radius/users"), "old\r\n");
  EXPECT_FALSE(run.host.exists("radius/users.new"));
  EXPECT_EQ(run.terminal.bellCount(), 1) << "the break is taken with the bell";
  EXPECT_EQ(run.count(kClosing), 0);
  EXPECT_EQ(run.stopMessage, "");
}

// An I/O error with no handler armed, here the first run's save on a full disk: the error
// text stands at the bottom for 4 seconds of the clock, keys typed meanwhile are handed back,
// and the run fails with the error text for standard error.
TEST(DriverTest, AnErrorWithNoHandlerShowsTheErrorLineForFourSecondsThenStops) {
  DriverRun run;
  run.faults.failAlways(FaultCall::WriteAt, ENOSPC);
  const std::string keys = "y\r\r\ryn";  // build it, three empty answers, confirmed, switch off
  const Clock::TimePoint saved = FakeClock::kStart + 250ms * int(keys.size());
  run.typeSlowly(keys);
  run.terminal.typeAt(saved + 1s, "q");  // during the pause

  EXPECT_EQ(run.run(), kFailureStatus);

  EXPECT_THAT(run.stopMessage, MatchesRegex("ERROR:I08 [0-9A-F]{8}  00028\n"));
  EXPECT_EQ(run.terminal.row(25).substr(0, 25) + "\n", run.stopMessage) << run.terminal.screen();
  EXPECT_EQ(run.clock.now(), saved + 4s) << "the pause runs on the clock, from the error on";
  EXPECT_EQ(run.terminal.handedBack(), "q");
  EXPECT_EQ(run.count("Configuration file written."), 0);
  EXPECT_EQ(run.count(kClosing), 0);
  EXPECT_FALSE(run.host.exists("DIALMATE.CFG"));
  EXPECT_EQ(run.terminal.restoreCount(), 1);
}

// No key at the prompt: its 255 seconds on the clock start the next cycle, each a whole pass.
TEST(DriverTest, ThePromptsTimeLimitStartsTheNextCycle) {
  DriverRun run;
  run.writeSite();
  run.terminal.typeAt(FakeClock::kStart + 600s, "*");  // at the third prompt

  EXPECT_EQ(run.run(), 0);

  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "close /ipad/slip.usr"), 3)
      << ::testing::PrintToString(run.events);
  EXPECT_EQ(run.clock.now(), FakeClock::kStart + 600s);
  EXPECT_EQ(run.count(kClosing), 1);
}

// Run as an account of its own that may not give the users file its owner back: the users
// file keeps its group and mode, and the log says once, naming the file, what it could not keep;
// the cycles after it say nothing more.
TEST(DriverTest, AnOwnerTheAccountMayNotGiveBackIsSaidOnceARun) {
  DriverRun run;
  run.writeSite();
  std::unique_ptr<File> users;
  ASSERT_EQ(run.host.openExisting("radius/users", &users), 0);
  ASSERT_EQ(users->setOwner(0, 112), 0);
  ASSERT_EQ(users->setMode(0640), 0);
  run.host.runAs(999, {999, 112});
  run.terminal.typeAt(FakeClock::kStart + 600s, "*");  // at the third prompt

  EXPECT_EQ(run.run(), 0);

  EXPECT_EQ(run.count("/radius/users keeps its group and mode but not its owner (user 0)"), 1)
      << run.screenText();
  FileStatus status;
  ASSERT_EQ(run.host.status("radius/users", false, &status), 0);
  EXPECT_EQ(status.owner, 999u);
  EXPECT_EQ(status.group, 112u);
  EXPECT_EQ(status.mode, 0640u);
}

// The reload that a change needs once more (the server may have dropped the first) runs when it
// falls due: in the middle of the prompt, whose wait still ends on time, or under --once before
// the end, whose wait a break signal cuts short.
TEST(DriverTest, TheReloadThatFallsDueRunsOnTimeAtThePromptOrBeforeTheEnd) {
  struct Case {
    const char* name;
    bool once;
    std::optional<Clock::Duration> breakAt;
    std::vector<Clock::Duration> runs;  // when each run began
    Clock::Duration end;
    int cycles;
  } cases[] = {
      {"at the prompt; the next cycle at its time", false, std::nullopt, {0s, 6s}, 258s, 2},
      {"under --once, before the end", true, std::nullopt, {0s, 6s}, 6s, 1},
      {"unless a break signal comes first", true, 3s, {0s}, 3s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    run.writeSite();
    run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "N", "", "", "", "",
                     "systemctl reload freeradius"});
    // At the second prompt; at the first, it would end the cycle that began 255 s after it.
    if (!c.once) run.terminal.typeAt(FakeClock::kStart + 258s, "*");
    if (c.breakAt) run.terminal.breakAt(FakeClock::kStart + *c.breakAt);

    RunOptions options;
    options.once = c.once;
    EXPECT_EQ(run.run(options), 0);

    std::vector<Clock::Duration> began;
    for (const FakeCommandRunner::Run& each : run.runner.runs()) {
      began.push_back(each.started - FakeClock::kStart);
    }
    EXPECT_EQ(began, c.runs);
    EXPECT_EQ(run.clock.now(), FakeClock::kStart + c.end);
    EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "close /ipad/slip.usr"), c.cycles);
    // Each cycle's summary, a stop in the reload's wait or not.
    EXPECT_EQ(std::count_if(run.terminal.logged.begin(), run.terminal.logged.end(),
                            [](const std::string& line) { return line.starts_with("<6>Cycle "); }),
              c.cycles);
  }
}

// The database of record 10, which notes what the billing log held when its change began.
class BillingNotingDatabase : public MemoryRadiusDatabase {
 public:
  explicit BillingNotingDatabase(MemoryFileSystem& host) : host_(host) {}
  bool begin(std::string_view connection, std::string_view site, Waiter& waiter) override {
    billedBefore.push_back(host_.contents("ipad/billing.txt"));
    return MemoryRadiusDatabase::begin(connection, site, waiter);
  }
  std::vector<std::string> billedBefore;

 private:
  MemoryFileSystem& host_;
};

// The billing never waits on the database: its change comes after the accounting pass, also when
// that pass took its route, and a server that does not answer costs the cycle only its wait.
TEST(DriverTest, TheDatabaseChangeComesAfterTheBillingWhateverItsWait) {
  for (bool detailLog : {true, false}) {
    SCOPED_TRACE(detailLog ? "a detail log" : "none");
    DriverRun run;
    run.writeSite();
    run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                     "IPAD\\BILLING.TXT", "SL", "FREERADIUS", "", "service=dialmate"});
    if (detailLog) run.host.putFile("radius/detail", DriverRun::detailRecord());
    BillingNotingDatabase database(run.host);
    database.hangNext("begin", 65s);
    RunOptions options;
    options.once = true;

    run.run(options, &database);

    const std::string billed = detailLog ? run.host.contents("ipad/billing.txt") : "";
    EXPECT_EQ(database.billedBefore, std::vector<std::string>{billed});
    EXPECT_NE(billed.empty(), detailLog);
    EXPECT_EQ(run.clock.now(), FakeClock::kStart + 65s);
    EXPECT_EQ(run.count("Radius database error -- no answer from the server"), 1);
  }
}

// Record 11 bills the accounting database's sessions beside the detail log, or alone with an
// empty record 5. A database that fails shows its reason (its password hidden), costs its own
// step and fails --once, and the detail log is billed all the same.
TEST(DriverTest, TheAccountingDatabaseIsBilledBesideTheDetailLogOrAlone) {
  const std::string detailLine =
      "[B] Dec  3 14:03:21 [SL21-ANS] [jsmith] Connected (PPP) (Assigned IP adr 192.168.10.21)\r\n";
  const std::string sessionLine =
      "[B] Dec 22 15:00:00 [SL07-ANS] [mjones] Connected (PPP) (Assigned IP adr 10.0.0.7)\r\n";
  for (bool detailLog : {true, false}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::string(detailLog ? "a detail log" : "record 5 empty") +
                   (fails ? ", the database fails" : ""));
      DriverRun run;
      run.writeSite();
      run.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y",
                       detailLog ? "RADIUS\\DETAIL." : "", "IPAD\\BILLING.TXT", "SL", "", "", "",
                       "service=accounting password=Sekr1t"});
      if (detailLog) run.host.putFile("radius/detail", DriverRun::detailRecord());
      MemoryAccountingDatabase accounting;
      accounting.radacct.push_back({1, 1797951600, std::nullopt, "mjones", "7", "10.0.0.7", "u1",
                                    "127.0.0.1"});
      if (fails) accounting.failNext("begin", "could not connect: password=Sekr1t refused");
      RunOptions options;
      options.once = true;

      EXPECT_EQ(run.run(options, nullptr, &accounting), fails ? 1 : 0);

      EXPECT_EQ(accounting.connection(), "service=accounting password=Sekr1t");
      EXPECT_EQ(run.host.contents("ipad/billing.txt"),
                (detailLog ? detailLine : "") + (fails ? "" : sessionLine));
      EXPECT_EQ(run.count("Radius accounting database error -- could not connect: password=***"),
                fails ? 1 : 0);
      EXPECT_EQ(run.count("Sekr1t"), 0);
      EXPECT_EQ(run.terminal.logged.back().ends_with(", radacct not billed"), fails)
          << run.terminal.logged.back();
      EXPECT_EQ(run.count("Radius INPUT"), 0) << "an empty record 5 names no detail log";
    }
  }
}

// A DIALMATE.CFG that the run cannot start from: its message, the status that says why, and
// no file of the site touched.
TEST(DriverTest, AConfigurationThatCannotBeUsedStopsWithItsStatus) {
  const std::string fileError =
      "DIALMATE.CFG File Error -- Delete existing DIALMATE.CFG file to repair.\n";
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string message;
  } cases[] = {
      {"ends too early", "IPAD\\SLIP.USR\r\nRADIUS\\USERS.\r\n", 1, fileError},
      {"the users file is the IPAD user file",
       "IPAD\\SLIP.USR\r\nipad\\slip.usr\r\n255.255.255.0\r\nN\r\n\r\n\r\n\r\n", 78,
       fileError + "Record 2 names the file of record 1 -- the users file would be written over "
                   "it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run;
    run.writeSite();
    run.host.putFile("DIALMATE.CFG", c.file);

    EXPECT_EQ(run.run(), c.status);

    EXPECT_EQ(run.stopMessage, c.message);
    EXPECT_EQ(run.count(kSleeping), 0);
    EXPECT_EQ(run.host.contents("radius/users"), "old\r\n");
    EXPECT_EQ(run.host.contents("ipad/slip.usr").substr(0, 6), "jsmith");
    EXPECT_EQ(run.terminal.restoreCount(), 1);
  }
}

}  // namespace
}  // namespace dialmate
