// Who counts as the only writer of a file: the private-group rule and the access-list check, against
// account and group lists of the test's own. Each case runs in a child with a mount namespace of
// its own, in which the test's files lie over /etc/passwd, /etc/group, /etc/gshadow and
// /etc/nsswitch.conf (plain files as the only source). This program is linked with --wrap for the
// group lookup, the walks of accounts and groups and the access-list reads, so that a case can have
// a source answer as a directory service or a failing disk does.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/ownership.h"
#include "tests/platform/in_child.h"
#include "tests/support/test_support.h"

namespace {

// How the wrapped calls answer in a case's child: as the C library does, but for what is set here.
struct Fault {
  bool lookup_names_another = false;  // the group's lookup lists "other", whom no walk shows
  int account_walk_error = 0;         // after `account_walk_entries` entries, the walk fails so
  int account_walk_entries = 0;
  int group_walk_error = 0;  // after `group_walk_entries` entries, the walk fails so
  int group_walk_entries = 0;
  int access_list_error = 0;  // every access-list read fails so
};

Fault g_fault;
int g_accounts_walked = 0;
int g_groups_walked = 0;

}  // namespace

extern "C" {
int __real_getgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t size, struct group** result);
int __real_getpwent_r(struct passwd* entry, char* buffer, size_t size, struct passwd** result);
int __real_getgrent_r(struct group* entry, char* buffer, size_t size, struct group** result);
ssize_t __real_lgetxattr(const char* path, const char* name, void* value, size_t size);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);

int __wrap_getgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t size, struct group** result) {
  const int error = __real_getgrgid_r(gid, entry, buffer, size, result);
  if (error != 0 || *result == nullptr || !g_fault.lookup_names_another)
    return error;
  static char other[] = "other";
  static char* members[64];
  std::size_t count = 0;
  for (char** member = entry->gr_mem; member != nullptr && *member != nullptr && count < 62; ++member)
    members[count++] = *member;
  members[count++] = other;
  members[count] = nullptr;
  entry->gr_mem = members;
  return 0;
}

int __wrap_getpwent_r(struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
  if (g_fault.account_walk_error != 0 && g_accounts_walked == g_fault.account_walk_entries) {
    *result = nullptr;
    return g_fault.account_walk_error;
  }
  ++g_accounts_walked;
  return __real_getpwent_r(entry, buffer, size, result);
}

int __wrap_getgrent_r(struct group* entry, char* buffer, size_t size, struct group** result) {
  if (g_fault.group_walk_error != 0 && g_groups_walked == g_fault.group_walk_entries) {
    *result = nullptr;
    return g_fault.group_walk_error;
  }
  ++g_groups_walked;
  return __real_getgrent_r(entry, buffer, size, result);
}

ssize_t __wrap_lgetxattr(const char* path, const char* name, void* value, size_t size) {
  if (g_fault.access_list_error != 0) {
    errno = g_fault.access_list_error;
    return -1;
  }
  return __real_lgetxattr(path, name, value, size);
}

ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (g_fault.access_list_error != 0) {
    errno = g_fault.access_list_error;
    return -1;
  }
  return __real_fgetxattr(fd, name, value, size);
}
}  // extern "C"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uid_t kUser = 61250;  // "me", whose private group is 61250 "me"
constexpr gid_t kUserGroup = 61250;

// The number in /proc/sys/kernel/`name`, or the kernel's default.
unsigned Overflow(const char* name) {
  std::FILE* file = std::fopen((std::string("/proc/sys/kernel/") + name).c_str(), "r");
  unsigned id = 65534;
  if (file != nullptr) {
    if (std::fscanf(file, "%u", &id) != 1)
      id = 65534;
    std::fclose(file);
  }
  return id;
}

// The system's lists as a case's run sees them: root, the user "me" and the user "other", each
// with a group of their own, and what the case changes.
constexpr const char* kGroups = "me:x:61250:\n";        // the lines of /etc/group between root's and other's
constexpr const char* kGshadow = "root:*::\nme:!::\n";  // /etc/gshadow, readable by root alone

struct Lists {
  gid_t user_primary_group = kUserGroup;
  std::string more_accounts;  // lines added to /etc/passwd
  std::string groups = kGroups;
  std::string gshadow = kGshadow;
  bool gshadow_is_fifo = false;  // a FIFO in its place: it opens, and cannot be read as a file
};

Lists Unchanged() {
  return {};
}
Lists WithGroups(std::string groups, std::string gshadow = kGshadow) {
  Lists lists;
  lists.groups = std::move(groups);
  lists.gshadow = std::move(gshadow);
  return lists;
}
Lists WithGshadow(std::string gshadow) {
  return WithGroups(kGroups, std::move(gshadow));
}
Lists WithGshadowFifo() {
  Lists lists;
  lists.gshadow_is_fifo = true;
  return lists;
}
Lists WithAccounts(std::string more_accounts, std::string groups = kGroups,
                   gid_t user_primary_group = kUserGroup) {
  Lists lists = WithGroups(std::move(groups));
  lists.more_accounts = std::move(more_accounts);
  lists.user_primary_group = user_primary_group;
  return lists;
}

