/*
 * Closes a File's owned descriptor on Reset or Close, keeping errno across Reset's close.
 */
#include "platform/file.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void File::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // Kept so the errno of a failed open passed to Reset survives the old descriptor's close.
    const int error = errno;
    ::close(fd_);
    errno = error;
  }
  fd_ = fd;
}

int File::Close() {
  if (fd_ < 0)
    return -1;
  return ::close(Release());
}

}  // namespace platform
