// The entry of the RADIUS users file: the program's one-pass composition against the line by
// line one that it replaced (tests/reference/), in both forms, from members of any bytes and
// pointers and any flags. Both must give the same bytes, the same members (the address is
// upper-cased in place) and the same flags.
//
// Input: a byte choosing the form and the flags, then for the user name, the password, the
// address, the idle and the session time-out and the netmask each a byte of pointers and a
// piece for the buffer (the rest of the buffer blank).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/reference/users_entry_reference.h"
#include "users/users_file_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  fuzz::Input input(data, size);
  std::uint8_t choice = input.byte();
  UsersFileForm form = (choice & 1) != 0 ? UsersFileForm::FreeRadius : UsersFileForm::Original;
  ConditionFlags before{(choice & 2) != 0, (choice & 4) != 0, (choice & 8) != 0,
                        (choice & 16) != 0};
  UserEntry entry;
  // The configuration's netmask has 15 characters; any field does as well.
  TextField netmask((choice & 32) != 0 ? TextField::kMaxCapacity : 15);
  for (TextField* field : {&entry.userName, &entry.password, &entry.address, &entry.idleTimeout,
                           &entry.sessionTimeout, &netmask}) {
    std::uint8_t pointers = input.byte();
    fuzz::fill(*field, input.piece(field->capacity()));
    // Mostly as the split leaves them; sometimes null over the bytes, or a later form pointer.
    std::size_t logical = field->logicalLength();
    if ((pointers & 0xC0) == 0x80) field->setPointers(0, logical);
    if ((pointers & 0xC0) == 0xC0 && logical > 0) {
      field->setPointers(1 + (pointers & 0x3F) % logical, logical);
    }
  }
  std::string difference = reference::entryDifference(entry, netmask, form, before);
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  FUZZ_CHECK(difference.empty());
  return 0;
}
