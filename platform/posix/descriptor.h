// Descriptors on POSIX: their owner, pipes, and reads and writes of a whole span.
#pragma once

#include <cstddef>

#include "platform/deadline.h"
#include "platform/file.h"

namespace platform::posix {

// On POSIX the run-time library's descriptors are the system's own, so the portable owner, File,
// serves for every descriptor here: pipes, process descriptors, folders, files.

// A pipe whose ends both close at exec. False when none can be made.
bool MakePipe(File* read_end, File* write_end);

// Writes or reads all `size` bytes, going on after interruptions. False when the descriptor fails
// or, for a read, ends first, or when the read is not done by `deadline`. All are
// async-signal-safe.
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadAll(int fd, void* data, std::size_t size);
bool ReadAll(int fd, void* data, std::size_t size, const Deadline& deadline);

// Waits until `fd` can be read without blocking (its end, too, can be read so), at most until
// `deadline`. False when it could not be, in time or at all.
bool WaitReadable(int fd, const Deadline& deadline);

}  // namespace platform::posix
