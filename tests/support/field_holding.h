// A field holding a given text, as a setting or a record left it.
#ifndef DIALMATE_TESTS_SUPPORT_FIELD_HOLDING_H_
#define DIALMATE_TESTS_SUPPORT_FIELD_HOLDING_H_

#include <cstddef>
#include <string_view>

#include "text/text_field.h"

namespace dialmate::testing_support {

// A field of the capacity whose buffer holds the text from position 1, blanks after it: form
// pointer 1 (or the one given) and logical length the text's, null when the text is empty. A
// text longer than the capacity is a failure of the test, and is cut.
TextField fieldHolding(std::size_t capacity, std::string_view text, std::size_t formPointer = 1);

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_FIELD_HOLDING_H_
