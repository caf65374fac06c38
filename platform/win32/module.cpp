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

// Whether the loader takes the LOAD_LIBRARY_SEARCH_* flags: the systems that have them export
// AddDllDirectory along with them (Windows 8 and later, and Vista and 7 with the loader update).
bool KnowsSearchFlags() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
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
  // The libraries the library imports are searched for by name, and by default the current folder
  // and PATH are among the places: they come only from the library's own folder and the system's.
  if (KnowsSearchFlags())
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A system without the search flags (Vista and 7 without the loader update): the library's own
  // folder is searched first, in place of the program's, and the system's folder takes the current
  // folder's place in every later search of the process and of the programs it starts. The folder
  // is named, where an empty name would do on Windows, since some loaders take an empty name for no
  // setting and keep the current folder. The system's folders and PATH are still searched after
  // them.
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || !SetDllDirectoryW(system_folder))
    return nullptr;
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindExport(ModuleHandle module, const char* name) {
  if (module == nullptr)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
