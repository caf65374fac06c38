// Appending to a file in one step, on every platform, built on the descriptor calls of files.h.
#include "platform/files.h"

namespace platform {

bool AppendToFile(const wchar_t* path, const std::string& bytes) {
  File file;
  if (OpenForAppend(path, &file) != 0)
    return false;
  const auto size = static_cast<unsigned>(bytes.size());
  return bytes.size() == size && WriteBytes(file, bytes.data(), size) == static_cast<int>(size);
}

}  // namespace platform
