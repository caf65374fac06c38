// A preload for the tests that makes a swap certain to land between a check and the use of what was
// checked, as another user racing the run could make it land: once, right before the first call of
// one kind, it exchanges two paths (renameat2 with RENAME_EXCHANGE), a folder or link with another.
//
//   TIDYHAND_SWAP_BEFORE  "dlopen": before the first load of a library; "unlink": before the first
//                         removal of a name whose last part is TIDYHAND_SWAP_NAME; "create": before
//                         the first open that may create such a name (O_CREAT)
//   TIDYHAND_SWAP_NAME    the last part of the name, for "unlink" and "create"
//   TIDYHAND_SWAP_A, TIDYHAND_SWAP_B  the two paths exchanged
//
// The environment is read when the preload is loaded and then removed, so that nothing the program
// starts swaps again.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace {

// Plain buffers: the preload's constructor runs before any of its objects would be constructed.
char g_before[16];
char g_name[256];
char g_a[4096];
char g_b[4096];
bool g_done = true;

void Take(const char* name, char* into, std::size_t size) {
  const char* value = std::getenv(name);
  if (value != nullptr && std::strlen(value) < size)
    std::strcpy(into, value);
  ::unsetenv(name);
}

__attribute__((constructor)) void ReadEnvironment() {
  Take("TIDYHAND_SWAP_BEFORE", g_before, sizeof g_before);
  Take("TIDYHAND_SWAP_NAME", g_name, sizeof g_name);
  Take("TIDYHAND_SWAP_A", g_a, sizeof g_a);
  Take("TIDYHAND_SWAP_B", g_b, sizeof g_b);
  g_done = g_before[0] == '\0' || g_a[0] == '\0' || g_b[0] == '\0';
}

bool LastPartIs(const char* path) {
  if (path == nullptr)
    return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(g_name, slash != nullptr ? slash + 1 : path) == 0;
}

void SwapBefore(const char* kind, const char* path) {
  if (g_done || std::strcmp(g_before, kind) != 0 || (std::strcmp(kind, "dlopen") != 0 && !LastPartIs(path)))
    return;
  g_done = true;
  ::renameat2(AT_FDCWD, g_a, AT_FDCWD, g_b, RENAME_EXCHANGE);
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* dlopen(const char* path, int flags) {
  SwapBefore("dlopen", path);
  return Real<void* (*)(const char*, int)>("dlopen")(path, flags);
}

int unlink(const char* path) noexcept {
  SwapBefore("unlink", path);
  return Real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  SwapBefore("unlink", path);
  return Real<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

// The creating opens, with the mode that only they carry.
#define TIDYHAND_MODE_OF(flags)                         \
  mode_t mode = 0;                                      \
  if (((flags)&O_CREAT) != 0) {                         \
    va_list arguments;                                  \
    va_start(arguments, flags);                         \
    mode = static_cast<mode_t>(va_arg(arguments, int)); \
    va_end(arguments);                                  \
    SwapBefore("create", path);                         \
  }

int open(const char* path, int flags, ...) {
  TIDYHAND_MODE_OF(flags)
  return Real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  TIDYHAND_MODE_OF(flags)
  return Real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  TIDYHAND_MODE_OF(flags)
  return Real<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  TIDYHAND_MODE_OF(flags)
  return Real<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode);
}

}  // extern "C"
