#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

bool MakePipe(File* read_end, File* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

namespace {

long long MonotonicMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

namespace {

// Waits until `fd` can be read, at most until `deadline` on the monotonic clock.
bool ReadableBy(int fd, long long deadline) {
  while (true) {
    const long long left = deadline - MonotonicMs();
    struct pollfd readable = {fd, POLLIN, 0};
    const int polled = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno == EINTR)
      continue;
    return polled > 0;
  }
}

}  // namespace

bool WaitReadable(int fd, int limit_ms) {
  return ReadableBy(fd, MonotonicMs() + limit_ms);
}

bool ReadAll(int fd, void* data, std::size_t size, int limit_ms) {
  const long long deadline = limit_ms < 0 ? 0 : MonotonicMs() + limit_ms;
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (limit_ms >= 0 && !ReadableBy(fd, deadline))
      return false;
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform::posix
