/*
 * Produces user records or detail records from one seeded number stream, so a request gives the
 * same bytes on every run. write() seeds a Random, and Users or Detail first draws its pools of
 * values from it, then builds records by picking pool entries with the bits of further draws. The
 * lines go through Output, which gathers them for a file or a string. The builders share the one
 * Random by reference, so a draw added, dropped or moved changes the bytes that follow it.
 */
#include "tests/data/site_data.h"

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

namespace dialmate::data {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kAlphanumeric =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kPasswordCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&*+-=?@^_~";
constexpr std::string_view kDynamicForms[] = {"DYNAMIC", "dynamic", "Dynamic",
                                              "dYnAmIc", "DYNamic", "dynamiC"};
// A power of two, because fields() and lines() pick an entry by masking 12 bits with 4095; another
// size needs other masks and shifts.
constexpr std::size_t kPool = 4096;
constexpr std::size_t kFlushAt = 1 << 20;

// splitmix64: small, fast and the same everywhere. Its state is a counter, so the seed is
// mixed first: seeds next to each other would otherwise give the same stream, shifted.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(mix(seed ^ 0x632BE59BD9B4E5Bu)) {}
  // The step is odd, so the counter passes through all 2^64 states before it repeats; the unsigned
  // overflow is well defined.
  std::uint64_t next() { return mix(state_ += 0x9E3779B97F4A7C15u); }
  // n must not be 0, as it is the divisor. The remainder favours small values slightly, which does
  // not matter for the small ranges used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Both ends are included: between(1, 4) is 1 plus 0 to 3. high must not be below low, or the
  // range handed to below() could be 0.
  int between(int low, int high) {
    return low + static_cast<int>(below(static_cast<std::size_t>(high - low + 1)));
  }
  // The top 53 bits, as many as a double holds exactly, scaled to at least 0 and below 1: a share
  // of 0 never hits and a share of 1 always does.
  bool chance(double share) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < share; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  // Each step can be undone (a shifted xor, a product with an odd number), so different inputs
  // give different results and no two seeds start from the same state.
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

// Takes one draw for the length, even when low equals high, and one for each character; the stream
// therefore moves on by a varying amount.
std::string word(Random& random, std::string_view characters, int low, int high) {
  std::string text(static_cast<std::size_t>(random.between(low, high)), ' ');
  for (char& c : text) c = characters[random.below(characters.size())];
  return text;
}

// The number of digits is drawn first, so that octets of one, two and three digits come equally
// often; an even draw from 0 to 255 would give a single digit only 10 times in 256. The last case
// spans 100 to 255.
std::string octet(Random& random) {
  switch (random.below(3)) {
    case 0: return std::to_string(random.below(10));
    case 1: return std::to_string(10 + random.below(90));
    default: return std::to_string(100 + random.below(156));
  }
}

// Each draw in a statement of its own: the order in which the operands of one expression are
// evaluated is the compiler's, and the bytes must not depend on it.
std::string dotted(Random& random) {
  std::string address = octet(random);
  for (int i = 0; i < 3; ++i) address += "." + octet(random);
  return address;
}

// Two to eight letters and, three times in ten, a number up to 99: at most 10 characters. Nothing
// keeps two pool entries from being equal.
std::string userName(Random& random) {
  std::string name = word(random, kLower, 2, 8);
  if (random.chance(0.3)) name += std::to_string(random.below(100));
  return name;
}

std::string joined(const std::vector<std::string>& fields, std::string_view separator = " ") {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += separator;
    text += fields[i];
  }
  return text;
}

// Output gathered in large pieces.
class Output {
 public:
  // Uses one target only: with memory set, the file is not touched and may be null. Neither is
  // owned, and both must outlive this object.
  Output(std::FILE* file, std::string* memory, bool lineFeedOnly)
      : file_(file), memory_(memory), end_(lineFeedOnly ? "\n" : "\r\n") {}
  void line(std::string_view text) {
    buffer_ += text;
    buffer_ += end_;
    if (buffer_.size() >= kFlushAt) flush();
  }
  // Must be called once more after the last line, since line() flushes only when the buffer
  // reaches kFlushAt. A failure stays recorded in failed_, so a failed write in the middle is
  // still reported by the last call.
  bool flush() {
    if (memory_ != nullptr) {
      *memory_ += buffer_;
    } else if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) !=
                                       buffer_.size()) {
      failed_ = true;
    }
    buffer_.clear();
    return !failed_;
  }

 private:
  std::FILE* file_;
  std::string* memory_;
  std::string_view end_;
  std::string buffer_;
  bool failed_ = false;
};

