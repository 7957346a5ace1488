/*
 * Builds an outcome that holds its own copy of the line, cut at the capacity: 250 characters are
 * stored as 200.
 */
#include "platform/command_runner.h"

#include <algorithm>

namespace dialmate {

CommandOutcome CommandOutcome::of(Ending ending, int code, std::string_view lastLine) {
  CommandOutcome outcome;
  outcome.ending = ending;
  outcome.code = code;
  outcome.lineLength = std::min(lastLine.size(), kLastLineCapacity);
  std::copy_n(lastLine.data(), outcome.lineLength, outcome.line.data());
  return outcome;
}

}  // namespace dialmate
