// The process's time zone, made safe to convert with before the first conversion.
#pragma once

#include <string>

namespace platform::posix {

// The file that the C library reads the zone from for a TZ of `tz`, with TZDIR `tzdir` (either
// may be null, as when unset), as it resolves it: a leading colon is dropped; an absolute name is
// itself, any other one lies in the zone folder (TZDIR, else /usr/share/zoneinfo). Empty when
// `tz` names none: unset or empty (the system's default zone, or UTC), which the C library reads
// from no file the user names.
std::string TimeZoneFile(const char* tz, const char* tzdir);

// Whether `tz` (with `tzdir`) names a file that is there but is no regular file: a FIFO, a device,
// a folder. The C library would open it without O_NONBLOCK at the first conversion and wait there
// for a writer for ever. Told without opening it for reading (nothing blocks, no device acts), and
// false for a name that nothing answers to: the C library reads it as a rule such as EST5EDT.
bool TimeZoneNamesNoRegularFile(const char* tz, const char* tzdir);

// Drops TZ from the environment when it names no regular file, so that the process converts in
// the system's default zone instead, and so does every library it loads. Runs once, during the
// program's static initialisation (before any thread, and before any library is loaded) and
// again, to no effect, ahead of the first conversion of the clock.
void SettleTimeZone();

}  // namespace platform::posix
