#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/posix/path_walk.h"
#include "platform/text.h"

namespace platform {
namespace {

// A library loaded through the descriptor of its checked file ("/proc/self/fd/N"), which is the
// name the system's loader gives it, and the file name by which it was asked for. The descriptor
// stays open for as long as the process lives, as the library stays loaded: the name the loader
// keeps goes on naming the library's file, and is never another file's.
struct LoadedThrough {
  std::string descriptor_path;
  std::string file_name;
};

std::vector<LoadedThrough>& LoadedThroughDescriptors() {
  static std::vector<LoadedThrough> loaded;
  return loaded;
}

struct Search {
  const std::string* file_name;
  std::string found_path;
};

int MatchFileName(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
    return 0;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
  // One loaded through its descriptor goes by the file name it was asked for, never by the
  // descriptor's number.
  for (const LoadedThrough& loaded : LoadedThroughDescriptors()) {
    if (loaded.descriptor_path == info->dlpi_name)
      base = loaded.file_name.c_str();
  }
  if (*search->file_name != base)
    return 0;
  search->found_path = info->dlpi_name;
  return 1;
}

}  // namespace

ModuleHandle FindLoadedModule(const wchar_t* file_name) {
  if (file_name == nullptr || file_name[0] == L'\0')
    return nullptr;
  const std::string name = ToNarrow(file_name);
  Search search{&name, {}};
  if (dl_iterate_phdr(MatchFileName, &search) == 0)
    return nullptr;
  // The library is loaded already; RTLD_NOLOAD hands out a handle to it and never loads.
  return ::dlopen(search.found_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// Only a library that nobody but the user or the system could have put there or changed is loaded,
// as a library beside a program installed on Windows is: the file, every folder on the way to it
// and every link on the way are checked (see path_walk.h), and the file loaded is exactly the file
// checked, through its descriptor, so that nothing on the way can be swapped between the check and
// the load. A library that fails the check counts as missing.
ModuleHandle LoadModule(const wchar_t* path) {
  if (path == nullptr || path[0] != L'/')
    return nullptr;  // a full path, or nothing: no search
  const std::string name = ToNarrow(path);
  File file;
  if (posix::OpenCheckedFile(name, &file) != 0)
    return nullptr;  // as if it were not there
  std::string descriptor_path = "/proc/self/fd/" + std::to_string(file.get());
  void* module = ::dlopen(descriptor_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr)
    return nullptr;
  // Loaded already under another name (the same file, as the loader tells by its device and
  // inode), the library keeps that name, but the loader adds the descriptor's name to the names it
  // goes by, and a later load under that name would hand it out without opening anything. The
  // descriptor therefore stays open in either case, so that its number names no other file.
  struct link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      descriptor_path == map->l_name) {
    const std::size_t slash = name.rfind('/');
    LoadedThroughDescriptors().push_back({std::move(descriptor_path), name.substr(slash + 1)});
  }
  file.Release();
  return module;
}

void* FindExport(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr)
    return nullptr;
  return ::dlsym(module, name);
}

}  // namespace platform
