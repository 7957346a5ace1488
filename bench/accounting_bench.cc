// The accounting pass's cost: records per second of runAccountingPass over generated detail
// logs of 10,000, 100,000 and 1,000,000 records; the time of one whole cycle of the built
// program and its peak memory; and beside them the time cat needs to copy the same detail log
// and billing lines. With a share of irregular records some are kept aside (about one in six
// irregular records: one in ten records at 0.6); the kept column counts them.
//
//   accounting_bench [SEED [IRREGULAR]]   the program is ../dialmate beside bench/; the input
//                                         comes from the repository's generator (tests/data/),
//                                         regular records only unless IRREGULAR, a share, is
//                                         given
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounting/accounting_pass.h"
#include "bench_support.h"
#include "tests/support/accounting_cycle.h"
#include "platform/file_system.h"
#include "text/append_log.h"
#include "text/io_trap.h"

using namespace dialmate::bench;

namespace {

// One accounting pass in this process, as the driver runs it.
double passInProcess(const fs::path& detail, const fs::path& billing) {
  using namespace dialmate;
  InProcess program;
  IoTrap& trap = program.trap;
  AppendLog billingLog(program.host, trap);
  TextField detailName = TextField::constant(dosNameFor(detail) + ".");
  TextField billingName = TextField::constant(dosNameFor(billing));
  TextField designation = TextField::constant("SL");
  AccountingPass accounting(program.host, trap, program.console, designation);
  dialmate::testing_support::AccountingCycle cycle{accounting,  trap,       program.info,
                                                   billingLog,  detailName, billingName,
                                                   program.console};
  double start = now();
  int number = 0;
  if (cycle.run(&number) != Handler::None) {
    std::fprintf(stderr, "the pass failed: I/O error %02X\n", number);
  }
  return now() - start;
}

// The records in a file of records kept aside: its headings.
long keptIn(const fs::path& kept) {
  std::ifstream in(kept, std::ios::binary);
  long count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with("== ");
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  double irregular = argc > 2 ? std::atof(argv[2]) : -1;
  fs::path program = programBesideBench();
  fs::path root = makeScratchRoot("accounting");
  if (program.empty() || root.empty()) return 1;

  std::printf("%10s %10s %10s %12s %10s %10s %10s %10s %10s %10s\n", "records", "in MiB",
              "pass s", "records/s", "cycle s", "cat s", "cycle/cat", "out MiB", "maxrss KiB",
              "kept");
  for (long records : {10'000L, 100'000L, 1'000'000L}) {
    fs::path site = root / ("site" + std::to_string(records));
    fs::create_directories(site / "ipad");
    fs::create_directories(site / "radius");
    fs::path source = site / "detail.source";
    if (!generate("detail", records, seed, source, irregular)) return 1;
    // The pass takes the detail log away by renaming it; a second name keeps the bytes.
    fs::path detail = site / "radius/detail";
    fs::path billing = site / "ipad/billing.txt";
    fs::create_hard_link(source, detail);
    std::ofstream(billing, std::ios::binary).flush();
    double passSeconds = passInProcess(detail, billing);
    fs::path output = site / "billing.inproc";
    fs::rename(billing, output);
    fs::remove(site / "ipad/billing.txt.kept");
    fs::remove(site / "radius/detail.work");
    fs::remove(site / "radius/detail.progress");

    // One whole cycle of the program: users file, then the accounting pass, then "*".
    fs::create_hard_link(source, detail);
    std::ofstream(billing, std::ios::binary).flush();
    std::ofstream(site / "ipad/slip.usr", std::ios::binary)
        << "jsmith secret 192.168.10.21 600 3600 PPP\r\n";
    std::ofstream(site / "DIALMATE.CFG", std::ios::binary)
        << "ipad\\slip.usr\r\nradius\\users.\r\n255.255.255.0\r\nY\r\nradius\\detail.\r\n"
           "ipad\\billing.txt\r\nSL\r\n";
    fs::path star = site / "star";
    std::ofstream(star, std::ios::binary) << "*";
    const char* const cycle[] = {program.c_str(), nullptr};
    ChildRun whole = runChild(site, cycle, star.c_str(), (site / "screen").c_str());

    // cat copying the same bytes: the detail log in, the billing lines out.
    const char* const catInput[] = {"/bin/cat", source.c_str(), nullptr};
    const char* const catOutput[] = {"/bin/cat", billing.c_str(), nullptr};
    ChildRun catIn = runChild(site, catInput, "/dev/null", (site / "copy-in").c_str());
    ChildRun catOut = runChild(site, catOutput, "/dev/null", (site / "copy-out").c_str());
    double catSeconds = catIn.seconds + catOut.seconds;

    bool same = sizeOf(output) == sizeOf(billing) && sizeOf(billing) > 0;
    std::printf("%10ld %10.1f %10.3f %12.0f %10.3f %10.3f %10.1f %10.1f %10ld %10ld%s%s\n",
                records, double(sizeOf(source)) / (1 << 20), passSeconds,
                double(records) / passSeconds, whole.seconds, catSeconds,
                whole.seconds / catSeconds, double(sizeOf(billing)) / (1 << 20), whole.maxRssKiB,
                keptIn(site / "ipad/billing.txt.kept"),
                whole.status == 0 ? "" : "  (the cycle did not end with status 0)",
                same ? "" : "  (the program's billing log differs from the pass's)");
    std::fflush(stdout);
    fs::remove_all(site);
  }
  fs::remove_all(root);
  return 0;
}
