// Whether a file or folder could be changed by nobody but its owner: what the statistics library's
// loader and the lock's folder ask of what they trust. Callers check the owner themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform::posix {

// Whether `uid` or `gid` is the overflow number (see Overflow), which a user namespace shows for
// every owner it does not map: such a number stands for anyone, never for a user or a group of
// theirs. Every number counts as one when the overflow numbers cannot be read.
bool IsOverflowUid(uid_t uid);
bool IsOverflowGid(gid_t gid);

// Whether the group `gid` is the private group of the user `uid`: the user's primary group, and
// every source that the run can read says that nobody else is in it. Those are the member list of
// the group's own entry (as the lookup of its number finds it), the walk of all groups (no entry
// with that number names another member), the walk of all accounts (no other account has it as its
// primary group) and the group's entries in /etc/gshadow (no other member or administrator), where
// the run may read that file; and no source gives the group a password, with which anyone who knows
// it joins the group (newgrp, sg). Where each user has a group of their own and a umask of 002 (the
// default on many systems), what the user makes is group-writable, and a write by that group is a
// write by the user alone. False whenever an account, a group or a source cannot be read, when a
// walk does not show the user's account or the group that the lookups found (the list was not
// read whole), and for the overflow uid or gid: refusal is the default.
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
