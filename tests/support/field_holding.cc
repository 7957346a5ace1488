/*
 * Builds a test's field by writing straight into its buffer, then setting the pointers that bound
 * the text.
 */
#include "tests/support/field_holding.h"

#include <gtest/gtest.h>

namespace dialmate::testing_support {

TextField fieldHolding(std::size_t capacity, std::string_view text, std::size_t formPointer) {
  TextField field(capacity);
  EXPECT_LE(text.size(), capacity) << "longer than the field can hold: " << text;
  // EXPECT_LE lets the test go on, so the cut keeps the copy inside the buffer.
  text = text.substr(0, capacity);
  text.copy(field.buffer(), text.size());
  field.setPointers(text.empty() ? 0 : formPointer, text.size());
  return field;
}

}  // namespace dialmate::testing_support
