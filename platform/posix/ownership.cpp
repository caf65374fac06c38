#include "platform/posix/ownership.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace platform::posix {
namespace {

// The size of the buffer that the reentrant account functions take: what the system suggests, and
// more as long as they say that it is too small, up to a bound that no real entry reaches.
constexpr std::size_t kMaxEntryBuffer = 1 << 20;

std::size_t FirstBufferSize(int name) {
  const long suggested = ::sysconf(name);
  return suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
}

// Calls `lookup(buffer, size, &found)` with ever larger buffers while it answers ERANGE. Whether
// an entry was found.
template <typename Lookup>
bool LookUp(int size_name, std::vector<char>* buffer, Lookup lookup) {
  for (std::size_t size = FirstBufferSize(size_name); size <= kMaxEntryBuffer; size *= 2) {
    buffer->assign(size, '\0');
    bool found = false;
    const int error = lookup(buffer->data(), size, &found);
    if (error == ERANGE)
      continue;
    return error == 0 && found;
  }
  return false;
}

// Calls `visit(entry)` for every entry of the account or group list that `next` walks (getpwent_r
// or getgrent_r), from the first, until `visit` answers false. Whether the whole list was read, or
// `visit` stopped it; false when an entry could not be read.
template <typename Entry, typename Next, typename Visit>
bool EveryEntry(int size_name, Next next, Visit visit) {
  std::vector<char> buffer(FirstBufferSize(size_name));
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    const int error = next(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntryBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;  // the same entry again, with room for it
    }
    if (error == ENOENT || (error == 0 && found == nullptr))
      return true;  // the end of the list
    if (error != 0)
      return false;
    if (!visit(entry))
      return true;
  }
}

// Whether an account other than `uid` has `gid` as its primary group; true also when the accounts
// cannot all be read.
bool AnotherAccountHasPrimaryGroup(gid_t gid, uid_t uid) {
  bool other = false;
  ::setpwent();
  const bool read =
      EveryEntry<struct passwd>(_SC_GETPW_R_SIZE_MAX, ::getpwent_r, [&](const struct passwd& entry) {
        other = entry.pw_gid == gid && entry.pw_uid != uid;
        return !other;
      });
  ::endpwent();
  return other || !read;
}

// Whether any entry of the group list with the number `gid` (a number may have several entries,
// each with members of its own) names a member other than `user`; true also when the groups cannot
// all be read.
bool AnotherMemberOfGroup(gid_t gid, const char* user) {
  bool other = false;
  ::setgrent();
  const bool read =
      EveryEntry<struct group>(_SC_GETGR_R_SIZE_MAX, ::getgrent_r, [&](const struct group& entry) {
        if (entry.gr_gid != gid)
          return true;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
          if (std::strcmp(*member, user) != 0)
            other = true;
        }
        return !other;
      });
  ::endgrent();
  return other || !read;
}

// Whether the file of `fd` has an access list beyond its mode bits, or whether that cannot be told:
// a file system without extended attributes has none.
bool MayHaveAccessList(int fd) {
  for (const char* name : {"system.posix_acl_access", "system.nfs4_acl"}) {
    if (::fgetxattr(fd, name, nullptr, 0) >= 0)
      return true;
    if (errno != ENODATA && errno != ENOTSUP)
      return true;
  }
  return false;
}

}  // namespace

bool IsPrivateGroup(gid_t gid, uid_t uid) {
  std::vector<char> user_buffer;
  struct passwd user;
  if (!LookUp(_SC_GETPW_R_SIZE_MAX, &user_buffer, [&](char* buffer, std::size_t size, bool* found) {
        struct passwd* result = nullptr;
        const int error = ::getpwuid_r(uid, &user, buffer, size, &result);
        *found = result != nullptr;
        return error;
      })) {
    return false;
  }
  if (user.pw_gid != gid)
    return false;
  std::vector<char> group_buffer;
  struct group group;
  if (!LookUp(_SC_GETGR_R_SIZE_MAX, &group_buffer, [&](char* buffer, std::size_t size, bool* found) {
        struct group* result = nullptr;
        const int error = ::getgrgid_r(gid, &group, buffer, size, &result);
        *found = result != nullptr;
        return error;
      })) {
    return false;  // a group that the system does not know is no group of the user's
  }
  if (AnotherMemberOfGroup(gid, user.pw_name))
    return false;
  return !AnotherAccountHasPrimaryGroup(gid, uid);
}

bool OnlyOwnerMayWrite(int fd, const struct stat& info, uid_t uid) {
  if ((info.st_mode & S_IWOTH) != 0)
    return false;
  if ((info.st_mode & S_IWGRP) == 0)
    return true;
  const OverflowIds& overflow = Overflow();
  return overflow.known && info.st_gid != overflow.gid && IsPrivateGroup(info.st_gid, uid) &&
         !MayHaveAccessList(fd);
}

namespace {

// The number in the file `path` (one of /proc/sys/kernel's), or false.
bool ReadId(const char* path, unsigned long* id) {
  const File file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  char text[32] = {};
  ssize_t got;
  do {
    got = file.valid() ? ::read(file.get(), text, sizeof text - 1) : -1;
  } while (got < 0 && errno == EINTR);
  if (got <= 0)
    return false;
  char* end = nullptr;
  errno = 0;
  *id = std::strtoul(text, &end, 10);
  return errno == 0 && end != text && (*end == '\n' || *end == '\0');
}

OverflowIds ReadOverflowIds() {
  unsigned long uid = 0;
  unsigned long gid = 0;
  const bool known =
      ReadId("/proc/sys/kernel/overflowuid", &uid) && ReadId("/proc/sys/kernel/overflowgid", &gid);
  return {known, static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
}

}  // namespace

const OverflowIds& Overflow() {
  static const OverflowIds ids = ReadOverflowIds();
  return ids;
}

bool UserOrRoot(uid_t owner, uid_t uid) {
  const OverflowIds& overflow = Overflow();
  return overflow.known && uid != overflow.uid && owner != overflow.uid && (owner == uid || owner == 0);
}

}  // namespace platform::posix
