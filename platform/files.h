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
//
// The deletion to use by default: for a file the caller names but does not itself open, such as the
// configuration that the reset removes or the log removed before a run starts. On Windows it is the
// system's deletion (DeleteFileW): it answers yes or no, and a failure's reason is the system's error
// code alone, read through LastErrorCode (errno is left as it was). An empty path deletes nothing;
// on POSIX it leaves no reason either.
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
//
// The run-time library's deletion (_wunlink on Windows), the counterpart of the descriptor calls
// above: for a caller that also opens the file through OpenForAppend and speaks the library's 0 / -1,
// as the log appender does for its own file (deleted when its mutex is created, and by Clear). It
// removes exactly what DeleteFileAt removes, on the same conditions, and leaves the same system error
// as the last error (kFileInUseError while the file is open for appending); on Windows it also sets
// errno to the library's own, coarser code (EACCES for a file in use, ENOENT for a missing one), which
// DeleteFileAt never touches. Compare the reason with kFileInUseError through LastErrorCode with
// either, never through errno. An empty path fails, with ENOENT as the reason on POSIX.
int UnlinkFile(const wchar_t* path);

}  // namespace platform
