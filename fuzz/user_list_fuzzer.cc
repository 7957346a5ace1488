// The user list conversion: an IPAD user file of any bytes through the pass (writeUserList, then
// showSkippedRecords, as the driver runs them) into the RADIUS users file, which is then read
// back as the server reads it.
//
// Every entry must be four or six lines, each ended by CR LF, whose items read back as exactly
// the values that the split took (a value adds no item, keeps its quotes balanced and holds no
// line break), in the order of the records that give entries. The split is checked on its own
// too: every member keeps its pointers in order, a record with single blanks between its fields
// splits into its words, and the walk over a record ends within a few keyboard checks.
//
// Both forms of the users file: the original one, and the FreeRADIUS form, which also leaves
// out every record whose address, netmask or time-out FreeRADIUS would not read as itself.
//
// Input: a byte choosing the netmask and the form, then the bytes of the IPAD user file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/users_file_checker.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_file_system.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "users/user_entry.h"
#include "users/user_list.h"
#include "users/users_file_syntax.h"

namespace dialmate {
namespace {

// A terminal that counts the console's keyboard checks: the split ticks at every character it
// looks at, so the count bounds its steps.
class CountingTerminal : public fuzz::QuietTerminal {
 public:
  std::optional<Key> pollKey() override {
    ++polls;
    return std::nullopt;
  }
  std::size_t polls = 0;
};

// What an entry must read back as.
struct Expected {
  std::string userName;
  std::string password;
  std::vector<std::string> replies;
};

std::string trimmed(const TextField& field) {
  return std::string(fuzz::trimTrailingBlanks(field.activePart()));
}

void checkMembers(const UserEntry& entry) {
  for (const TextField* member : {&entry.userName, &entry.password, &entry.address,
                                  &entry.idleTimeout, &entry.sessionTimeout, &entry.sixthField}) {
    fuzz::checkField(*member);
    FUZZ_CHECK(member->formPointer() <= 1);
  }
}

// The split in words, for a record with single blanks between its fields and none in front:
// the last five words are the fields six to two, everything before them the user name, each
// cut at its member's capacity; with fewer than six words the record cannot be split.
void checkRegularSplit(const TextField& record, UserRecordKind kind, const UserEntry& entry) {
  std::string_view text = record.bufferView().substr(0, kUserRecordCapacity - 1);
  text = fuzz::trimTrailingBlanks(text);
  if (text.empty() || text.front() == ' ' || text.front() == ';') return;
  if (text.find("  ") != std::string_view::npos) return;
  std::vector<std::string_view> fields;  // six to two, then the name
  std::string_view rest = text;
  while (fields.size() < 5) {
    std::size_t blank = rest.rfind(' ');
    if (blank == std::string_view::npos) {
      FUZZ_CHECK(kind == UserRecordKind::Unusable);
      return;
    }
    fields.push_back(rest.substr(blank + 1));
    rest = rest.substr(0, blank);
  }
  FUZZ_CHECK(kind == UserRecordKind::User);
  auto cut = [](std::string_view field, const TextField& member) {
    return field.substr(0, member.capacity());
  };
  FUZZ_CHECK(entry.sixthField.activePart() == cut(fields[0], entry.sixthField));
  FUZZ_CHECK(entry.sessionTimeout.activePart() == cut(fields[1], entry.sessionTimeout));
  FUZZ_CHECK(entry.idleTimeout.activePart() == cut(fields[2], entry.idleTimeout));
  FUZZ_CHECK(entry.address.activePart() == cut(fields[3], entry.address));
  FUZZ_CHECK(entry.password.activePart() == cut(fields[4], entry.password));
  FUZZ_CHECK(entry.userName.activePart() == cut(rest, entry.userName));
}

// The records of the file as nextUserEntry takes them, split one by one: the entries that
// the users file must hold. Returns the number of records read.
std::size_t expectedEntries(RecordFile& file, Console& console, const TextField& netmask,
                            UsersFileForm form, std::vector<Expected>* entries) {
  TextField record(kUserRecordCapacity);
  UserEntry entry;
  std::size_t records = 0;
  while (true) {
    file.READ(Sequential, record);
    if (flags.over) return records;
    ++records;
    TextField read = record;
    UserRecordKind kind = splitUserRecord(record, entry, &console);
    fuzz::checkField(record);
    checkRegularSplit(read, kind, entry);
    if (kind != UserRecordKind::User) continue;
    checkMembers(entry);
    if (userNameForm(entry.userName) == NameForm::Unwritable) continue;
    Expected expected;
    expected.userName = trimmed(entry.userName);
    expected.password = std::string(entry.password.activePart());
    bool dynamic = upperCaseDynamicAndMatch(entry.address);
    expected.replies.push_back("Framed-User");
    if (!dynamic) {
      expected.replies.push_back(trimmed(entry.address));
      expected.replies.push_back(trimmed(netmask));
    }
    expected.replies.push_back(trimmed(entry.sessionTimeout));
    expected.replies.push_back(trimmed(entry.idleTimeout));
    if (form == UsersFileForm::Original) {
      // A value the server would read as more than one item gives no entry.
      auto oneValue = [](std::string_view value) {
        if (!value.empty() && (value.front() == '\'' || value.front() == '`')) return false;
        for (char c : value) {
          unsigned char u = static_cast<unsigned char>(c);
          if (u < 0x20 || u == 0x7F || c == '"' || c == ',') return false;
        }
        return true;
      };
      bool written = true;
      for (std::size_t i = 1; i < expected.replies.size(); ++i) {
        bool netmaskLine = !dynamic && i == 2;  // the setting's own, not the record's
        if (!netmaskLine && !oneValue(expected.replies[i])) written = false;
      }
      if (!written) continue;
    }
    if (form == UsersFileForm::FreeRadius) {
      std::size_t i = 1;
      if (!dynamic) {
        if (!fuzz::isDottedAddress(expected.replies[i++])) continue;
        if (!fuzz::isDottedAddress(expected.replies[i++])) continue;
      }
      if (!fuzz::isNumber32(expected.replies[i++])) continue;
      if (!fuzz::isNumber32(expected.replies[i++])) continue;
    }
    entries->push_back(std::move(expected));
  }
}

// A lone CR inside a quoted name or password is written as it stands: the server reads it as
// part of the string, while the reader here takes any lone CR as a broken line. The short runs
// leave such lines unchecked (the rest of the file is still checked); DIALMATE_FUZZ_STRICT=1
// checks them too.
bool strict() {
  static const bool on = [] {
    const char* value = std::getenv("DIALMATE_FUZZ_STRICT");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return on;
}
bool unguarded(std::string_view value, bool reply) {
  if (strict() || reply) return false;
  return value.find('\r') != std::string_view::npos;
}

void checkUsersFile(std::string_view file, const std::vector<Expected>& entries,
                    UsersFileForm form) {
  const bool freeRadius = form == UsersFileForm::FreeRadius;
  auto lines = fuzz::splitLines(file, !strict());
  FUZZ_CHECK(lines.has_value());
  std::size_t at = 0;
  for (const Expected& expected : entries) {
    FUZZ_CHECK(at < lines->size());
    auto first = freeRadius ? fuzz::readFreeRadiusFirstLine((*lines)[at])
                            : fuzz::readFirstLine((*lines)[at]);
    ++at;
    if (!unguarded(expected.userName, false) && !unguarded(expected.password, false)) {
      FUZZ_CHECK(first.has_value());
      FUZZ_CHECK(first->userName == expected.userName);
      FUZZ_CHECK(first->password == expected.password);
    }
    const bool fixed = expected.replies.size() == 5;
    std::vector<std::string_view> attributes = {freeRadius ? "Service-Type" : "User-Service"};
    if (fixed) {
      attributes.push_back(freeRadius ? "Framed-IP-Address" : "Framed-Address");
      attributes.push_back(freeRadius ? "Framed-IP-Netmask" : "Framed-Netmask");
    }
    attributes.push_back("Session-Timeout");
    attributes.push_back("Idle-Timeout");
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      FUZZ_CHECK(at < lines->size());
      const bool last = i + 1 == attributes.size();
      auto value = freeRadius ? fuzz::readFreeRadiusReplyLine((*lines)[at], attributes[i], last)
                              : fuzz::readReplyLine((*lines)[at], attributes[i]);
      ++at;
      if (unguarded(expected.replies[i], true)) continue;
      FUZZ_CHECK(value.has_value());
      FUZZ_CHECK(*value == expected.replies[i]);
    }
  }
  // Nothing else: no header, no blank line, no entry of a record that gives none.
  FUZZ_CHECK(at == lines->size());
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  TextField netmask(15);
  std::uint8_t choice = input.byte();
  const UsersFileForm form = (choice & 0x80) ? UsersFileForm::FreeRadius : UsersFileForm::Original;
  switch ((choice & 0x7F) % 3) {
    case 0: fuzz::fill(netmask, "255.255.255.0"); break;
    case 1: fuzz::fill(netmask, ""); break;
    case 2: fuzz::fill(netmask, "255.255.0.0  "); break;
  }
  std::string_view userFile = input.rest();

  MemoryFileSystem files;
  files.putFile("/SLIP.USR", std::string(userFile));
  FakeClock clock;
  CountingTerminal terminal;
  Console console(terminal, clock);
  console.start();
  IoTrap trap;
  flags = {};

  RecordFile ipadUserFile(files, trap);
  RecordFile radiusUsersFile(files, trap);
  ipadUserFile.OPEN(TextField::constant("SLIP.USR"));
  radiusUsersFile.PREP(TextField::constant("USERS."));
  showSkippedRecords(console, writeUserList(ipadUserFile, radiusUsersFile, netmask, console, form));
  radiusUsersFile.WEOF(Sequential);
  radiusUsersFile.CLOSE();
  ipadUserFile.CLOSE();
  fuzz::checkField(netmask);

  std::vector<Expected> entries;
  RecordFile again(files, trap);
  again.OPEN(TextField::constant("SLIP.USR"));
  std::size_t pollsBefore = terminal.polls;
  std::size_t records = expectedEntries(again, console, netmask, form, &entries);
  again.CLOSE();
  // Six walks of at most 120 characters a record, one keyboard check per 255 of them.
  FUZZ_CHECK(terminal.polls - pollsBefore <= records * 3 + 1);

  checkUsersFile(files.contents("/USERS"), entries, form);
  return 0;
}
