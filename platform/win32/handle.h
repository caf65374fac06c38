// A handle of the system's, owned: it closes when its owner goes.
#pragma once

#include <windows.h>

namespace platform::win32 {

// Holds one handle that the system handed out (a file, a process, a thread, a mutex, an event) and
// closes it with CloseHandle when the owner goes, is reset or takes another by move; nothing in
// the program closes a handle by hand. Both null and INVALID_HANDLE_VALUE stand for none, since
// the system's calls report a failure with one or the other (CreateMutexW null, CreateFileW
// INVALID_HANDLE_VALUE): a call's result goes into an owner as it comes. A pseudo-handle
// (GetCurrentProcess, GetCurrentThread) is no handle to own. Moved, the handle goes with the move
// and the source is left holding none; it is never copied.
//
// A close through the owner leaves the thread's last error as it was, so that an owner going out of
// scope on a failure's way out never replaces the reason that the failure left behind; only Close
// reports how the close itself went.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up without closing it, and holds none.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes the handle held, if any (unless it is `handle` itself), and holds `handle` instead.
  void Reset(HANDLE handle = nullptr);
  // Closes the handle held and holds none. True when it closed; false when it did not, with the
  // reason in the last error, or when none was held.
  bool Close();

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace platform::win32
