// Record file throughput: reading a large record file, and writing a prepared one two ways
// (a WRITE list per record, and records already made handed over whole, as the users file's
// entries are). Prints records per second; nothing is checked.
//
//   record_file_bench [records] [file to read]
//
// Without a file to read, the records are made here: IPAD-like user lines of about 60 bytes,
// once with CR LF and once with LF alone. A file given (for example the output of
// `site_data users 1000000 1`, tests/data/) is read as it is.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix_file_system.h"
#include "tests/support/dos_name_for.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/text_field.h"

namespace {

using namespace dialmate;
namespace fs = std::filesystem;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, long records, double seconds, std::uint64_t bytes) {
  std::printf("%-34s %9ld records %8.3f s %12.0f records/s %8.1f MB/s\n", what, records, seconds,
              double(records) / seconds, double(bytes) / seconds / 1e6);
}

// No extension dot in the temp names: a last '.' keeps ".TXT" from being added.
std::string dosNameOf(const std::string& hostPath) {
  std::string name = testing_support::dosNameFor(hostPath);
  return name.find('.') == std::string::npos ? name + "." : name;
}

void makeFile(const std::string& path, long records, const char* end) {
  std::ofstream out(path, std::ios::binary);
  char line[128];
  for (long i = 0; i < records; ++i) {
    int n = std::snprintf(line, sizeof line, "user%07ld  pw%05ld  10.%ld.%ld.%ld  255.255.255.0  S%s",
                          i, i % 99991, (i >> 16) & 255, (i >> 8) & 255, i & 255, end);
    out.write(line, n);
  }
}

void benchRead(const char* what, const std::string& path) {
  PosixFileSystem host;
  IoTrap trap;
  RecordFile file(host, trap);
  TextField name = TextField::constant(dosNameOf(path));
  TextField record(120);
  auto start = std::chrono::steady_clock::now();
  file.OPEN(name);
  long records = 0;
  while (true) {
    file.READ(Sequential, record);
    if (flags.over) {
      if (!record.isNull()) ++records;
      break;
    }
    ++records;
  }
  file.CLOSE();
  report(what, records, secondsSince(start), fs::file_size(path));
}

void benchWrite(const char* what, const std::string& path, long records, bool made) {
  PosixFileSystem host;
  IoTrap trap;
  RecordFile file(host, trap);
  TextField name = TextField::constant(dosNameOf(path));
  TextField user(10), password(8), address(15);
  std::memcpy(user.buffer(), "user000000", 10);
  user.setPointers(1, 10);
  std::memcpy(password.buffer(), "secret", 6);
  password.setPointers(1, 6);
  std::memcpy(address.buffer(), "10.1.2.3", 8);
  address.setPointers(1, 8);
  std::string record = "user000000 Password = \"secret\"\t10.1.2.3       \r\n";
  auto start = std::chrono::steady_clock::now();
  file.PREP(name);
  for (long i = 0; i < records; ++i) {
    if (made) {
      record[9] = char('0' + i % 10);
      file.writeRecords(record);
    } else {
      user.buffer()[9] = char('0' + i % 10);
      file.WRITE(Sequential, {user, " Password = \"", LogicalOnly, password, "\"\t", address});
    }
  }
  file.WEOF(Sequential);
  file.CLOSE();
  report(what, records, secondsSince(start), fs::file_size(path));
}

}  // namespace

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string pattern = (fs::temp_directory_path() / "dialmatebenchXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string directory = pattern;
  try {
    if (argc > 2) {
      benchRead("read given file", fs::absolute(argv[2]).string());
    } else {
      makeFile(directory + "/crlf", records, "\r\n");
      benchRead("read CR LF records", directory + "/crlf");
      makeFile(directory + "/lf", records, "\n");
      benchRead("read LF records", directory + "/lf");
    }
    benchWrite("write prepared file, WRITE lists", directory + "/users", records, false);
    benchWrite("write prepared file, records made", directory + "/made", records, true);
  } catch (...) {
    std::fprintf(stderr, "an I/O error stopped the bench\n");
    fs::remove_all(directory);
    return 1;
  }
  fs::remove_all(directory);
  return 0;
}
