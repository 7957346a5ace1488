// Input for the tests and benchmarks: IPAD SLIP user files and RADIUS detail logs of any size,
// the same bytes for the same request.
//
// Users: six fields joined by single blanks (name, password, address or a form of DYNAMIC, idle
// and session time-out, sixth field); an irregular record is one of the forms the split must
// take apart too: a comment, runs of blanks or TABs between the fields, blanks in front or at
// the end, an over-long field, exactly 120 characters with the sixth field at the end, longer
// than 120, blanks only, empty, too few or too many fields, blanks inside the name, a TAB right
// after it. The names come from a pool of 4,096, so a large file repeats them; with unique
// names each regular record's name is the pool's name, a dot and the record's number (at most
// 18 characters), and the rest of the bytes stay as they are without the option.
//
// Detail: records as the RADIUS server writes them (a date line, TAB-indented attributes, an
// empty line), Start, Stop and Alive, at times that go forward; an irregular record misses an
// attribute, has blanks for its TABs, an over-long attribute or user name, quotes inside the
// name, or a user name line without its TAB.
#ifndef DIALMATE_TESTS_DATA_SITE_DATA_H_
#define DIALMATE_TESTS_DATA_SITE_DATA_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace dialmate::data {

enum class Kind { Users, Detail };

struct Request {
  Kind kind = Kind::Users;
  long records = 0;
  std::uint64_t seed = 1;
  // The share of irregular records, 0 to 1; below 0: 0.1 for users, 0 for detail logs.
  double irregular = -1;
  bool lineFeedOnly = false;  // records end with LF instead of CR LF
  bool uniqueNames = false;   // users: every regular record a name of its own
};

// Writes the records to out; false when a write failed.
bool generate(const Request& request, std::FILE* out);
// The same bytes in memory, for small requests.
std::string generate(const Request& request);

}  // namespace dialmate::data

#endif  // DIALMATE_TESTS_DATA_SITE_DATA_H_
