// Work run on a stack of the program's own, on the calling thread.
#pragma once

namespace platform {

// The work: let no exception out of it.
using OwnStackBody = void (*)(void* context) noexcept;

// The usable size of the stack, with an inaccessible guard page below it. Ample for the libraries'
// deepest frames (a chain's verification, a certificate store's decoding), whatever stack the
// program itself was given.
inline constexpr unsigned long kOwnStackBytes = 1ul << 20;

// Runs `body` with `context` to its end on a stack of kOwnStackBytes made for the call, on the
// calling thread (no thread is started), and returns true; false, without running it, when the
// stack cannot be made. A program started with a small stack (a limit of the user's) so still runs
// such work, and never dies part-way through it. Where the system gives every program the stack
// its file asks for, the work runs on the caller's stack.
bool RunOnOwnStack(OwnStackBody body, void* context);

}  // namespace platform
