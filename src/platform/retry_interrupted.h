// A host call made again while a signal interrupts it (-1 with EINTR): the program takes its
// signals at keyboard checks, never in the middle of a call.
#ifndef DIALMATE_PLATFORM_RETRY_INTERRUPTED_H_
#define DIALMATE_PLATFORM_RETRY_INTERRUPTED_H_

#include <cerrno>

namespace dialmate {

template <class Call>
auto retryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_RETRY_INTERRUPTED_H_
