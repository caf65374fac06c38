// Appending to a file in one step, on every platform, built on the descriptor calls of files.h.
#include "platform/files.h"

namespace platform {
namespace {

// A descriptor from OpenForAppend, closed on every way out.
class AppendDescriptor {
 public:
  explicit AppendDescriptor(const wchar_t* path) : error_(OpenForAppend(path, &fd_)) {}
  ~AppendDescriptor() { CloseFile(fd_); }
  AppendDescriptor(const AppendDescriptor&) = delete;
  AppendDescriptor& operator=(const AppendDescriptor&) = delete;
  bool open() const { return error_ == 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_;
};

}  // namespace

bool AppendToFile(const wchar_t* path, const std::string& bytes) {
  const AppendDescriptor file(path);
  if (!file.open())
    return false;
  const auto size = static_cast<unsigned>(bytes.size());
  return bytes.size() == size && WriteBytes(file.fd(), bytes.data(), size) == static_cast<int>(size);
}

}  // namespace platform
