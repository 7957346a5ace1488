#include "tests/data/site_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace dialmate::data {
namespace {

std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(SiteData, TheSameRequestGivesTheSameBytesAndAnotherSeedOthers) {
  for (Kind kind : {Kind::Users, Kind::Detail}) {
    Request request{kind, 500, 7};
    std::string bytes = generate(request);
    EXPECT_EQ(generate(request), bytes);
    request.seed = 8;
    EXPECT_NE(generate(request), bytes);
  }
}

// The bytes are the generator's own, whatever compiler built it: pinned here, so that a draw
// whose order the compiler chooses shows as a failure in one of the two builds.
TEST(SiteData, TheBytesArePinned) {
  auto digest = [](const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return hash;
  };
  std::string users = generate({Kind::Users, 2000, 1, 0.5});
  EXPECT_EQ(users.substr(0, users.find('\r')), "tpnm th?wLh 227.8.129.80 3391 7200 X");
  EXPECT_EQ(digest(users), 13104382248366369704u);
  EXPECT_EQ(digest(generate({Kind::Detail, 2000, 1, 0.5})), 15165804709373443858u);
}

// Regular users are six words; a regular detail log is records of a date line, TAB-indented
// attributes with the user name, status and address, and an empty line.
TEST(SiteData, RegularRecordsHaveTheirFieldsAndLineEnds) {
  std::vector<std::string> users = linesOf(generate({Kind::Users, 300, 1, 0}));
  ASSERT_EQ(users.size(), 300u);
  for (const std::string& line : users) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 5) << line;
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
  }
  std::vector<std::string> detail = linesOf(generate({Kind::Detail, 300, 1}));
  std::size_t records = 0;
  for (std::size_t i = 0; i < detail.size(); ++i) {
    if (!detail[i].empty() && detail[i][0] != '\t') {
      ++records;
      EXPECT_EQ(detail[i].size(), 24u) << detail[i];
    }
  }
  EXPECT_EQ(records, 300u);
  std::string all = generate({Kind::Detail, 300, 1});
  EXPECT_NE(all.find("\tUser-Name = \""), std::string::npos);
  EXPECT_NE(all.find("\tAcct-Status-Type = Start\r\n"), std::string::npos);
  EXPECT_NE(all.find("\tFramed-Address = "), std::string::npos);
  EXPECT_EQ(generate({Kind::Users, 50, 1, 0, true}).find('\r'), std::string::npos);
}

// Unique names: each regular record's name is its own, and with the dot and number taken out
// the bytes are those of the file without the option.
TEST(SiteData, UniqueNamesChangeOnlyTheNames) {
  Request request{Kind::Users, 20000, 5, 0.1};
  const std::vector<std::string> plain = linesOf(generate(request));
  request.uniqueNames = true;
  const std::vector<std::string> unique = linesOf(generate(request));
  ASSERT_EQ(unique.size(), plain.size());
  std::set<std::string> names;
  std::size_t regular = 0;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const std::string suffix = "." + std::to_string(i) + " ";
    const std::size_t at = unique[i].find(suffix);
    if (at == std::string::npos) {
      EXPECT_EQ(unique[i], plain[i]) << "an irregular record keeps its bytes";
      continue;
    }
    ++regular;
    EXPECT_LE(at + suffix.size() - 1, 18u) << unique[i];
    EXPECT_EQ(unique[i].substr(0, at) + unique[i].substr(at + suffix.size() - 1), plain[i]);
    EXPECT_TRUE(names.insert(unique[i].substr(0, at + suffix.size() - 1)).second) << unique[i];
  }
  EXPECT_GT(regular, 17000u);
}

TEST(SiteData, UsersAreIrregularAtTheShareAsked) {
  std::vector<std::string> users = linesOf(generate({Kind::Users, 10000, 3}));
  std::size_t irregular = 0;
  for (const std::string& line : users) {
    bool regular = std::count(line.begin(), line.end(), ' ') == 5 &&
                   line.find("  ") == std::string::npos && line.find('\t') == std::string::npos &&
                   !line.empty() && line[0] != ' ' && line[0] != ';' && line.size() < 120;
    irregular += !regular;
  }
  EXPECT_GT(irregular, 700u);
  EXPECT_LT(irregular, 1300u);
}

}  // namespace
}  // namespace dialmate::data
