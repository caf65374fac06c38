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

// Whether `info`, what fstat tells of the open descriptor `fd`, lets nobody but its owner write:
// nobody else at all, and a group only where the group is the private group of `uid` (see
// IsPrivateGroup), is not the overflow group (see OverflowIds), and no access list stands behind
// the group's bits (where there is one, they are its mask, the most that any user or group it names
// may do). False whenever the access list cannot be read, as on a descriptor opened with O_PATH.
bool OnlyOwnerMayWrite(int fd, const struct stat& info, uid_t uid);

// The ids that stand for every user and group that the user namespace does not map
// (/proc/sys/kernel/overflowuid and overflowgid): a file's owner that reads as one of them may be
// anybody. `known` is false when they cannot be read; read once, on the first call.
struct OverflowIds {
  bool known;
  uid_t uid;
  gid_t gid;
};
const OverflowIds& Overflow();

// Whether `owner`, a file's owner, is the user `uid` or root, and neither stands in for unmapped
// users: never when the overflow ids cannot be read, and never for a user who is the overflow uid
// itself (a run in a user namespace without a mapping), who can tell no file as its own.
bool UserOrRoot(uid_t owner, uid_t uid);

}  // namespace platform::posix
