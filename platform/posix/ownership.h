// Whether a file or folder could be changed by nobody but its owner: what the statistics library's
// loader and the lock's folder ask of what they trust. Callers check the owner themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform::posix {

// Whether the group `gid` is the private group of the user `uid`: the user's primary group, no
// other account's primary group, and with nobody else among its listed members. Where each user
// has a group of their own and a umask of 002 (the default on many systems), what the user makes is
// group-writable, and a write by that group is a write by the user alone. False whenever an
// account or a group cannot be read: refusal is the default.
bool IsPrivateGroup(gid_t gid, uid_t uid);

// Whether `info`, what lstat tells of `path`, lets nobody but its owner write: nobody else at all,
// and a group only where the group is the private group of `uid` (see IsPrivateGroup) and no
// access list stands behind the group's bits (where there is one, they are its mask, the most that
// any user or group it names may do). False whenever the access list cannot be read.
bool OnlyOwnerMayWrite(const char* path, const struct stat& info, uid_t uid);

}  // namespace platform::posix
