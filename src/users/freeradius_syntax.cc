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

// The deciding core: false when the record's values cannot stand in an entry.
bool decideFreeRadiusValues(UserEntry& entry, const TextField& defaultNetmask,
                            FreeRadiusValues& values) {
  values = FreeRadiusValues{};
  values.dynamic = upperCaseDynamicAndMatch(entry.address);
  if (!values.dynamic) {
    values.address = addressValue(entry.address);
    values.netmask = addressValue(defaultNetmask);
    if (values.address.empty() || values.netmask.empty()) return false;
  }
  values.sessionTimeout = numberValue(entry.sessionTimeout);
  values.idleTimeout = numberValue(entry.idleTimeout);
  if (values.sessionTimeout.empty() || values.idleTimeout.empty()) return false;
  // The server reads a name, bare or between its quotes, without the blanks that end it.
  values.userName = withoutTrailingBlanks(entry.userName.activePart());
  values.password = entry.password.activePart();
  return true;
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

std::size_t composeFreeRadiusEntry(UserEntry& entry, NameForm nameForm,
                                   const TextField& defaultNetmask, EntryBytes& room,
                                   FreeRadiusValues& values) {
  if (!decideFreeRadiusValues(entry, defaultNetmask, values)) return 0;
  EntryWriter out(room);
  out.putName(entry.userName, nameForm);
  out.put("\tCleartext-Password := '");
  out.putEscaped(entry.password, '\'');
  out.put("'\r\n\tService-Type = Framed-User,\r\n");
  if (!values.dynamic) {
    out.put("\tFramed-IP-Address = ");
    out.put(values.address);
    out.put(",\r\n\tFramed-IP-Netmask = ");
    out.put(values.netmask);
    out.put(",\r\n");
  }
  out.put("\tSession-Timeout = ");
  out.put(values.sessionTimeout);
  out.put(",\r\n\tIdle-Timeout = ");
  out.put(values.idleTimeout);
  out.put("\r\n");
  return out.length();
}

}  // namespace dialmate
