/*
 * Makes the traffic of the long runs and checks what came of it. A thread owned by Writers appends
 * numbered detail records and, now and then, an IPAD line, while the test drives the program
 * through PromptedProgram. Both the records and the billing lines expected of them are computed
 * from the id alone, so countBilling can rebuild each expected line and compare it whole. The
 * counts are to be read after stop() has joined the thread, since most of them are plain fields
 * that it writes.
 */
#include "tests/neighbours.h"

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>

namespace dialmate::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Id 65 gives 00:01:05, session 00000041, a Stop (odd id) and address 10.0.0.165. Addresses
// repeat, as ids 0 and 100 both get 10.0.0.100.
std::string detailRecord(std::uint64_t id) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Tue Dec 22 %02u:%02u:%02u 2026\n\tAcct-Session-Id = \"%08X\"\n"
                "\tUser-Name = \"s%07llu\"\n\tNAS-IP-Address = 127.0.0.1\n"
                "\tAcct-Status-Type = %s\n\tFramed-Address = 10.%u.%u.%u\n"
                "\tTimestamp = 1797953444\n\n",
                unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60),
                unsigned(id), static_cast<unsigned long long>(id), id % 2 == 0 ? "Start" : "Stop",
                unsigned(id / 65536 % 256), unsigned(id / 256 % 256), unsigned(100 + id % 100));
  return text;
}

// The time, user and address arithmetic must stay the same as in detailRecord, because
// countBilling accepts a line only when it equals this text byte for byte. Id 3725 gives 01:02:05,
// SL25 and, being odd, the Disconnected form without an address.
std::string billingLine(std::uint64_t id) {
  char text[256];
  unsigned port = unsigned(id % 100);
  if (id % 2 == 0) {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 %02u:%02u:%02u [SL%02u-ANS] [s%07llu] Connected (PPP) "
                  "(Assigned IP adr 10.%u.%u.%u)\r\n",
                  unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60), port,
                  static_cast<unsigned long long>(id), unsigned(id / 65536 % 256),
                  unsigned(id / 256 % 256), unsigned(100 + id % 100));
  } else {
    std::snprintf(text, sizeof text,
                  "[B] Dec 22 %02u:%02u:%02u [SL%02u-ANS] [s%07llu] Disconnected (hangup)\r\n",
                  unsigned(id / 3600 % 24), unsigned(id / 60 % 60), unsigned(id % 60), port,
                  static_cast<unsigned long long>(id));
  }
  return text;
}

std::string ipadLine(std::uint64_t id) {
  return "[B] Dec 22 23:59:59 [SL99-ANS] [ipad" + std::to_string(id) + "] Disconnected (hangup)\r\n";
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too, so the loop cannot spin; part of the bytes may
    // already be in the file.
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool appendRecord(const fs::path& path, const std::string& record, bool locking, bool split) {
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (locking) {
      // The zeroed start and length, taken from SEEK_SET, cover the file to its end however far it
      // grows.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      int locked;
      do {
        locked = ::fcntl(fd, F_SETLKW, &lock);
      } while (locked != 0 && errno == EINTR);
      struct stat opened {};
      struct stat named {};
      // The lock belongs to the inode, not to the name. If the file was renamed or removed during
      // the wait, the two stats differ or the second fails, and the next pass opens, or creates,
      // the file now at that name.
      if (locked != 0 || ::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
          opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        ::close(fd);
        continue;
      }
    }
    bool written;
    if (split) {
      // A slow server: the record arrives in two writes.
      std::size_t half = record.size() / 2;
      written = writeAll(fd, std::string_view(record).substr(0, half));
      std::this_thread::sleep_for(200us);
      written = written && writeAll(fd, std::string_view(record).substr(half));
    } else {
      written = writeAll(fd, record);
    }
    ::close(fd);
    return written;
  }
}

void writeFile(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw HarnessError("cannot write " + path.string());
  bool written = writeAll(fd, bytes);
  // Dated a while back once whole, as a file that its writer saved some time before the
  // program reads it: the program reads a file changed a moment before again after a pause
  // (its writer may be between two writes), which would only slow the long runs down.
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec -= 10;
  // Must follow the last write, which would set the modification time to now again.
  if (written) ::futimens(fd, times);
  ::close(fd);
  if (!written) throw HarnessError("cannot write " + path.string());
}

Writers::Writers(fs::path detail, fs::path billing, unsigned seed)
    : detail_(std::move(detail)), billing_(std::move(billing)), random_(seed) {
  // Started in the body, once every member is initialised: thread_ is declared before stopping_,
  // the mutex and the counters that run() uses.
  thread_ = std::thread([this] { run(); });
}

