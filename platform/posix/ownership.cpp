#include "platform/posix/ownership.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform::posix {
namespace {

// The size of the buffer that the reentrant account functions take: what the system suggests, and
// more as long as they say that it is too small, up to a bound that no real entry reaches.
constexpr std::size_t kMaxEntryBuffer = 1 << 20;

// The most of /etc/gshadow that is read: a larger file refuses.
constexpr std::size_t kMaxGshadowSize = 64 << 20;

// The walks of accounts and of groups each read through one position of the whole process: two
// threads that walked at once would each see only a part of the list.
std::mutex g_walk;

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
// or getgrent_r), from the first to the last. Whether the whole list was read: the walk ended with
// ENOENT (or with no entry and no error), the C library's end of the list; any other answer is a
// source that failed while it was read (EIO, EAGAIN, ENOMEM, ERANGE past the largest buffer).
// The C library ends the walk with ENOENT also where a source could not be opened at all: callers
// tell that apart by whether the walk showed the entries that their own lookups found.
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
    visit(entry);
  }
}

// Whether the member list `members` (null-terminated, as gr_mem) names anyone but `user`.
bool NamesAnotherMember(char* const* members, std::string_view user) {
  for (char* const* member = members; member != nullptr && *member != nullptr; ++member) {
    if (user != *member)
      return true;
  }
  return false;
}

// Whether `password`, a group's password as /etc/group or /etc/gshadow gives it, lets anyone who
// knows it join the group with newgrp or sg: any password but none at all (only members may join
// then), a locked one ("!" or "*" first) and the mark that the password is kept in /etc/gshadow.
bool OthersMayJoinWith(std::string_view password) {
  return !password.empty() && password != "x" && password.front() != '!' && password.front() != '*';
}

// Whether the walk of all accounts shows that no account but `user` (the account `uid`) has `gid`
// as its primary group. False when an account cannot be read, and when the walk does not show the
// user's own account, which the lookup found: the list was not read whole.
bool NoOtherAccountHasPrimaryGroup(gid_t gid, uid_t uid, std::string_view user) {
  bool other = false;
  bool user_seen = false;
  const std::lock_guard<std::mutex> walk(g_walk);
  ::setpwent();
  const bool read =
      EveryEntry<struct passwd>(_SC_GETPW_R_SIZE_MAX, ::getpwent_r, [&](const struct passwd& entry) {
        if (entry.pw_uid == uid && user == entry.pw_name)
          user_seen = true;
        else if (entry.pw_gid == gid)
          other = true;
      });
  ::endpwent();
  return read && user_seen && !other;
}

// Whether the walk of all groups shows that no entry with the number `gid` (a number may have
// several entries, each with members of its own) names a member other than `user`. Adds the names
// of those entries to `names`. False when a group cannot be read, and when the walk does not show
// the entry `name` that the lookup of the number found.
bool NoOtherMemberInGroupList(gid_t gid, std::string_view name, std::string_view user,
                              std::vector<std::string>* names) {
  bool other = false;
  bool group_seen = false;
  const std::lock_guard<std::mutex> walk(g_walk);
  ::setgrent();
  const bool read =
      EveryEntry<struct group>(_SC_GETGR_R_SIZE_MAX, ::getgrent_r, [&](const struct group& entry) {
        if (entry.gr_gid != gid)
          return;
        if (name == entry.gr_name)
          group_seen = true;
        names->emplace_back(entry.gr_name);
        if (NamesAnotherMember(entry.gr_mem, user) ||
            (entry.gr_passwd != nullptr && OthersMayJoinWith(entry.gr_passwd))) {
          other = true;
        }
      });
  ::endgrent();
  return read && group_seen && !other;
}

enum class FileRead { kRead, kNotReadable, kMissing, kFailed };

