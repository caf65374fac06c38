// The calendar fields of a conversion to local time as a LocalTime, the same on every platform:
// each platform's clock converts its reading with its own C library, whose struct tm has the
// standard fields.
#include "platform/clock.h"

namespace platform {

LocalTime ToLocalTime(const std::tm& calendar, int millisecond) {
  LocalTime local = {};
  local.year = calendar.tm_year + 1900;
  local.month = calendar.tm_mon;
  local.day = calendar.tm_mday;
  local.hour = calendar.tm_hour;
  local.minute = calendar.tm_min;
  local.second = calendar.tm_sec;
  local.millisecond = millisecond;
  return local;
}

}  // namespace platform
