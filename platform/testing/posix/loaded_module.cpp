#include "platform/testing/loaded_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/text.h"

namespace platform {

std::wstring LoadedModulePath(const void* address) {
  Dl_info info = {};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return {};
  // A library that the program loaded through the descriptor of its checked file bears the
  // descriptor's name, which the program keeps open: the file it names is the library's.
  constexpr const char kDescriptors[] = "/proc/self/fd/";
  if (std::strncmp(info.dli_fname, kDescriptors, sizeof kDescriptors - 1) == 0) {
    char target[PATH_MAX];
    const ssize_t size = ::readlink(info.dli_fname, target, sizeof target - 1);
    if (size > 0)
      return ToWide(std::string(target, static_cast<std::size_t>(size)));
  }
  return ToWide(info.dli_fname);
}

}  // namespace platform
