#include "platform/testing/loaded_module.h"

#include <dlfcn.h>

#include "platform/text.h"

namespace platform {

std::wstring LoadedModulePath(const void* address) {
  Dl_info info = {};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return {};
  return ToWide(info.dli_fname);
}

}  // namespace platform
