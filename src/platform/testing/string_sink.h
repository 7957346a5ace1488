// Collects the bytes of a screen renderer (screen_renderer.h) in a string, for the tests and
// fuzz targets that read what it sends.
#ifndef DIALMATE_PLATFORM_TESTING_STRING_SINK_H_
#define DIALMATE_PLATFORM_TESTING_STRING_SINK_H_

#include <string>
#include <string_view>
#include <utility>

#include "platform/screen_renderer.h"

namespace dialmate {

class StringSink : public ByteSink {
 public:
  void put(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::exchange(bytes_, {}); }

 private:
  std::string bytes_;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_STRING_SINK_H_
