#define DIALMATE_LIBPQ_LOADER
#include "platform/libpq_library.h"

#include <dlfcn.h>

#include <mutex>

namespace dialmate {
namespace {

// The soname of Debian's libpq5: its interface has kept this number since PostgreSQL 8.
constexpr const char* kLibpq = "libpq.so.5";

LibpqFunctions functions;
std::string failure;

void load() {
  void* library = dlopen(kLibpq, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    failure = "libpq cannot be loaded (Debian's libpq5): ";
    failure += reason != nullptr ? reason : kLibpq;
    return;
  }
#define DIALMATE_LIBPQ_LOAD(name)                                                    \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name)); \
  if (functions.name == nullptr && failure.empty()) {                                 \
    failure = std::string(kLibpq) + " has no " #name;                                 \
  }
  DIALMATE_LIBPQ_FUNCTIONS(DIALMATE_LIBPQ_LOAD)
#undef DIALMATE_LIBPQ_LOAD
}

}  // namespace

bool loadLibpq(std::string& reason) {
  static std::once_flag once;
  std::call_once(once, load);
  reason = failure;
  return failure.empty();
}

const LibpqFunctions& libpq() { return functions; }

}  // namespace dialmate
