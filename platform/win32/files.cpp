#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace platform {

const int kFileInUseError = ERROR_SHARING_VIOLATION;

bool DeleteFileAt(const wchar_t* path) {
  return DeleteFileW(path) != FALSE;
}

int OpenForAppend(const wchar_t* path, File* file) {
  // _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, shared for reading and writing, created writable.
  static_assert((_O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY) == 0x8109);
  static_assert((_S_IREAD | _S_IWRITE) == 0x180);
  file->Reset();
  int fd = -1;
  const int error =
      _wsopen_s(&fd, path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  file->Reset(fd);
  return error;
}

std::int32_t SeekToEnd(const File& file) {
  return _lseek(file.get(), 0, SEEK_END);
}

int WriteBytes(const File& file, const void* data, unsigned size) {
  const int fd = file.get();
  const auto* bytes = static_cast<const char*>(data);
  unsigned done = 0;
  // Where these bytes began and where they end so far, learnt only once a write falls short; `end`
  // is -1 once they are no longer one run of bytes.
  __int64 start = -1;
  __int64 end = -1;
  while (done < size) {
    const int written = _write(fd, bytes + done, size - done);
    if (written <= 0) {
      // What did go in is cut off again, so that the next bytes do not continue a fragment; only
      // while nothing stands after them, so that no other writer's bytes go with them.
      if (done > 0 && start >= 0 && end >= 0 && _filelengthi64(fd) == end)
        _chsize_s(fd, start);
      return -1;
    }
    if (done == 0 && static_cast<unsigned>(written) < size) {
      const __int64 after = _lseeki64(fd, 0, SEEK_CUR);
      start = after >= written ? after - written : -1;
      end = start >= 0 ? after : -1;
    } else if (done > 0 && end >= 0) {
      const __int64 after = _lseeki64(fd, 0, SEEK_CUR);
      end = after - written == end ? after : -1;
    }
    done += static_cast<unsigned>(written);
  }
  return static_cast<int>(size);
}

int UnlinkFile(const wchar_t* path) {
  return _wunlink(path);
}

}  // namespace platform
