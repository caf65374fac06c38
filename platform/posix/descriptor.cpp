/*
 * Creates pipes and moves whole buffers through descriptors, retrying after EINTR and short
 * transfers. Reads with a deadline poll before each read, so a silent peer ends the read at the
 * deadline instead of blocking.
 */
#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform::posix {

bool MakePipe(File* read_end, File* write_end) {
  int fds[2];
  // Both ends are made close-on-exec in one call, so no child spawned meanwhile inherits them.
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
    // A zero-byte write counts as failure, so the loop cannot spin.
    if (put <= 0)
      return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

namespace {

// Waits until `fd` can be read, at most until `deadline`. Once it has passed (or the clock cannot
// be read), whatever can be read at once still counts.
bool ReadableBy(int fd, const Deadline& deadline) {
  while (true) {
    const std::uint32_t left = deadline.Left();
    struct pollfd readable = {fd, POLLIN, 0};
    // Milliseconds left are clamped to poll's int timeout; with 0 left, poll returns at once.
    const int polled = ::poll(&readable, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (polled < 0 && errno == EINTR) {
      // An interrupt once the deadline has passed ends the wait.
      if (left == 0)
        return false;
      continue;
    }
    return polled > 0;
  }
}

bool ReadAllBy(int fd, void* data, std::size_t size, const Deadline* deadline) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (deadline != nullptr && !ReadableBy(fd, *deadline))
      return false;
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means end of file before all bytes arrived: a failure.
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool WaitReadable(int fd, const Deadline& deadline) {
  return ReadableBy(fd, deadline);
}

bool ReadAll(int fd, void* data, std::size_t size) {
  return ReadAllBy(fd, data, size, nullptr);
}

bool ReadAll(int fd, void* data, std::size_t size, const Deadline& deadline) {
  return ReadAllBy(fd, data, size, &deadline);
}

}  // namespace platform::posix
