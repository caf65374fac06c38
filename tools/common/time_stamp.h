// The time stamps with which the companions record what they did.
#pragma once

#include <string>

namespace tools {

// The clock's local time now, as "2026-12-11<separator>04:23:14.123": the date, `separator`, and
// the time of day to the millisecond. Where the clock cannot be read it is
// "0000-01-00<separator>00:00:00.000".
std::string TimeStamp(char separator);

}  // namespace tools
