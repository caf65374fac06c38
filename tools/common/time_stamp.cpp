/*
 * Formats the platform clock's local time as a date, the given separator, and the time of day to
 * the millisecond.
 */
#include "tools/common/time_stamp.h"

#include <cstdio>

#include "platform/clock.h"

namespace tools {

std::string TimeStamp(char separator) {
  platform::LocalTime now = {};
  platform::ReadLocalTime(&now);
  char text[64];
  // The clock's month counts from zero, so month 0 prints as 01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", now.year, now.month + 1, now.day,
                separator, now.hour, now.minute, now.second, now.millisecond);
  return text;
}

}  // namespace tools
