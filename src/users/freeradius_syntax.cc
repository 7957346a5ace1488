#include "users/freeradius_syntax.h"

#include <cstdint>

namespace dialmate {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One part of a dotted decimal address: 1 to 3 digits, no leading 0 unless it is the 0 itself,
// at most 255.
bool isAddressPart(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  if (part.size() > 1 && part.front() == '0') return false;
  unsigned value = 0;
  for (char c : part) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 255;
}

}  // namespace

std::string_view addressValue(const TextField& address) {
  std::string_view value = withoutTrailingBlanks(address.activePart());
  std::string_view rest = value;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = rest.find('.');
    if ((part < 3) != (dot != std::string_view::npos)) return {};
    if (!isAddressPart(rest.substr(0, dot))) return {};
    rest = part < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  return value;
}

std::string_view numberValue(const TextField& number) {
  std::string_view value = withoutTrailingBlanks(number.activePart());
  if (value.empty()) return {};
  std::uint64_t total = 0;
  for (char c : value) {
    if (!isDigit(c)) return {};
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
    // Past 32 bits the server keeps only the low ones; leading zeros add nothing.
    if (total > UINT32_MAX) return {};
  }
  return value;
}

}  // namespace dialmate