Fault None() {
  return {};
}
Fault LookupNamesAnother() {
  Fault fault;
  fault.lookup_names_another = true;
  return fault;
}
Fault AccountWalkFails(int error, int after_entries) {
  Fault fault;
  fault.account_walk_error = error;
  fault.account_walk_entries = after_entries;
  return fault;
}
Fault GroupWalkFails(int error, int after_entries) {
  Fault fault;
  fault.group_walk_error = error;
  fault.group_walk_entries = after_entries;
  return fault;
}
Fault AccessListFails(int error) {
  Fault fault;
  fault.access_list_error = error;
  return fault;
}

// Gives the calling process a mount namespace of its own, in which no mount reaches the system's.
bool OwnMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class OwnershipTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0)
      GTEST_SKIP() << "needs root, to lay lists of its own over the system's";
    if (testing_support::InChild([] { return OwnMounts() ? 0 : 1; }) != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    for (const char* list : {"/etc/passwd", "/etc/group", "/etc/gshadow", "/etc/nsswitch.conf"}) {
      if (!std::filesystem::exists(list))
        GTEST_SKIP() << "no " << list << " to lay a list of the test's own over";
    }
  }

  // Runs `body` in a child that sees `lists` and answers with `fault`, as the user `run_as`.
  // `body` answers true or false; any step of the setting up that fails makes the test fail.
  template <typename Body>
  bool SeenWith(const Lists& lists, const Fault& fault, uid_t run_as, Body body) {
    const std::pair<std::string, std::string> files[] = {
        {"passwd", "root:x:0:0:root:/root:/bin/sh\nme:x:61250:" + std::to_string(lists.user_primary_group) +
                       "::/nonexistent:/bin/sh\nother:x:61251:61251::/nonexistent:/bin/sh\n" +
                       lists.more_accounts},
        {"group", "root:x:0:\n" + lists.groups + "other:x:61251:\n"},
        {"gshadow", lists.gshadow},
        {"nsswitch.conf", "passwd: files\ngroup: files\ngshadow: files\n"},
    };
    if (lists.gshadow_is_fifo && !std::filesystem::exists(dir_ / "fifo")) {
      EXPECT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    }
    for (const auto& [name, text] : files) {
      WriteFile(dir_ / name, text);
      ::chmod((dir_ / name).c_str(), name == "gshadow" ? 0600 : 0644);
    }
    const int code = testing_support::InChild([&] {
      if (!OwnMounts())
        return 10;
      for (const auto& [name, text] : files) {
        const std::filesystem::path source =
            name == "gshadow" && lists.gshadow_is_fifo ? dir_ / "fifo" : dir_ / name;
        if (::mount(source.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0)
          return 11;
      }
      if (run_as != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(run_as, run_as, run_as) != 0 ||
                          ::setresuid(run_as, run_as, run_as) != 0)) {
        return 12;
      }
      g_fault = fault;
      return body() ? 1 : 0;
    });
    EXPECT_TRUE(code == 0 || code == 1) << "the case's child could not be set up: " << code;
    return code == 1;
  }

  TempDir dir_;
};

