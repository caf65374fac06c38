// Time limits on waits for other processes, measured on a clock that only moves forward.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on the system's monotonic clock (unaffected by changes of the wall clock), or -1
// when the clock cannot be read.
std::int64_t MonotonicMilliseconds();

// A moment `milliseconds` from its making, on the monotonic clock. A clock that cannot be read
// counts as the moment passed, so that a wait bounded by a deadline always ends.
class Deadline {
 public:
  explicit Deadline(std::uint32_t milliseconds);

  bool Passed() const { return Left() == 0; }
  // What is left of the time, 0 once it has passed.
  std::uint32_t Left() const;

 private:
  std::int64_t end_;  // -1: the clock could not be read
};

}  // namespace platform
