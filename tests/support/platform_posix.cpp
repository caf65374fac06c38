/*
 * Scoped POSIX test fixtures that change the environment or file system and undo it on
 * destruction: ScopedEnv sets or removes a variable, DeletionBlocker holds a file open for
 * appending, and ScopedTmpfs mounts a tmpfs and can fill it. LetAnotherUserWrite writes an access
 * list straight into an extended attribute, and WhyOtherUsersCannotRunHere names the first folder
 * that others cannot pass through.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

#include "tests/support/test_support.h"

namespace testing_support {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Read before any change, so the destructor can restore it; left empty when the variable was
  // unset.
  if (const char* old = std::getenv(name))
    old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // An empty old_ means the variable did not exist before, so it is removed.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Held open for appending, as another logging process holds it.
struct DeletionBlocker::Holder {
  platform::File file;
};

DeletionBlocker::DeletionBlocker(const std::filesystem::path& path)
    : holder_(std::make_unique<Holder>()), error_(platform::kFileInUseError) {
  platform::OpenForAppend(platform::ToWide(path.string()).c_str(), &holder_->file);
}

DeletionBlocker::~DeletionBlocker() = default;

bool LetAnotherUserWrite(const std::filesystem::path& file, unsigned uid) {
  // The list in the form the kernel takes it: a version, then (tag, permissions, id) sorted by tag:
  // the owner, a named user, the owning group, the mask, the others.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  const Entry entries[] = {
      {0x01, 7, kNoId}, {0x02, 7, uid}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}};
  // Four version bytes plus five 8-byte entries: 44 bytes in all.
  unsigned char list[4 + sizeof entries];
  const std::uint32_t version = 2;
  std::memcpy(list, &version, 4);
  std::memcpy(list + 4, entries, sizeof entries);
  return ::setxattr(file.c_str(), "system.posix_acl_access", list, sizeof list, 0) == 0;
}

std::string WhyOtherUsersCannotRunHere() {
  for (const std::filesystem::path& place :
       {std::filesystem::path("/usr/bin"), std::filesystem::path("/usr/lib"),
        std::filesystem::temp_directory_path()}) {
    // Built up from the root: /usr/bin is checked as /, then /usr, then /usr/bin; a failed stat
    // counts as closed.
    std::filesystem::path on_the_way;
    for (const std::filesystem::path& part : place) {
      on_the_way /= part;
      struct stat info;
      if (::stat(on_the_way.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
        return on_the_way.string() + " is not open to other users: nobody but root can run a program here";
    }
  }
  return "";
}

ScopedTmpfs::ScopedTmpfs(const std::filesystem::path& folder, const std::string& options) : folder_(folder) {
  std::filesystem::create_directories(folder);
  // Recorded so that the destructor unmounts only a mount this object made.
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH lets the unmount go through while files inside are still open.
  if (mounted_)
    ::umount2(folder_.c_str(), MNT_DETACH);
}

void ScopedTmpfs::Fill() const {
  const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'x');
  // Whole blocks until a write returns 0 or fails, then single bytes for the remainder a block
  // could not take.
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
  }
  if (fd >= 0)
    ::close(fd);
}

}  // namespace testing_support
