#include <time.h>

#include "platform/clock.h"

namespace platform {

namespace {

// The last second this thread converted: the calendar fields stay the same for the whole second.
// Every value of the second is a time (-1 is the last second of 1969), so whether one has been
// converted yet is a flag of its own.
thread_local bool t_converted = false;
thread_local time_t t_converted_second = 0;
thread_local struct tm t_calendar;

}  // namespace

bool ReadLocalTime(LocalTime* now) {
  struct timespec reading;
  if (::clock_gettime(CLOCK_REALTIME, &reading) != 0)
    return false;
  if (!t_converted || reading.tv_sec != t_converted_second) {
    t_converted = false;
    if (::localtime_r(&reading.tv_sec, &t_calendar) == nullptr)
      return false;
    t_converted = true;
    t_converted_second = reading.tv_sec;
  }
  *now = ToLocalTime(t_calendar, static_cast<int>(reading.tv_nsec / 1000000));
  return true;
}

}  // namespace platform
