#include "platform/host_error.h"

#include <cstring>

namespace dialmate {

std::string hostErrorText(int code) {
  // strerrordesc_np: the C library's own text, never translated and never a shared buffer.
  if (const char* text = ::strerrordesc_np(code)) return text;
  return "error " + std::to_string(code);
}

}  // namespace dialmate
