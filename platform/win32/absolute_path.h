// Whether a Windows name stands alone, whatever the current folder and drive.
#pragma once

namespace platform::win32 {

// True for a name from a drive's root ("C:\...") or a network share ("\\server\share\...", also
// "\\?\..."), either separator. Every other name depends on the current folder ("reldata",
// ".\rel2") or the current drive ("\rooted") or that drive's own current folder ("C:rel").
inline bool IsAbsolutePath(const wchar_t* path) {
  if (path == nullptr)
    return false;
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (separator(path[0]))
    return separator(path[1]) && path[2] != L'\0';
  const bool drive = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  return drive && path[1] == L':' && separator(path[2]);
}

}  // namespace platform::win32
