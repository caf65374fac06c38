/*
 * Looks up the module containing an address and returns its file path, or empty on any failure.
 */
#include "platform/testing/loaded_module.h"

#include <windows.h>

namespace platform {

std::wstring LoadedModulePath(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(module, path, 32768);
  // A length reaching the buffer's size means the name was cut, so the result is empty.
  return length == 0 || length >= 32768 ? std::wstring() : std::wstring(path, length);
}

}  // namespace platform
