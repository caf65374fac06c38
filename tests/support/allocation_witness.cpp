// A preload that notes every allocation that fails: one byte in the file that
// ALLOCATION_WITNESS_RECORD names, for each malloc, calloc or realloc that returned nothing. Loaded
// ahead of libfiu's, it sees what libfiu made fail, and so tells a run in which allocations failed
// from one in which the function named for the failures never was where libfiu looks (a function
// that hands its work on by a jump keeps no frame on the stack). Nothing here may allocate.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Malloc = void* (*)(std::size_t);
using Calloc = void* (*)(std::size_t, std::size_t);
using Realloc = void* (*)(void*, std::size_t);
using Free = void (*)(void*);

int g_record = -1;

// The allocations made while the next library's functions are looked up (the lookup may allocate
// itself): from a buffer of their own, never given back.
alignas(std::max_align_t) char g_early[8192];
std::size_t g_early_used = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_looking_up = false;

void* Early(std::size_t size) {
  const std::size_t step =
      (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  if (step > sizeof g_early - g_early_used)
    return nullptr;
  void* block = g_early + g_early_used;
  g_early_used += step;
  std::memset(block, 0, size);
  return block;
}

bool IsEarly(const void* block) {
  return block >= g_early && block < g_early + sizeof g_early;
}

Malloc g_malloc = nullptr;
Calloc g_calloc = nullptr;
Realloc g_realloc = nullptr;
Free g_free = nullptr;

// Looks the next library's functions up, once (the lookup itself allocates and frees).
void Resolve() {
  if (g_free != nullptr)
    return;
  t_looking_up = true;
  g_malloc = reinterpret_cast<Malloc>(::dlsym(RTLD_NEXT, "malloc"));
  g_calloc = reinterpret_cast<Calloc>(::dlsym(RTLD_NEXT, "calloc"));
  g_realloc = reinterpret_cast<Realloc>(::dlsym(RTLD_NEXT, "realloc"));
  g_free = reinterpret_cast<Free>(::dlsym(RTLD_NEXT, "free"));
  t_looking_up = false;
}

void* Noted(void* block, std::size_t size) {
  if (block == nullptr && size > 0 && g_record >= 0) {
    const char failed = 'x';
    [[maybe_unused]] const ssize_t written = ::write(g_record, &failed, 1);
  }
  return block;
}

__attribute__((constructor)) void Start() {
  const char* record = std::getenv("ALLOCATION_WITNESS_RECORD");
  if (record != nullptr && record[0] != '\0')
    g_record = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (t_looking_up)
    return Early(size);
  Resolve();
  return Noted(g_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (t_looking_up)
    return count != 0 && size > SIZE_MAX / count ? nullptr : Early(count * size);
  Resolve();
  return Noted(g_calloc(count, size), count * size);
}

void* realloc(void* block, std::size_t size) {
  if (IsEarly(block) || t_looking_up) {
    void* moved = malloc(size);
    if (moved != nullptr && block != nullptr) {
      const std::size_t left =
          IsEarly(block) ? static_cast<std::size_t>(g_early + sizeof g_early - static_cast<char*>(block))
                         : size;
      std::memcpy(moved, block, std::min(size, left));
    }
    return moved;
  }
  Resolve();
  return Noted(g_realloc(block, size), size);
}

// What is freed during the lookup stays: the functions to give it back are not known yet.
void free(void* block) {
  if (block == nullptr || IsEarly(block) || t_looking_up)
    return;
  Resolve();
  g_free(block);
}

}  // extern "C"
