// The layers of src/, held on every #include "..." line of its files: control uses the two
// converters, users and accounting, which never use each other; both use text, which uses
// platform; nothing includes upward. The test stand-ins (a subsystem's testing/ folder) and the
// tests' own support (tests/) are for test code alone, and outside platform only main.cc names
// the host code that platform's interfaces stand for: it hands the host in to the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dialmate {
namespace {

// The subsystems each folder of src/ may include besides its own.
const std::map<std::string, std::set<std::string>, std::less<>> kUses = {
    {"control", {"users", "accounting", "text", "platform"}},
    {"users", {"text", "platform"}},
    {"accounting", {"text", "platform"}},
    {"text", {"platform"}},
    {"platform", {}},
};

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A unit's test, or a stand-in in a testing/ folder: never part of the program.
bool isTestCode(std::string_view file) {
  return file.ends_with("_test.cc") || file.find("/testing/") != std::string_view::npos;
}

// The code behind platform's interfaces that talks to the host itself.
bool isHostCode(std::string_view header) {
  return startsWith(header, "platform/host_") || startsWith(header, "platform/posix_") ||
         startsWith(header, "platform/postgres_");
}

// Why the file (its path under src/) may not include the header (as its #include names it);
// empty when it may.
std::string refusal(std::string_view file, std::string_view header) {
  const std::string_view from = file.substr(0, file.find('/'));
  const std::string_view to = header.substr(0, header.find('/'));
  if (to == "tests") {
    return isTestCode(file) ? "" : "the tests' support in the program";
  }
  if (header.find('/') == std::string_view::npos || !kUses.contains(to)) {
    return "names no folder of src/ (includes are written from src/)";
  }
  const auto uses = kUses.find(from);
  if (uses == kUses.end()) return "a folder of src/ that the layers do not name";
  if (to != from && !uses->second.contains(std::string(to))) {
    return "crosses the layers: " + std::string(from) + " may not use " + std::string(to);
  }
  if (header.find("/testing/") != std::string_view::npos && !isTestCode(file)) {
    return "a test stand-in in the program";
  }
  if (isHostCode(header) && from != "platform" && file != "control/main.cc" && !isTestCode(file)) {
    return "host code outside main.cc: the rest reach the host through platform's interfaces";
  }
  return "";
}

// The header that a line of source includes in quotes, if it is such a line.
std::optional<std::string> quotedInclude(const std::string& line) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::smatch match;
  if (!std::regex_search(line, match, kInclude)) return std::nullopt;
  return match[1].str();
}

struct IncludeCase {
  const char* file;
  const char* header;
  const char* refused;  // a part of the reason; "" when the include is allowed
};

TEST(IncludeLayersTest, EachIncludeIsJudgedByTheLayers) {
  const std::vector<IncludeCase> cases = {
      {"control/driver.cc", "users/user_list.h", ""},
      {"control/driver.cc", "platform/terminal.h", ""},
      {"accounting/accounting_pass.cc", "text/record_file.h", ""},
      {"text/console.h", "platform/terminal.h", ""},
      {"control/main.cc", "platform/posix_file_system.h", ""},
      {"platform/plain_terminal.h", "platform/host_keyboard.h", ""},
      {"users/user_list_test.cc", "platform/posix_file_system.h", ""},
      {"text/record_file_test.cc", "platform/testing/memory_file_system.h", ""},
      {"text/record_file_test.cc", "tests/support/text_services.h", ""},
      {"platform/testing/fault_file_system.h", "platform/testing/forwarding_file_system.h", ""},
      // upward, and the converters across
      {"text/record_file.cc", "control/driver.h", "text may not use control"},
      {"platform/file_system.h", "text/text_field.h", "platform may not use text"},
      {"accounting/billing_line.h", "control/cycle_report.h", "accounting may not use control"},
      {"users/user_list.cc", "accounting/billing_line.h", "users may not use accounting"},
      {"accounting/accounting_pass_test.cc", "users/user_list.h", "accounting may not use users"},
      // what is for tests alone
      {"text/record_file.cc", "platform/testing/memory_file_system.h", "stand-in"},
      {"platform/posix_file_system.cc", "platform/testing/forwarding_file_system.h", "stand-in"},
      {"control/driver.cc", "tests/support/text_services.h", "tests' support"},
      // host code
      {"accounting/accounting_pass.cc", "platform/posix_file_system.h", "host code"},
      {"users/database_user_list.h", "platform/postgres_radius_database.h", "host code"},
      {"users/user_list.cc", "platform/host_error.h", "host code"},
      {"text/record_file.cc", "platform/host_error.h", "host code"},
      {"control/driver.cc", "platform/host_service_notifier.h", "host code"},
      {"control/driver.h", "platform/host_account.h", "host code"},
      // a path the table cannot judge
      {"text/record_file.cc", "record_bytes.h", "no folder"},
      {"text/record_file.cc", "../platform/file_system.h", "no folder"},
      {"text/record_file.cc", "build/version.h", "no folder"},
      {"tools/check.cc", "text/stop.h", "do not name"},
  };
  for (const IncludeCase& c : cases) {
    const std::string reason = refusal(c.file, c.header);
    if (*c.refused == '\0') {
      EXPECT_EQ(reason, "") << c.file << " includes " << c.header;
    } else {
      EXPECT_THAT(reason, ::testing::HasSubstr(c.refused)) << c.file << " includes " << c.header;
    }
  }
}

TEST(IncludeLayersTest, OnlyQuotedIncludesAreRead) {
  EXPECT_EQ(quotedInclude("#include \"text/stop.h\""), "text/stop.h");
  EXPECT_EQ(quotedInclude("  #  include \"text/stop.h\"  // why"), "text/stop.h");
  EXPECT_EQ(quotedInclude("#include <unistd.h>"), std::nullopt);
  EXPECT_EQ(quotedInclude("// #include \"control/driver.h\""), std::nullopt);
}

TEST(IncludeLayersTest, EveryIncludeOfTheSourceKeepsToTheLayers) {
  const std::filesystem::path source = std::filesystem::path(DIALMATE_SOURCE_DIR) / "src";
  std::set<std::string> files;
  std::vector<std::string> refused;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cc")) continue;
    const std::string file = entry.path().lexically_relative(source).generic_string();
    files.insert(file);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::optional<std::string> header = quotedInclude(line);
      if (!header) continue;
      if (const std::string reason = refusal(file, *header); !reason.empty()) {
        refused.push_back(file + ":" + std::to_string(number) + ": " + *header + ": " + reason);
      }
    }
  }
  // The walk found the tree, its testing/ folders included.
  ASSERT_TRUE(files.contains("control/main.cc")) << source;
  ASSERT_TRUE(files.contains("platform/testing/memory_file_system.h")) << source;
  EXPECT_THAT(refused, ::testing::IsEmpty());
}

}  // namespace
}  // namespace dialmate
