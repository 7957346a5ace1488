/*
 * Turns a failed operation into a short error text and then into an exception. raise() builds the
 * text from the error number, a statement number and the host's code, and the state left by TRAP()
 * decides whether it goes to the information field or to the hook.
 */
#include "text/io_trap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text/stop.h"

namespace dialmate {

std::string formatErrorText(int number, std::uint32_t statement, int hostCode) {
  char text[32];
  if (hostCode != 0) {
    std::snprintf(text, sizeof text, "I%02X %08X  %05d", unsigned(number) & 0xFF, statement,
                  hostCode % 100000);
  } else {
    std::snprintf(text, sizeof text, "I%02X %08X", unsigned(number) & 0xFF, statement);
  }
  return text;
}

std::uint32_t statementId(const SourcePlace& where) {
  // The file's base name hashed into the upper half, the line in the lower: stable from build
  // to build, and enough for a developer to find the statement.
  const char* file = where.file_name();
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  std::uint32_t hash = 2166136261u;
  for (const char* c = file; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  // The hash's upper half is folded into its lower one before the shift drops it, so all 32 bits
  // count. Lines are kept modulo 65536.
  return ((hash ^ (hash >> 16)) << 16) | (where.line() & 0xFFFF);
}

void IoTrap::TRAP(Handler handler, TextField& infoField) {
  handler_ = handler;
  // Held by address: the field must live as long as the trap may fire.
  infoField_ = &infoField;
}

void IoTrap::raise(int number, const SourcePlace& where, int hostCode, std::string explanation,
                   std::string hostPath) {
  std::string text = formatErrorText(number, statementId(where), hostCode);
  if (handler_ != Handler::None) {
    Handler fired = handler_;
    // Disarmed before the throw, so an error on the handler's own route counts as unhandled unless
    // TRAP() is called again first.
    handler_ = Handler::None;
    if (infoField_ != nullptr) {
      std::size_t k = std::min(text.size(), infoField_->capacity());
      std::memcpy(infoField_->buffer(), text.data(), k);
      infoField_->setPointers(k == 0 ? 0 : 1, k);
    }
    throw IoError{fired, number, std::move(explanation), hostCode, std::move(hostPath)};
  }
  if (unhandled_) unhandled_(text);
  throw StopRequest{};
}

}  // namespace dialmate
