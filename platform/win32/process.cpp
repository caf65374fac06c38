#include "platform/process.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace platform {

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

unsigned long CurrentThreadId() {
  return GetCurrentThreadId();
}

void ExitProcessNow(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void KeepRunningPastFileSizeLimit() {
  // Windows ends no process for the size of its files: a write that cannot go in fails.
}

std::size_t GetExecutablePath(wchar_t* path, std::size_t capacity) {
  if (path == nullptr || capacity == 0)
    return 0;
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(capacity));
  // A path that filled the buffer may have been cut: refused.
  if (length == 0 || length >= capacity) {
    path[0] = L'\0';
    return 0;
  }
  return length;
}

// What the caller holds of a started child: its process and its thread, closed in the reverse order
// of their declaration, the thread first. A start that failed opened nothing and holds nothing.
struct ChildProcess::Impl {
  win32::Handle process;
  win32::Handle thread;
};

std::unique_ptr<ChildProcess> ChildProcess::Create(wchar_t* command_line, std::uint16_t show_window) {
  // This program's own start-up information, with only the show-window setting applied: no
  // inherited position, size, console or standard handles.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show_window;
  auto impl = std::make_unique<Impl>();
  // No handle of this program's is inherited, whether or not it is marked inheritable.
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;  // whatever the failed call left in `info` is no handle of ours
  impl->process.Reset(info.hProcess);
  impl->thread.Reset(info.hThread);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::WaitForExit(std::uint32_t milliseconds) {
  return WaitForSingleObject(impl_->process.get(), milliseconds) == WAIT_OBJECT_0;
}

bool ChildProcess::WaitForInputIdle(std::uint32_t milliseconds) {
  return ::WaitForInputIdle(impl_->process.get(), milliseconds) == 0;
}

}  // namespace platform
