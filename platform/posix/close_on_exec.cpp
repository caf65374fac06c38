/*
 * Walks /proc/self/fd with raw getdents64 calls into a stack buffer and sets close-on-exec on each
 * numbered descriptor above 2, skipping the listing descriptor, which O_CLOEXEC already covers.
 */
#include "platform/posix/close_on_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"

namespace platform::posix {

bool MarkCloseOnExecFromProcList() {
  const File owned(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!owned.valid())
    return false;
  const int list = owned.get();
  // getdents64 into a buffer of our own: opendir would allocate, which a forked child must not.
  alignas(8) char buffer[4096];
  bool complete = true;
  while (true) {
    // Zero ends the listing; a failed read stops the walk and reports an incomplete pass, though
    // descriptors already marked stay marked.
    const long got = ::syscall(SYS_getdents64, list, buffer, sizeof buffer);
    if (got == 0)
      break;
    if (got < 0) {
      complete = false;
      break;
    }
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      int fd = 0;
      // Names such as "." and ".." fail the digit test and are skipped; "17" parses to 17.
      bool number = entry->d_name[0] != '\0';
      for (const char* c = entry->d_name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
          number = false;
          break;
        }
        fd = fd * 10 + (*c - '0');
      }
      if (number && fd > 2 && fd != list)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  return complete;
}

}  // namespace platform::posix
