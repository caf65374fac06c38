#include <time.h>

#include "platform/clock.h"
#include "platform/posix/time_zone.h"

namespace platform {

namespace {

// The last second this thread converted, as calendar fields: they stay the same for the whole
// second. Every value of the second is a time (-1 is the last second of 1969), so whether one has
// been converted yet is a flag of its own.
thread_local bool t_converted = false;
thread_local time_t t_converted_second = 0;
thread_local LocalTime t_second;

}  // namespace

bool ReadLocalTime(LocalTime* now) {
  // Settled once more before this process's first conversion, should a static object of another
  // file convert before this file's own settled the zone.
  static const bool settled = [] {
    posix::SettleTimeZone();
    return true;
  }();
  (void)settled;
  struct timespec reading;
  if (::clock_gettime(CLOCK_REALTIME, &reading) != 0)
    return false;
  if (!t_converted || reading.tv_sec != t_converted_second) {
    t_converted = false;
    struct tm calendar;
    if (::localtime_r(&reading.tv_sec, &calendar) == nullptr)
      return false;
    t_second = ToLocalTime(calendar, 0);
    t_converted = true;
    t_converted_second = reading.tv_sec;
  }
  *now = t_second;
  now->millisecond = static_cast<int>(reading.tv_nsec / 1000000);
  return true;
}

}  // namespace platform