// A group counts as the user's alone only when every source says nobody else is in it: its own
// lookup's member list, the walks of all groups and all accounts, and /etc/gshadow where the run
// may read it. A source that fails, or a walk that does not show what the lookups found, refuses.
TEST_F(OwnershipTest, AGroupIsPrivateOnlyWhenEverySourceSaysNobodyElseIsInIt) {
  const unsigned overflow_uid = Overflow("overflowuid");
  const unsigned overflow_gid = Overflow("overflowgid");
  const std::string overflow = std::to_string(overflow_uid);
  struct Case {
    const char* what;
    Lists lists;
    Fault fault;
    gid_t gid;
    uid_t uid;
    uid_t run_as;
    bool is_private;
  } cases[] = {
      {"the user's private group", Unchanged(), None(), kUserGroup, kUser, 0, true},
      {"the user's private group, the user listed as its member", WithGroups("me:x:61250:me\n"), None(),
       kUserGroup, kUser, 0, true},
      {"the user's private group, the user alone in /etc/gshadow", WithGshadow("me:!:me:me\n"), None(),
       kUserGroup, kUser, 0, true},
      {"a group that is nobody's primary group and lists no member",
       WithGroups("me:x:61250:\nspare:x:61260:\n"), None(), 61260, kUser, 0, false},
      {"the user's group, also another account's primary group",
       WithAccounts("second:x:61252:61250::/nonexistent:/bin/sh\n"), None(), kUserGroup, kUser, 0, false},
      {"the user's group, another member in its entry", WithGroups("me:x:61250:other\n"), None(), kUserGroup,
       kUser, 0, false},
      {"the user's group, its number also another entry's with a member",
       WithGroups("me:x:61250:\nstaff:x:61250:other\n"), None(), kUserGroup, kUser, 0, false},
      {"the user's group, a member listed only in /etc/gshadow", WithGshadow("me:!::other\n"), None(),
       kUserGroup, kUser, 0, false},
      {"the user's group, an administrator listed only in /etc/gshadow", WithGshadow("me:!:other:\n"), None(),
       kUserGroup, kUser, 0, false},
      {"the user's group, a member in /etc/gshadow under the number's other name",
       WithGroups("me:x:61250:\nstaff:x:61250:\n", "staff:!::other\n"), None(), kUserGroup, kUser, 0, false},
      // Whoever knows a group's password joins it with newgrp or sg; without one, only members may.
      {"the user's group, a password in /etc/gshadow", WithGshadow("me:$6$salt$hash::\n"), None(), kUserGroup,
       kUser, 0, false},
      {"the user's group, a password in its own entry", WithGroups("me:$6$salt$hash:61250:\n"), None(),
       kUserGroup, kUser, 0, false},
      {"the user's group, an empty password in /etc/gshadow", WithGshadow("me:::\n"), None(), kUserGroup,
       kUser, 0, true},
      // Only root may read it: a member listed there alone is not seen by the user's own runs.
      {"the user's group, a member in an /etc/gshadow that the run may not read",
       WithGshadow("me:!::other\n"), None(), kUserGroup, kUser, kUser, true},
      {"the user's group, an /etc/gshadow that cannot be read as a file", WithGshadowFifo(), None(),
       kUserGroup, kUser, 0, false},
      {"the user's group, the lookup lists a member that no walk shows", Unchanged(), LookupNamesAnother(),
       kUserGroup, kUser, 0, false},
      // What the C library answers when a source cannot be opened at all: the end of the list.
      {"the user's group, the group walk ends before it", Unchanged(), GroupWalkFails(ENOENT, 0), kUserGroup,
       kUser, 0, false},
      {"the user's group, the account walk ends before the user", Unchanged(), AccountWalkFails(ENOENT, 0),
       kUserGroup, kUser, 0, false},
      // Root's entry and the user's are the first two: the walk fails after both were shown.
      {"the user's group, the account walk fails after the user", Unchanged(), AccountWalkFails(EIO, 2),
       kUserGroup, kUser, 0, false},
      {"the user's group, the group walk fails after the group", Unchanged(), GroupWalkFails(EAGAIN, 2),
       kUserGroup, kUser, 0, false},
      {"the overflow gid as the user's primary group",
       WithAccounts("", "me:x:61250:\noverflow:x:" + std::to_string(overflow_gid) + ":\n", overflow_gid),
       None(), overflow_gid, kUser, 0, false},
      {"the overflow uid as the user",
       WithAccounts("overflow:x:" + overflow + ":61270::/nonexistent:/bin/sh\n",
                    "me:x:61250:\nmine:x:61270:\n"),
       None(), 61270, overflow_uid, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        SeenWith(c.lists, c.fault, c.run_as, [&] { return platform::posix::IsPrivateGroup(c.gid, c.uid); }),
        c.is_private);
  }
}

// A group write counts as the owner's alone only where no access list stands behind the group's
// bits, and an access list that cannot be read may name anyone.
TEST_F(OwnershipTest, AFileOpenToThePrivateGroupIsTheOwnersAloneOnlyWithoutAnAccessList) {
  struct Case {
    const char* what;
    int error;
    bool only_owner;
  } cases[] = {
      {"an access list that is not there", 0, true},
      {"a file system without access lists", ENOTSUP, true},
      {"an access list that cannot be read", EIO, false},
      {"an access list that the run may not read", EACCES, false},
  };
  const std::filesystem::path file = dir_ / "library";
  WriteFile(file, "");
  ASSERT_EQ(::chown(file.c_str(), kUser, kUserGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SeenWith(Unchanged(), AccessListFails(c.error), 0,
                       [&] {
                         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                         struct stat info;
                         const bool only_owner = fd >= 0 && ::fstat(fd, &info) == 0 &&
                                                 platform::posix::OnlyOwnerMayWrite(fd, info, kUser);
                         if (fd >= 0)
                           ::close(fd);
                         return only_owner;
                       }),
              c.only_owner);
  }
}

// The overflow numbers are the system's: anyone's owner that a user namespace does not map.
TEST(OverflowIds, AreTheSystemsOwn) {
  EXPECT_TRUE(platform::posix::IsOverflowUid(Overflow("overflowuid")));
  EXPECT_TRUE(platform::posix::IsOverflowGid(Overflow("overflowgid")));
  EXPECT_FALSE(platform::posix::IsOverflowUid(0));
  EXPECT_FALSE(platform::posix::IsOverflowGid(0));
}

}  // namespace
