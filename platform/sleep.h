// Waiting on the calling thread.
#pragma once

#include <cstdint>

namespace platform {

// Blocks the calling thread for `milliseconds`.
//
// This operation is alone in its library (platform_sleep), so that a test build of the whole
// program can supply its own definition at link time and make its waits short.
void SleepMilliseconds(std::uint32_t milliseconds);

}  // namespace platform