// Pools are filled once and records only index into them, which keeps the cost of a record low at
// any file size.
class Users {
 public:
  explicit Users(Random& random) : random_(random) {
    for (std::size_t i = 0; i < kPool; ++i) names_.push_back(userName(random));
    for (std::size_t i = 0; i < kPool; ++i) {
      passwords_.push_back(word(random, kPasswordCharacters, 4, 14));
    }
    for (std::size_t i = 0; i < kPool; ++i) {
      // The first 1,024 of the 4,096 entries are forms of DYNAMIC, so about a quarter of the
      // records carry one.
      addresses_.push_back(i < kPool / 4 ? std::string(random.pick(kDynamicForms))
                                         : dotted(random));
    }
    idle_ = {"0", "60", "300", "600", "900", "1200", "1800", "3600"};
    session_ = {"0", "3600", "7200", "10800", "14400", "28800", "43200", "86400"};
    // Eight drawn values join the eight fixed ones to make the 16 entries that the mask 15 in
    // fields() counts on.
    for (int i = 0; i < 8; ++i) idle_.push_back(std::to_string(random.below(86400)));
    for (int i = 0; i < 8; ++i) session_.push_back(std::to_string(random.below(100000)));
  }

  // The fields of a regular record; with a number, the name takes it after a dot (no draw
  // depends on it).
  std::vector<std::string> fields(long number = -1) {
    // One draw supplies all six fields from separate bits: 12 each for name, password and address,
    // 4 each for the two time-outs, 3 for the sixth. With r = 28677 (5 + 7 * 4096) these are
    // names_[5], passwords_[7], addresses_[0], "0", "0" and "X".
    std::uint64_t r = random_.next();
    std::string name = names_[r & 4095];
    if (number >= 0) name += "." + std::to_string(number);
    return {std::move(name),
            passwords_[(r >> 12) & 4095],
            addresses_[(r >> 24) & 4095],
            idle_[(r >> 36) & 15],
            session_[(r >> 40) & 15],
            std::string(kSixth[(r >> 44) & 7])};
  }

  // Starts from a regular record and bends it into one of 14 equally likely forms. The record is
  // drawn even for forms that ignore it, such as the empty line, and its name never takes a
  // number.
  std::string irregular() {
    Random& random = random_;
    std::vector<std::string> f = fields();
    switch (random.below(14)) {
      case 0: {  // a comment
        const std::string bodies[] = {"", " ", "IPAD SLIP users", joined(f)};
        return ";" + random.pick(bodies);
      }
      case 1: {  // runs of blanks between the fields
        std::string text = f[0];
        for (std::size_t i = 1; i < 6; ++i) {
          // 1 stands twice, so single blanks stay mixed in with the longer runs.
          static constexpr int kRuns[] = {1, 1, 2, 3, 4, 5};
          text += std::string(static_cast<std::size_t>(random.pick(kRuns)), ' ') + f[i];
        }
        return text;
      }
      case 2: {  // TABs as separators
        std::string text = f[0];
        for (std::size_t i = 1; i < 6; ++i) {
          static constexpr std::string_view kSeparators[] = {" ", "\t", "\t", " \t", "\t "};
          text += std::string(random.pick(kSeparators)) + f[i];
        }
        return text;
      }
      case 3:  // blanks in front
        return std::string(static_cast<std::size_t>(random.between(1, 4)), ' ') + joined(f);
      case 4: {  // blanks or a TAB at the end
        const std::string ends[] = {
            std::string(static_cast<std::size_t>(random.between(1, 40)), ' '), "\t", " \t "};
        return joined(f) + random.pick(ends);
      }
      case 5: {  // an over-long field
        std::size_t i = random.below(6);
        // Name and password grow by at least 30 characters, the other fields by at least 15.
        f[i] += word(random, std::string(kAlphanumeric) + ".", i < 2 ? 30 : 15, 45);
        return joined(f);
      }
      case 6: {  // exactly 120 characters, the sixth field ending at 120
        static constexpr std::string_view kLast[] = {"XY", "X", "ABC"};
        f[5] = std::string(random.pick(kLast));
        std::vector<std::string> front(f.begin(), f.begin() + 5);
        std::string head = joined(front) + " ";
        // The name is stretched to fill the line: a head of 40 characters with "XY" leaves a pad
        // of 78, and 40 + 78 + 2 is 120. The pools keep head to 54 characters at most, so the pad
        // is 63 or more.
        int pad = 120 - static_cast<int>(head.size() + f[5].size());
        if (pad < 0) return head + f[5];
        return f[0] + word(random, kLower, pad, pad) + head.substr(f[0].size()) + f[5];
      }
      case 7:  // longer than 120
        return joined(f) + " " + word(random, std::string(kAlphanumeric) + " ", 80, 160);
      case 8: {  // blanks only
        static constexpr int kLengths[] = {1, 5, 40, 119, 120, 130};
        return std::string(static_cast<std::size_t>(random.pick(kLengths)), ' ');
      }
      case 9:  // empty
        return "";
      case 10:  // too few fields
        // Cuts from the end, so the name is still there.
        f.resize(static_cast<std::size_t>(random.between(1, 5)));
        return joined(f);
      case 11: {  // seven or more fields
        int more = random.between(1, 3);
        for (int i = 0; i < more; ++i) f.push_back(std::string(random.pick(kSixth)));
        return joined(f);
      }
      case 12: {  // blanks inside the user name
        // Split at blanks, these make seven or eight words of the six fields.
        static constexpr std::string_view kNames[] = {"John Smith", "Mary Ann Lee", "a b"};
        f[0] = std::string(random.pick(kNames));
        return joined(f);
      }
      default: {  // a TAB right after the name
        std::vector<std::string> rest(f.begin() + 1, f.end());
        return names_[random.below(kPool)] + "\t" + joined(rest);
      }
    }
  }

