#include "platform/module.h"

#include <windows.h>
#include <shlwapi.h>

namespace platform {

ModuleHandle FindLoadedModule(const wchar_t* file_name) {
  return GetModuleHandleW(file_name);
}

ModuleHandle LoadModule(const wchar_t* path) {
  // A relative name would be searched for along the system's library search order (the current
  // folder and PATH among its places): only a file named in full is ever loaded.
  if (path == nullptr || path[0] == L'\0' || PathIsRelativeW(path))
    return nullptr;
  return LoadLibraryW(path);
}

void* FindExport(ModuleHandle module, const char* name) {
  if (module == nullptr)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
