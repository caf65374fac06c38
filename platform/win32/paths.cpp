#include "platform/paths.h"

#include <cwchar>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "platform/win32/absolute_path.h"

namespace platform {

long GetAppDataFolder(wchar_t* folder) {
  wchar_t found[kMaxPath] = {};
  const HRESULT result = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, found);
  if (FAILED(result))
    return result;
  // The shell gives the user's folder setting as it stands, also a relative name. Such a name
  // would be taken from wherever the program was started, and nothing there is the user's: it
  // counts as no folder.
  if (!win32::IsAbsolutePath(found))
    return E_FAIL;
  std::wmemcpy(folder, found, kMaxPath);
  return result;
}

bool AppendPath(wchar_t* path, const wchar_t* more) {
  return PathAppendW(path, more) != FALSE;
}

bool CombinePath(wchar_t* dest, const wchar_t* dir, const wchar_t* file) {
  return PathCombineW(dest, dir, file) != nullptr;
}

bool RemoveFileSpec(wchar_t* path) {
  return PathRemoveFileSpecW(path) != FALSE;
}

bool PathExists(const wchar_t* path) {
  return PathFileExistsW(path) != FALSE;
}

std::filesystem::path ToFileSystemPath(const wchar_t* path) {
  // Names are wide text here, which the library takes as it is.
  return std::filesystem::path(path != nullptr ? path : L"");
}

const wchar_t* FindTextNoCase(const wchar_t* haystack, const wchar_t* needle) {
  if (haystack == nullptr || needle == nullptr)
    return nullptr;
  return StrStrIW(haystack, needle);
}

}  // namespace platform
