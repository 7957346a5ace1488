// The metrics file as monitoring reads it: Debian's node_exporter with its textfile collector
// pointed at the file's directory, scraped over loopback as Prometheus scrapes it. The
// collector refuses a file that is not in the text format (node_textfile_scrape_error 1) and
// passes each sample of a good one on with its labels and value.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace dialmate::e2e {
namespace {

namespace fs = std::filesystem;
constexpr const char* kExporter = "/usr/bin/prometheus-node-exporter";

// A loopback port that nothing listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so bind lets the kernel choose a free one and getsockname writes the
  // choice back into address.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw HarnessError("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The body of GET /metrics, or empty while nothing answers.
std::string scrape(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  // A refused connection is no error here: the response stays empty, which tells the caller to try
  // again while the exporter is still starting.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after the body, and that
    // close is what ends the read loop below.
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (fd >= 0) ::close(fd);
  // The first empty line ends the headers; the 4 skips its two CR LF pairs. A response without one
  // counts as no answer.
  std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// node_exporter with only its textfile collector, on a loopback port of its own.
class Exporter {
 public:
  Exporter(const fs::path& directory, const fs::path& log) : port_(freePort()) {
    // Checked before the fork, so that a missing exporter is reported as a harness fault at once
    // and not as a child that never answers.
    if (!fs::exists(kExporter)) throw HarnessError("prometheus-node-exporter is not installed");
    const std::string textfiles = "--collector.textfile.directory=" + directory.string();
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The exporter's standard error goes to the log file, which the test prints when the
      // collector reports a scrape error.
      FILE* out = std::freopen(log.c_str(), "w", stderr);
      (void)out;
      ::execl(kExporter, kExporter, "--collector.disable-defaults", "--collector.textfile",
              textfiles.c_str(), listen.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Waiting after the signal reaps the child, so the exporter has ended before the test goes on to
  // remove the directory it reads.
  ~Exporter() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The samples of one scrape, by name with labels as the exporter writes them.
  std::map<std::string, double> samples() {
    std::string body;
    // Up to 200 tries with 50 ms between them give the exporter about 10 seconds to start
    // listening; the first body that is not empty ends the loop.
    for (int attempt = 0; attempt < 200 && body.empty(); ++attempt) {
      body = scrape(port_);
      if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (body.empty()) throw HarnessError("node_exporter never answered");
    std::map<std::string, double> samples;
    for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = body.substr(start, end - start);
      if (line.empty() || line[0] == '#') continue;
      // The value follows the last blank, as a label's value may hold blanks itself:
      // dialmate_cycles_total 1 is stored as 1 under dialmate_cycles_total.
      std::size_t blank = line.rfind(' ');
      samples[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
    }
    return samples;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The program runs to its end before the exporter starts, so the file no longer changes while it
// is scraped and the counts can be compared exactly.
TEST(MetricsTest, NodeExporterReadsTheFileAndPassesEveryCountOn) {
  SiteDir site;
  // The records name the files in upper case with backslashes, while the test creates them in
  // lower case with slashes; the counts below depend on the program matching the two.
  site.writeConfig({"IPAD\\SLIP.USR", "RADIUS\\USERS.", "255.255.255.0", "Y", "RADIUS\\DETAIL.",
                    "IPAD\\BILLING.TXT", "SL"});
  // Three records, of which two are to be written and one skipped; the expected user counts below
  // follow from these lines and change with them.
  site.write("ipad/slip.usr",
             "jsmith secret 192.168.10.21 600 3600 PPP\r\n"
             "mjones pa55word dynamic 900 7200 PPP\r\n"
             "DEFAULT secret dynamic 600 3600 PPP\r\n");
  site.write("ipad/billing.txt", "");
  site.write("radius/users", "");
  // One detail log with a Start and a Stop: two accounting records read, two billing lines and one
  // log taken.
  site.write("radius/detail",
             "Tue Dec 22 10:00:00 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Start\n\n"
             "Tue Dec 22 10:20:00 2026\n\tUser-Name = \"jsmith\"\n\tAcct-Status-Type = Stop\n\n");
  fs::create_directory(site / "textfile");
  // Taken before the run, as the lower bound for the success timestamps checked at the end.
  const double before = static_cast<double>(std::time(nullptr));
  RunResult run = runProgram(site.path(), "", 20s,
                             Launch{{"--once", "--metrics", "textfile/dialmate.prom"}, {}, false});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  // Only the file itself stands there: the temporary one was renamed into its place.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(site / "textfile")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"dialmate.prom"});
  EXPECT_EQ(fs::status(site / "textfile/dialmate.prom").permissions() & fs::perms::others_read,
            fs::perms::others_read)
      << "the collector runs as a user of its own";

  // Declared after site and so destroyed before it: the exporter is stopped while its directory
  // and log still exist.
  Exporter exporter(site / "textfile", site / "exporter.log");
  std::map<std::string, double> samples = exporter.samples();
  EXPECT_EQ(samples["node_textfile_scrape_error"], 0) << readFile(site / "exporter.log");
  const std::map<std::string, double> expected = {
      {"dialmate_cycles_total", 1},
      {"dialmate_records_read_total{pass=\"users\"}", 3},
      {"dialmate_records_read_total{pass=\"accounting\"}", 2},
      {"dialmate_users_written_total", 2},
      {"dialmate_records_skipped_total", 1},
      {"dialmate_billing_lines_written_total", 2},
      {"dialmate_detail_logs_taken_total", 1},
      {"dialmate_work_file_backlog_bytes", 0},
      {"dialmate_route_errors_total{route=\"input\"}", 0},
      {"dialmate_route_errors_total{route=\"output\"}", 0},
      {"dialmate_route_errors_total{route=\"radius_input\"}", 0},
      {"dialmate_route_errors_total{route=\"radius_output\"}", 0},
  };
  for (const auto& [name, value] : expected) {
    // Looking up a missing name with [] would insert it as 0 and so satisfy the samples expected
    // to be 0; presence is therefore checked first.
    ASSERT_TRUE(samples.contains(name)) << name;
    EXPECT_EQ(samples[name], value) << name;
  }
  for (const char* job : {"users", "accounting"}) {
    const double when =
        samples["dialmate_last_success_timestamp_seconds{step=\"" + std::string(job) + "\"}"];
    // One second of slack on either side allows for clock readings cut to whole seconds. A missing
    // timestamp reads as 0 and fails this lower bound.
    EXPECT_GE(when, before - 1) << job;
    EXPECT_LE(when, static_cast<double>(std::time(nullptr)) + 1) << job;
  }
  // The duration differs from run to run, so only its presence is checked.
  EXPECT_TRUE(samples.contains("dialmate_last_cycle_duration_seconds"));
}

}  // namespace
}  // namespace dialmate::e2e
