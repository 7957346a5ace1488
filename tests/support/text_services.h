// The text services as the driver builds them, on in-memory hosts: what a test of a record
// file, a converter, the configuration or the dialog needs around it.
#ifndef DIALMATE_TESTS_SUPPORT_TEXT_SERVICES_H_
#define DIALMATE_TESTS_SUPPORT_TEXT_SERVICES_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/memory_terminal.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/text_field.h"

namespace dialmate::testing_support {

// Built in the order of the members, and made ready as the driver makes them: the condition
// flags cleared, the console started, the trap's information field all blanks. The record files
// of a test are made on `files` and `trap`.
struct TextServices {
  TextServices();
  TextServices(const TextServices&) = delete;
  TextServices& operator=(const TextServices&) = delete;

  // The host's files, in memory: set up and looked at through its own calls (putFile,
  // contents, ...). A relative path starts at its root, which stands for the current directory.
  MemoryFileSystem host;
  // What the program's code is given: the host through the fault wrapper, no fault set.
  FaultFileSystem files{host};
  // Moves only when a test moves it, or a wait for a key lets the time to the key pass.
  FakeClock clock;
  // 80 x 25; keys are typed on it at times of the clock.
  MemoryTerminal terminal{clock};
  Console console{terminal, clock};
  IoTrap trap;
  TextField trapInfo{22};
  // The error texts that reached the trap with no handler armed, in order (where the driver
  // shows its error line); the trap then throws StopRequest.
  std::vector<std::string> unhandledErrors;
};

// The same as a GoogleTest fixture.
class TextServicesTest : public ::testing::Test, public TextServices {};

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_TEXT_SERVICES_H_
