// How the spawn code marks a child's descriptors close-on-exec where close_range cannot: the spawn
// code's own, and its tests'. Callers that start programs read platform/posix/spawn.h.
#pragma once

namespace platform::posix {

// Marks every open descriptor from 3 up close-on-exec, reading the list of open descriptors from
// /proc/self/fd: where close_range cannot do it. Async-signal-safe. False when the list cannot be
// read.
bool MarkCloseOnExecFromProcList();

}  // namespace platform::posix
