// The configuration load: DIALMATE.CFG of any bytes through load.
//
// load either returns with every member holding its record from position 1 (pointers in
// order), or ends in the stop of a file that ends too early, or in the configuration error (a
// name or command longer than its setting, a users file that is DIALMATE.CFG or the file of
// another setting); nothing else gets out of it. A users file that load lets through is never
// DIALMATE.CFG. What it loaded, saved and loaded again, is the same seven settings, without
// the optional two.
//
// Input: the bytes of DIALMATE.CFG.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/configuration.h"
#include "fuzz/fuzz_support.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/memory_file_system.h"
#include "text/console.h"
#include "text/dos_name.h"
#include "text/io_trap.h"
#include "text/record_file.h"
#include "text/stop.h"
#include "users/user_list.h"

namespace dialmate {
namespace {

std::array<const TextField*, 7> members(const Configuration& c) {
  return {&c.inputPath,     &c.outputPath,     &c.defaultNetmask,     &c.addLogToBilling,
          &c.radiusLogPath, &c.billingLogPath, &c.terminalDesignation};
}

bool isFreeRadius(std::string_view text) {
  constexpr std::string_view kWord = "FREERADIUS";
  if (text.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != kWord[i]) return false;
  }
  return true;
}

void checkMembers(const Configuration& configuration) {
  for (const TextField* member : members(configuration)) {
    fuzz::checkField(*member);
    FUZZ_CHECK(member->formPointer() <= 1);
  }
  // The optional eighth record: null, or the one word that chooses the FreeRADIUS form.
  const TextField& form = configuration.usersFileForm;
  fuzz::checkField(form);
  FUZZ_CHECK(form.isNull() || isFreeRadius(form.activePart()));
  FUZZ_CHECK((chosenUsersFileForm(configuration) == UsersFileForm::FreeRadius) == !form.isNull());
  // The optional ninth: null, or a command that holds more than blanks.
  const TextField& command = configuration.reloadCommand;
  fuzz::checkField(command);
  FUZZ_CHECK(command.formPointer() <= 1);
  FUZZ_CHECK(command.isNull() ||
             command.activePart().find_first_not_of(' ') != std::string_view::npos);
  // The optional eleventh: null, or a connection string that holds more than blanks, and only
  // with accounting switched on.
  const TextField& accounting = configuration.accountingConnection;
  fuzz::checkField(accounting);
  FUZZ_CHECK(accounting.formPointer() <= 1);
  FUZZ_CHECK(accounting.isNull() ||
             accounting.activePart().find_first_not_of(' ') != std::string_view::npos);
  const std::string_view on = configuration.addLogToBilling.activePart();
  FUZZ_CHECK(accounting.isNull() || (!on.empty() && (on[0] == 'Y' || on[0] == 'y')));
}

// True when load returned; false when it stopped the program.
bool loads(MemoryFileSystem& files, Configuration& configuration, Console& console) {
  IoTrap trap;
  TextField trapInfo(22);
  RecordFile configFile(files, trap);
  try {
    load(configuration, configFile, trap, trapInfo, console);
  } catch (const StopRequest&) {
    checkMembers(configuration);
    FUZZ_CHECK(!configFile.isOpen());
    return false;
  } catch (const ConfigurationError& error) {
    // A file that ends too early has its members read so far as any other.
    if (error.status == kUnreadableConfigurationStatus) checkMembers(configuration);
    FUZZ_CHECK(!configFile.isOpen());
    return false;
  }
  checkMembers(configuration);
  FUZZ_CHECK(!configFile.isOpen());
  FUZZ_CHECK(trap.handler() == Handler::Dialog);
  // The users list is never to be written over the settings.
  FileStatus users, settings;
  const std::string usersPath = findHostPath(files, configuration.outputPath);
  if (!usersPath.empty() && files.status(usersPath, true, &users) == 0 && users.exists &&
      files.status("/DIALMATE.CFG", true, &settings) == 0) {
    FUZZ_CHECK(!(users.identity == settings.identity));
  }
  return true;
}

}  // namespace
}  // namespace dialmate

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dialmate;
  MemoryFileSystem files;
  files.putFile("/DIALMATE.CFG", std::string(reinterpret_cast<const char*>(data), size));
  FakeClock clock;
  fuzz::QuietTerminal terminal;
  Console console(terminal, clock);
  console.start();
  flags = {};

  Configuration loaded;
  if (!loads(files, loaded, console)) return 0;

  IoTrap trap;
  RecordFile configFile(files, trap);
  save(loaded, configFile);
  FUZZ_CHECK(!configFile.isOpen());
  Configuration again;
  FUZZ_CHECK(loads(files, again, console));
  auto before = members(loaded);
  auto after = members(again);
  for (std::size_t i = 0; i < before.size(); ++i) {
    FUZZ_CHECK(before[i]->activePart() == after[i]->activePart());
  }
  // save writes the seven settings only: the eighth and ninth are the operator's, added by hand.
  FUZZ_CHECK(again.usersFileForm.isNull());
  FUZZ_CHECK(again.reloadCommand.isNull());
  return 0;
}
