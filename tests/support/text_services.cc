/*
 * Brings the newly built services, and the flags that outlive them, to a known start for each
 * test.
 */
#include "tests/support/text_services.h"

#include <string_view>

namespace dialmate::testing_support {

TextServices::TextServices() {
  flags = ConditionFlags{};
  console.start();
  trapInfo.setPointers(1, trapInfo.capacity());
  // The handler keeps this, so the object must not move.
  trap.setUnhandled(
      [this](std::string_view errorText) { unhandledErrors.emplace_back(errorText); });
}

}  // namespace dialmate::testing_support
