#include <windows.h>

#include "platform/os_version.h"

namespace platform {

unsigned long SystemMajorVersion() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL answered = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
#pragma GCC diagnostic pop
  // A zero-filled record would read as a system older than any with verification, and a check
  // that is skipped accepts every file: without an answer the check is made.
  if (answered == FALSE)
    return kFirstVersionWithVerification;
  return version.dwMajorVersion;
}

}  // namespace platform