// Reads the whole regular file `path`, of at most `limit` bytes, into `text`. kNotReadable when the
// run may not read it, kMissing when there is none, kFailed for any other failure.
FileRead ReadWholeFile(const char* path, std::size_t limit, std::string* text) {
  File file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == EACCES || errno == EPERM)
      return FileRead::kNotReadable;
    return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return FileRead::kFailed;
  // Read into the heap, a piece at a time: the program may run on a stack of a few KiB.
  constexpr std::size_t kPiece = 4096;
  text->clear();
  for (;;) {
    const std::size_t at = text->size();
    text->resize(at + kPiece);
    const ssize_t got = ::read(file.get(), text->data() + at, kPiece);
    text->resize(at + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 || text->size() > limit)
      return FileRead::kFailed;
    if (got == 0)
      return FileRead::kRead;
  }
}

// Whether `list`, a comma-separated list of account names, names anyone but `user`.
bool ListNamesAnotherAccount(std::string_view list, std::string_view user) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty() && name != user)
      return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

// Whether /etc/gshadow shows that no entry named in `names` has an administrator, a member other
// than `user`, or a password. Members listed there join the group with newgrp or sg, as does anyone
// who knows its password, and administrators can make anyone a member. Where the run may not read
// the file (only root can, on most systems), it shows nothing, and where there is none, nobody is
// listed there; any other failure refuses.
bool NoOtherMemberInGshadow(const std::vector<std::string>& names, std::string_view user) {
  std::string text;
  switch (ReadWholeFile("/etc/gshadow", kMaxGshadowSize, &text)) {
    case FileRead::kRead:
      break;
    case FileRead::kNotReadable:
    case FileRead::kMissing:
      return true;
    case FileRead::kFailed:
      return false;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // name:password:administrators:members
    std::string_view fields[4];
    std::size_t count = 0;
    while (count < 4) {
      const std::size_t colon = line.find(':');
      fields[count++] = line.substr(0, colon);
      if (colon == std::string_view::npos)
        break;
      line.remove_prefix(colon + 1);
    }
    bool named = false;
    for (const std::string& name : names)
      named = named || fields[0] == name;
    if (named && (OthersMayJoinWith(fields[1]) || ListNamesAnotherAccount(fields[2], user) ||
                  ListNamesAnotherAccount(fields[3], user))) {
      return false;
    }
  }
  return true;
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

bool IsOverflowUid(uid_t uid) {
  const OverflowIds& overflow = Overflow();
  return !overflow.known || uid == overflow.uid;
}

bool IsOverflowGid(gid_t gid) {
  const OverflowIds& overflow = Overflow();
  return !overflow.known || gid == overflow.gid;
}

bool IsPrivateGroup(gid_t gid, uid_t uid) {
  if (IsOverflowGid(gid) || IsOverflowUid(uid))
    return false;  // anyone's file that the user namespace does not map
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
  // Every source that the run can read: the group's own entry (a directory service may list
  // members there that it does not show in a walk), the walks of all groups and all accounts, and
  // the group's shadow entries.
  if (NamesAnotherMember(group.gr_mem, user.pw_name) ||
      (group.gr_passwd != nullptr && OthersMayJoinWith(group.gr_passwd))) {
    return false;
  }
  std::vector<std::string> names{group.gr_name};
  if (!NoOtherMemberInGroupList(gid, group.gr_name, user.pw_name, &names))
    return false;
  if (!NoOtherAccountHasPrimaryGroup(gid, uid, user.pw_name))
    return false;
  return NoOtherMemberInGshadow(names, user.pw_name);
}

bool OnlyOwnerMayWrite(int fd, const struct stat& info, uid_t uid) {
  if ((info.st_mode & S_IWOTH) != 0)
    return false;
  if ((info.st_mode & S_IWGRP) == 0)
    return true;
  return IsPrivateGroup(info.st_gid, uid) && !MayHaveAccessList(fd);  // never the overflow group
}

namespace {

// The number in the file `path` (one of /proc/sys/kernel's), or false.
bool ReadId(const char* path, unsigned long* id) {
  std::string text;
  if (ReadWholeFile(path, 64, &text) != FileRead::kRead)
    return false;
  char* end = nullptr;
  errno = 0;
  *id = std::strtoul(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() && (*end == '\n' || *end == '\0');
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
  return !IsOverflowUid(uid) && !IsOverflowUid(owner) && (owner == uid || owner == 0);
}

}  // namespace platform::posix
