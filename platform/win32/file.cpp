/*
 * Closing of a File's runtime descriptor on Windows.
 */
#include "platform/file.h"

#include <windows.h>
#include <errno.h>
#include <io.h>

namespace platform {

void File::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // errno and the last error survive the close, keeping a failure's reason.
    const DWORD last_error = GetLastError();
    const int error = errno;
    _close(fd_);
    errno = error;
    SetLastError(last_error);
  }
  fd_ = fd;
}

int File::Close() {
  if (fd_ < 0)
    return -1;
  return _close(Release());
}

}  // namespace platform