void Writers::stop() {
  stopping_ = true;
  // The join is what makes the plain counters and ipadLines_ readable by the caller. A second
  // call, as from the destructor, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void Writers::run() {
  std::uint64_t ipadTried = 0;
  while (!stopping_) {
    bool locking = random_() % 3 == 0;
    // Only locked records are split, about one record in twelve; the lock covers the pause between
    // the halves.
    bool split = locking && random_() % 4 == 0;
    bool written;
    if (locking) {
      written = appendRecord(detail_, detailRecord(records_), true, split);
    } else {
      std::lock_guard<std::mutex> underWay(unlockedWrite_);
      written = appendRecord(detail_, detailRecord(records_), false, false);
    }
    if (written) {
      // Advances on success only, so a failed id is tried again and the ids written stay 0 to
      // records_-1 without gaps, as countBilling expects.
      records_ = records_ + 1;
      if (locking) ++locked_;
    } else {
      ++failures_;
    }
    if (random_() % 40 == 0) {
      // IPAD appends to a billing log that exists; on a full disk its line is not written.
      std::uint64_t id = ipadTried++;
      int fd = ::open(billing_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) {
        if (writeAll(fd, ipadLine(id))) ipadLines_.push_back(id);
        ::close(fd);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % 2000));
  }
}

BillingCount countBilling(std::string_view billing, std::size_t from, std::uint64_t records,
                          const std::vector<std::uint64_t>& ipadLines) {
  BillingCount count;
  std::vector<int> billed(records, 0);
  std::map<std::uint64_t, int> ipadKept;
  std::size_t lineStart = 0;
  for (std::size_t at = from; at < billing.size(); at = lineStart) {
    // A last line without CRLF is taken to the end of the text; it then matches no rebuilt line
    // and counts as foreign.
    std::size_t end = billing.find("\r\n", at);
    lineStart = end == std::string_view::npos ? billing.size() : end + 2;
    std::string line(billing.substr(at, lineStart - at));
    unsigned long long id = 0;
    std::size_t user = line.find("-ANS] [");
    // The scan only proposes an id; the comparison with the rebuilt line decides. An id not below
    // records is foreign, and the bound also protects the index into billed.
    if (user != std::string::npos && std::sscanf(line.c_str() + user + 7, "s%7llu]", &id) == 1 &&
        id < billed.size() && line == billingLine(id)) {
      ++billed[id];
    } else if (user != std::string::npos &&
               std::sscanf(line.c_str() + user + 7, "ipad%llu]", &id) == 1 && line == ipadLine(id)) {
      ++ipadKept[id];
    } else {
      if (count.foreign++ == 0) count.firstForeign = line;
    }
  }
  for (std::size_t id = 0; id < billed.size(); ++id) {
    if (billed[id] == 1) continue;
    (billed[id] == 0 ? count.lost : count.twice) += 1;
    if (count.examples.size() < 200) {
      count.examples += " s" + std::to_string(id) + "x" + std::to_string(billed[id]);
    }
  }
  for (std::uint64_t id : ipadLines) {
    // An id never seen is created here with count 0, so a lost line is counted like a repeated
    // one.
    if (ipadKept[id] != 1) ++count.ipadWrong;
  }
  return count;
}

std::string ipadUserFile(std::mt19937& random, int generation) {
  std::string text = "; users, generation " + std::to_string(generation) + "\r\n";
  // From 20 to 199 users, all drawn from the caller's generator, so the same seed and generation
  // give the same text.
  int count = 20 + int(random() % 180);
  for (int i = 0; i < count; ++i) {
    std::string name = "g" + std::to_string(generation) + "u" + std::to_string(i);
    switch (random() % 20) {
      case 0:
        name = "Ann " + name;  // written in quotes
        break;
      case 1:
        name = "DEFAULT";  // no entry
        break;
      default:
        break;
    }
    std::string password = "pw" + std::to_string(random() % 100000);
    // Appends a double quote, the letter q and a backslash.
    if (random() % 10 == 0) password += "\"q\\";
    std::string address = random() % 3 == 0 ? (random() % 2 ? "DYNAMIC" : "dynamic")
                                            : "10.1." + std::to_string(i / 250) + "." +
                                                  std::to_string(i % 250 + 1);
    text += name + " " + password + " " + address + " " + std::to_string(600 + i) + " " +
            std::to_string(3600 + i) + " PPP\r\n";
    if (random() % 30 == 0) text += "; a comment\r\n";
  }
  return text;
}

std::string convertedAlone(const std::string& userFile) {
  SiteDir site;
  site.writeConfig({"ipad\\slip.usr", "radius\\users.", "255.255.255.0", "N", "", "", ""});
  site.write("ipad/slip.usr", userFile);
  fs::create_directories(site / "radius");
  // One run in a site of its own, with no Writers beside it, gives the result to compare with.
  RunResult run = runProgram(site.path(), "*");
  if (run.exitStatus != 0) throw HarnessError("the clean run failed:\n" + run.output);
  return site.read("radius/users");
}

void PromptedProgram::start() {
  process_ = std::make_unique<RunningProgram>(dir_);
  // The new process has output of its own, so the search begins again at its first byte.
  from_ = 0;
}

std::optional<std::string> PromptedProgram::nextPrompt() {
  if (!process_->waitForOutput(kSleeping, 60s, from_)) return std::nullopt;
  const std::string& output = process_->output();
  std::size_t at = output.find(kSleeping, from_);
  std::string chunk = output.substr(from_, at - from_);
  // Steps past the prompt just found, or the next call would return at once with the same one. On
  // a failed wait from_ stays where it was.
  from_ = at + kSleeping.size();
  return chunk;
}

std::string PromptedProgram::tail() {
  const std::string& output = process_->output();
  // The test keeps the unsigned subtraction from wrapping on short output; 5,000 bytes are
  // returned from offset 2,000.
  return output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
}

}  // namespace dialmate::e2e