 private:
  // Eight entries, to match the mask 7 in fields().
  static constexpr std::string_view kSixth[] = {"X", "Y", "N", "0", "1", "PPP", "SLIP", "CSLIP"};
  Random& random_;
  std::vector<std::string> names_;
  std::vector<std::string> passwords_;
  std::vector<std::string> addresses_;
  std::vector<std::string> idle_;
  std::vector<std::string> session_;
};

class Detail {
 public:
  // session_ is initialized before the body runs, so its draw comes ahead of those for the pools.
  explicit Detail(Random& random) : random_(random), session_(random.below(1u << 24)) {
    for (std::size_t i = 0; i < kPool; ++i) names_.push_back(userName(random));
    for (std::size_t i = 0; i < kPool; ++i) addresses_.push_back(dotted(random));
  }

  // One regular record as its lines, the empty line that closes it included.
  std::vector<std::string> lines() {
    // As in Users::fields(), one draw is cut into separate bits, from the status in the lowest
    // three to the delay in bits 57 and 58. The bits for the session time are set aside even when
    // the status is not Stop and the line is left out.
    std::uint64_t r = random_.next();
    ++session_;
    // The repeats are weights: of eight, four are Start, three Stop and one Alive. Names are
    // picked independently, so a Stop need not follow a Start of the same user.
    static constexpr std::string_view kStatus[] = {"Start", "Stop", "Start", "Stop",
                                                   "Start", "Stop", "Start", "Alive"};
    static constexpr std::string_view kServers[] = {"192.168.1.1", "192.168.1.2", "10.0.0.1",
                                                    "172.16.5.254"};
    std::string_view status = kStatus[r & 7];
    char session[16];
    std::snprintf(session, sizeof session, "%08X", static_cast<unsigned>(session_ & 0xFFFFFFFFu));
    // The step is 1 to 512 seconds, never 0, so each record is later than the one before.
    std::vector<std::string> out = {date(1 + ((r >> 48) & 511)),
                                    "\tAcct-Session-Id = \"" + std::string(session) + "\"",
                                    "\tUser-Name = \"" + names_[(r >> 3) & 4095] + "\"",
                                    "\tNAS-IP-Address = " + std::string(kServers[(r >> 15) & 3]),
                                    "\tNAS-Port = " + std::to_string((r >> 17) & 31),
                                    "\tAcct-Status-Type = " + std::string(status)};
    if (status == "Stop") {
      out.push_back("\tAcct-Session-Time = " + std::to_string((r >> 22) & 0x3FFF));
    }
    out.push_back("\tFramed-Protocol = PPP");
    out.push_back("\tFramed-Address = " + addresses_[(r >> 36) & 4095]);
    out.push_back("\tAcct-Delay-Time = " + std::to_string((r >> 57) & 3));
    out.push_back("");
    return out;
  }

