// Loaded into the program with LD_PRELOAD: a directory service that answers the lookup of a group by
// its number with one more member, named in LOOKUP_ONLY_MEMBER, whom the list of all groups never
// shows (as services that answer lookups but do not enumerate do). Built without the sanitizers,
// since it is loaded into the programs under test.
#include <dlfcn.h>
#include <grp.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>

namespace {

using GetGroupById = int (*)(gid_t, struct group*, char*, size_t, struct group**);

}  // namespace

extern "C" int getgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t size, struct group** result) {
  static const auto real = reinterpret_cast<GetGroupById>(::dlsym(RTLD_NEXT, "getgrgid_r"));
  const int error = real(gid, entry, buffer, size, result);
  char* const member = std::getenv("LOOKUP_ONLY_MEMBER");
  if (error != 0 || *result == nullptr || member == nullptr)
    return error;
  // The entry's own members, then the one added, in a list of each thread's own.
  thread_local char* members[256];
  std::size_t count = 0;
  for (char** listed = entry->gr_mem; listed != nullptr && *listed != nullptr && count < 254; ++listed)
    members[count++] = *listed;
  members[count++] = member;
  members[count] = nullptr;
  entry->gr_mem = members;
  return 0;
}
