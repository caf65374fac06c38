#include "platform/module.h"

#include <windows.h>

namespace platform {
namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// A name from a root: "X:\...", "\\server\..." or "\..." (either separator), which the loader
// takes as it stands. Every other name is searched for.
bool IsFullName(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0')
    return false;
  if (IsSeparator(path[0]))
    return true;
  const bool drive = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  return drive && path[1] == L':' && IsSeparator(path[2]);
}

}  // namespace

ModuleHandle FindLoadedModule(const wchar_t* file_name) {
  return GetModuleHandleW(file_name);
}

ModuleHandle LoadModule(const wchar_t* path) {
  // A relative name would be searched for along the system's library search order (the current
  // folder and PATH among its places): only a file named in full is ever loaded.
  if (!IsFullName(path))
    return nullptr;
  return LoadLibraryW(path);
}

void* FindExport(ModuleHandle module, const char* name) {
  if (module == nullptr)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
