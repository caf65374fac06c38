/*
 * Milliseconds since system start, from the system's 64-bit tick count.
 */
#include <windows.h>

#include "platform/deadline.h"

namespace platform {

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace platform
