/*
 * Closes the handle a Handle owns.
 */
#include "platform/win32/handle.h"

namespace platform::win32 {

void Handle::Reset(HANDLE handle) {
  if (valid() && handle_ != handle) {
    const DWORD last_error = GetLastError();
    CloseHandle(handle_);
    SetLastError(last_error);
  }
  handle_ = handle;
}

bool Handle::Close() {
  // None held: INVALID_HANDLE_VALUE is cleared to null too, and false is returned.
  if (!valid()) {
    handle_ = nullptr;
    return false;
  }
  return CloseHandle(Release()) != FALSE;
}

}  // namespace platform::win32
