#include "platform/sleep.h"

#include <windows.h>

namespace platform {

// Blocks via Sleep; a zero wait just yields the time slice.
void SleepMilliseconds(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

}  // namespace platform
