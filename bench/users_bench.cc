// The user list conversion's cost: records per second of the users pass over generated IPAD
// user files of 10,000, 100,000 and 1,000,000 records; the time of one whole cycle of the built
// program and its peak memory; and beside them the time cat needs to copy the same input and
// output bytes.
//
//   users_bench [SEED]   the program is ../dialmate beside bench/; the input comes from the
//                        repository's generator (tests/data/)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "platform/file_system.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/user_list.h"

using namespace dialmate::bench;

namespace {

// The users pass in this process, between OPEN/PREP and WEOF/CLOSE as the driver runs it.
double convertInProcess(const fs::path& input, const fs::path& output) {
  using namespace dialmate;
  InProcess program;
  IoTrap& trap = program.trap;
  RecordFile ipad(program.host, trap);
  RecordFile users(program.host, trap);
  TextField inputName = TextField::constant(dosNameFor(input));
  TextField outputName = TextField::constant(dosNameFor(output));
  TextField netmask = TextField::constant("255.255.255.0");
  double start = now();
  trap.TRAP(Handler::Output, program.info);
  ipad.OPEN(inputName);
  users.PREP(outputName);
  showSkippedRecords(program.console, writeUserList(ipad, users, netmask, program.console));
  users.WEOF(Sequential);
  users.CLOSE();
  ipad.CLOSE();
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  fs::path program = programBesideBench();
  fs::path root = makeScratchRoot("users");
  if (program.empty() || root.empty()) return 1;

  std::printf("%10s %10s %12s %12s %10s %10s %10s %10s %10s\n", "records", "in MiB", "convert s",
              "records/s", "cycle s", "cat s", "cycle/cat", "out MiB", "maxrss KiB");
  for (long records : {10'000L, 100'000L, 1'000'000L}) {
    fs::path site = root / ("site" + std::to_string(records));
    fs::create_directories(site / "ipad");
    fs::create_directories(site / "radius");
    fs::path input = site / "ipad/slip.usr";
    if (!generate("users", records, seed, input)) return 1;
    std::ofstream(site / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nN\r\n\r\n\r\n\r\n";

    double convertSeconds = convertInProcess(input, site / "radius/inproc");

    fs::path star = site / "star";
    std::ofstream(star, std::ios::binary) << "*";
    const char* const cycle[] = {program.c_str(), nullptr};
    ChildRun whole = runChild(site, cycle, star.c_str(), (site / "screen").c_str());
    fs::path output = site / "radius/users";

    // cat copying the same bytes: the input, and the output the cycle wrote.
    const char* const catInput[] = {"/bin/cat", input.c_str(), nullptr};
    const char* const catOutput[] = {"/bin/cat", output.c_str(), nullptr};
    ChildRun catIn = runChild(site, catInput, "/dev/null", (site / "copy-in").c_str());
    ChildRun catOut = runChild(site, catOutput, "/dev/null", (site / "copy-out").c_str());
    double catSeconds = catIn.seconds + catOut.seconds;

    std::printf("%10ld %10.1f %12.3f %12.0f %10.3f %10.3f %10.1f %10.1f %10ld%s\n", records,
                double(sizeOf(input)) / (1 << 20), convertSeconds, double(records) / convertSeconds,
                whole.seconds, catSeconds, whole.seconds / catSeconds,
                double(sizeOf(output)) / (1 << 20), whole.maxRssKiB,
                whole.status == 0 ? "" : "  (the cycle did not end with status 0)");
    std::fflush(stdout);
    fs::remove_all(site);
  }
  fs::remove_all(root);
  return 0;
}