  // Built on lines(), so the session number and the clock move on here too.
  std::vector<std::string> irregular() {
    Random& random = random_;
    std::vector<std::string> out = lines();
    auto replaceUserName = [&out](const std::string& line) {
      for (std::string& l : out) {
        if (l.starts_with("\tUser-Name")) l = line;
      }
    };
    switch (random.below(6)) {
      case 0: {  // a missing attribute
        static constexpr std::string_view kKeys[] = {"\tUser-Name", "\tAcct-Status-Type",
                                                     "\tFramed-Address"};
        std::string_view key = random.pick(kKeys);
        std::erase_if(out, [key](const std::string& l) { return l.starts_with(key); });
        break;
      }
      case 1:  // eight blanks instead of the TAB
        // The date line and the closing empty line have no TAB and stay as they are.
        for (std::string& l : out) {
          if (l.starts_with("\t")) l = std::string(8, ' ') + l.substr(1);
        }
        break;
      case 2: {  // an over-long attribute line
        // Position 0 is left out to keep the date line first; the highest position is that of the
        // closing empty line, so the new line still falls inside the record.
        int at = random.between(1, static_cast<int>(out.size()) - 1);
        out.insert(out.begin() + at, "\tClass = \"" + word(random, kAlphanumeric, 70, 150) + "\"");
        break;
      }
      case 3:  // an over-long user name
        replaceUserName("\tUser-Name = \"" + word(random, kAlphanumeric, 28, 90) + "\"");
        break;
      case 4: {  // double quotes inside the name
        const std::string& name = names_[random.below(kPool)];
        // k may be 0 or the full length, which puts the extra quote right beside the opening or
        // the closing one.
        std::size_t k = random.below(name.size() + 1);
        replaceUserName("\tUser-Name = \"" + name.substr(0, k) + "\"" + name.substr(k) + "\"");
        break;
      }
      default:  // a user name line without its TAB
        // Added after the date line, while the regular user name line stays in the record.
        out.insert(out.begin() + 1, "User-Name = \"" + names_[random.below(kPool)] + "\"");
        break;
    }
    return out;
  }

 private:
  // Counts seconds from 1 December 1996, a Sunday, without the system's clock or time zone. A
  // clock_ of 90061 is day 1 and 3661 seconds: "Mon Dec  2 01:01:01 1996".
  std::string date(std::uint64_t step) {
    using namespace std::chrono;
    clock_ += step;
    std::uint64_t day = clock_ / 86400;
    std::uint64_t seconds = clock_ % 86400;
    // The calendar work is done only when the day changes; other records reuse the stored texts.
    if (day != dayKey_) {
      sys_days start = 1996y / December / 1;
      sys_days today = start + days(static_cast<int>(day));
      year_month_day date{today};
      static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      char text[32];
      std::snprintf(text, sizeof text, "%s %s %2u ", kWeekdays[weekday{today}.c_encoding()],
                    kMonths[static_cast<unsigned>(date.month()) - 1],
                    static_cast<unsigned>(date.day()));
      dayText_ = text;
      yearText_ = " " + std::to_string(static_cast<int>(date.year()));
      dayKey_ = day;
    }
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return dayText_ + time + yearText_;
  }

  Random& random_;
  std::uint64_t session_;
  std::vector<std::string> names_;
  std::vector<std::string> addresses_;
  std::uint64_t clock_ = 0;
  // A day number that clock_ / 86400 cannot reach, so the first call fills the texts.
  std::uint64_t dayKey_ = ~std::uint64_t{0};
  std::string dayText_;
  std::string yearText_;
};

bool write(const Request& request, Output& out) {
  // Doubling the seed leaves the low bit for the kind: seed 1 becomes 2 for users and 3 for detail
  // logs, so the two do not share a stream.
  Random random(request.seed * 2 + (request.kind == Kind::Users ? 0 : 1));
  double share = request.irregular >= 0 ? request.irregular : request.kind == Kind::Users ? 0.1 : 0;
  if (request.kind == Kind::Users) {
    Users users(random);
    for (long i = 0; i < request.records; ++i) {
      // With a share of 0 no draw is spent on the choice. The number is the record's index, which
      // counts irregular records too, so the numbers in the file can have gaps.
      out.line(share > 0 && random.chance(share) ? users.irregular()
                                                 : joined(users.fields(request.uniqueNames ? i : -1)));
    }
  } else {
    Detail detail(random);
    for (long i = 0; i < request.records; ++i) {
      for (const std::string& line :
           share > 0 && random.chance(share) ? detail.irregular() : detail.lines()) {
        out.line(line);
      }
    }
  }
  return out.flush();
}

}  // namespace

bool generate(const Request& request, std::FILE* out) {
  // The stream stays open for the caller. The fflush matters because fwrite may only have filled
  // the C library's buffer, and a full disk would show up only then.
  Output output(out, nullptr, request.lineFeedOnly);
  return write(request, output) && std::fflush(out) == 0;
}

std::string generate(const Request& request) {
  std::string bytes;
  Output output(nullptr, &bytes, request.lineFeedOnly);
  // The result can be ignored: appending to memory never sets failed_.
  write(request, output);
  return bytes;
}

}  // namespace dialmate::data
