#include "platform/posix/time_zone.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/file.h"

namespace platform::posix {

std::string TimeZoneFile(const char* tz, const char* tzdir) {
  if (tz == nullptr)
    return {};
  if (tz[0] == ':')
    ++tz;
  if (tz[0] == '\0')
    return {};
  if (tz[0] == '/')
    return tz;
  const std::string folder = tzdir != nullptr && tzdir[0] != '\0' ? tzdir : "/usr/share/zoneinfo";
  return folder + "/" + tz;
}

bool TimeZoneNamesNoRegularFile(const char* tz, const char* tzdir) {
  const std::string file = TimeZoneFile(tz, tzdir);
  if (file.empty())
    return false;
  // Found without being opened for reading (O_PATH): an open for reading of a FIFO waits for a
  // writer, and a device may act on being opened.
  const File found(::open(file.c_str(), O_PATH | O_CLOEXEC));
  struct stat info;
  return found.valid() && ::fstat(found.get(), &info) == 0 && !S_ISREG(info.st_mode);
}

void SettleTimeZone() {
  if (TimeZoneNamesNoRegularFile(std::getenv("TZ"), std::getenv("TZDIR")))
    ::unsetenv("TZ");
}

namespace {

// Before the entry runs, and before anything converts a time or loads a library.
[[maybe_unused]] const bool g_time_zone_settled = [] {
  SettleTimeZone();
  return true;
}();

}  // namespace

}  // namespace platform::posix
