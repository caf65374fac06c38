/*
 * Sleeps for the given milliseconds, resuming after each signal interruption with only the time
 * still left.
 */
#include <time.h>

#include <cerrno>

#include "platform/sleep.h"

namespace platform {

void SleepMilliseconds(std::uint32_t milliseconds) {
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  // For example, 1500 ms splits into 1 s and 500000000 ns.
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
