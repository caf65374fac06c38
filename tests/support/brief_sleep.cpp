// Stands in for the wait at link time in a test build of the whole program: every wait lasts a
// hundredth of what is asked, as the fast clock of the Linux end-to-end runs makes it, so that a
// run's 20-second wait takes 200 ms. The shipped program always waits in full.
#include <chrono>
#include <thread>

#include "platform/sleep.h"

void platform::SleepMilliseconds(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(milliseconds) * 10);
}
