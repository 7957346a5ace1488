// A clock that tests set themselves, so that no test waits for real time to pass.
//
// It starts at an arbitrary fixed point and moves only when a test sets or advances it, or when
// the memory terminal lets time pass during a wait for a key.
#ifndef DIALMATE_PLATFORM_TESTING_FAKE_CLOCK_H_
#define DIALMATE_PLATFORM_TESTING_FAKE_CLOCK_H_

#include "platform/clock.h"

namespace dialmate {

class FakeClock : public Clock {
 public:
  // The point at which every fake clock starts; tests state times relative to it.
  static constexpr TimePoint kStart = TimePoint(Duration(1'000'000));

  TimePoint now() override { return now_; }

  void set(TimePoint when) { now_ = when; }
  void advance(Duration by) { now_ += by; }
  // Time passed since kStart.
  Duration elapsed() const { return now_ - kStart; }

 private:
  TimePoint now_ = kStart;
};

}  // namespace dialmate

#endif  // DIALMATE_PLATFORM_TESTING_FAKE_CLOCK_H_
