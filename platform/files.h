// Files: deletion, and the low-level descriptor calls that the log appender is built on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// The error of a deletion that failed because some process has the file open for appending (see
// OpenForAppend): the system's sharing violation.
extern const int kFileInUseError;

// Deletes the file at `path`. A link is removed itself and its target stays. Returns true only when
// a file was removed; a folder is never removed, and neither is a file that some process has open
// for appending (the reason, kFileInUseError, is left as the thread's last error).
bool DeleteFileAt(const wchar_t* path);

// Opens `path` for appending: write-only, every write goes to the then-current end of the file, the
// file is created when missing (writable for its owner) and never truncated, bytes are written
// untranslated, other openers may read and write it meanwhile but nobody may delete it while the
// descriptor is open, and started child processes never inherit the descriptor. Only a plain file
// is opened, never through a link in the last part of `path` (a link there is refused, as a FIFO or
// a device is), and the open never waits for a reader or writer at the other end of anything. Returns
// 0 with `*file` holding the descriptor, or returns an error code with `*file` holding none (what it
// held before is closed either way).
int OpenForAppend(const wchar_t* path, File* file);

// Moves `file` to the end of its file and returns the new position, or -1 on failure (also for a
// file whose length does not fit in 31 bits, and when `file` holds none).
std::int32_t SeekToEnd(const File& file);

// Appends all `size` bytes to `file` (opened by OpenForAppend), going on after a write that put only
// part of them in. Returns `size`, or -1 (also when `file` holds none) when they cannot all go in:
// then the part that did is cut off again, and the file ends where it ended before. The caller keeps
// every other writer of the file waiting meanwhile, as the log's mutex does.
int WriteBytes(const File& file, const void* data, unsigned size);

// Appends `bytes` to the file at `path` in one write, with the file opened as OpenForAppend opens it
// (created when missing, only a plain file, never through a link). True when every byte was written.
bool AppendToFile(const wchar_t* path, const std::string& bytes);

// Deletes the file at `path`, as DeleteFileAt does. Returns 0 on success; on failure returns -1 and
// leaves the reason as the thread's last error (see diagnostics.h).
int UnlinkFile(const wchar_t* path);

}  // namespace platform
