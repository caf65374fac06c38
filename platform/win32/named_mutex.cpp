/*
 * Wraps a system mutex, named or private, requested with initial ownership. Every acquire is a
 * wait on its handle whose result becomes a WaitOutcome, and Release gives ownership back. Impl
 * holds the owned handle, which is closed when the NamedMutex goes.
 */
#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace platform {

struct NamedMutex::Impl {
  win32::Handle handle;
};

namespace {

WaitOutcome Wait(HANDLE handle, DWORD milliseconds) {
  switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitOutcome::kOwned;
    // The previous owner ended without releasing, so this thread now owns the mutex, but what the
    // mutex guarded may be half-changed.
    case WAIT_ABANDONED:
      return WaitOutcome::kAbandoned;
    case WAIT_TIMEOUT:
      return WaitOutcome::kBusy;
    // WAIT_FAILED or any other value.
    default:
      return WaitOutcome::kFailed;
  }
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateOwned(const std::wstring& name, bool* created) {
  *created = false;
  // Default security, initial ownership (granted only to the creator), no namespace prefix.
  win32::Handle handle(CreateMutexW(nullptr, TRUE, name.c_str()));
  if (!handle.valid())
    return nullptr;
  *created = GetLastError() != ERROR_ALREADY_EXISTS;
  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

std::unique_ptr<NamedMutex> NamedMutex::CreatePrivateOwned() {
  win32::Handle handle(CreateMutexW(nullptr, TRUE, nullptr));
  if (!handle.valid())
    return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() = default;

WaitOutcome NamedMutex::TryAcquire() {
  return Wait(impl_->handle.get(), 0);
}

WaitOutcome NamedMutex::Acquire() {
  return Wait(impl_->handle.get(), INFINITE);
}

WaitOutcome NamedMutex::AcquireWithin(std::uint32_t milliseconds) {
  return Wait(impl_->handle.get(), milliseconds);
}

bool NamedMutex::Release() {
  return ReleaseMutex(impl_->handle.get()) != FALSE;
}

}  // namespace platform
