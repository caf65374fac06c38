/*
 * Monotonic clock in whole milliseconds, nanoseconds truncated; -1 when unreadable.
 */
#include <time.h>

#include "platform/deadline.h"

namespace platform {

std::int64_t MonotonicMilliseconds() {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return -1;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
