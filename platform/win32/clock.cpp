/*
 * Reads local calendar time with milliseconds; false only when the seconds cannot be converted to
 * a local date.
 */
#include <sys/timeb.h>
#include <time.h>

#include "platform/clock.h"

namespace platform {

bool ReadLocalTime(LocalTime* now) {
  struct __timeb64 reading;
  _ftime64(&reading);
  struct tm calendar;
  if (_localtime64_s(&calendar, &reading.time) != 0)
    return false;
  *now = ToLocalTime(calendar, reading.millitm);
  return true;
}

}  // namespace platform
