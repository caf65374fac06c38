#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/ownership.h"

namespace platform::posix {
namespace {

// Links followed on one walk at most: the system's own bound for a lookup.
constexpr int kMaxLinks = 40;

int OpenAt(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Puts the parts of `path` on `todo`, which is taken from its back, so that they come next and in
// their order. Empty parts and "." name the folder in hand and are left out.
void PushParts(const std::string& path, std::vector<std::string>* todo) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos)
      end = path.size();
    if (end > begin && path.compare(begin, end - begin, ".") != 0)
      parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  todo->insert(todo->end(), parts.rbegin(), parts.rend());
}

// Whether the folder of `fd`, as `info` tells of it, may be gone on from: the user's or root's, and
// open to nobody else for writing unless it is sticky. 0, or the error.
int CheckFolder(int fd, const struct stat& info, uid_t uid) {
  if (!S_ISDIR(info.st_mode))
    return ENOTDIR;
  if (!UserOrRoot(info.st_uid, uid))
    return EACCES;
  // In a sticky folder others may add entries of their own, but cannot replace the user's or
  // root's: every entry the walk takes from a folder is checked by its owner.
  if ((info.st_mode & S_ISVTX) != 0 || OnlyOwnerMayWrite(fd, info, uid))
    return 0;
  return EACCES;
}

// The folder of `fd` (opened with O_PATH, and told of by `info`) opened again for reading, so that
// its access list can be read; where the user may only search it, the descriptor in hand serves.
File ReadableFolder(File fd, struct stat* info) {
  File readable(OpenAt(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid())
    return fd;
  struct stat again;
  if (::fstat(readable.get(), &again) != 0 || again.st_dev != info->st_dev || again.st_ino != info->st_ino)
    return fd;
  *info = again;
  return readable;
}

enum class Goal { kFolder, kFile };

// The walk itself. With kFolder it stops before the last part and hands out the folder and the
// name; with kFile it follows the last part too, and hands out the file opened for reading.
int Walk(const std::string& path, Goal goal, CheckedPlace* place, File* file) {
  if (path.empty())
    return ENOENT;
  const uid_t uid = ::getuid();
  const OverflowIds& overflow = Overflow();
  if (!overflow.known || uid == overflow.uid)
    return EACCES;  // nothing can be told as the user's own
  std::vector<std::string> todo;
  PushParts(path, &todo);
  if (path[0] != '/') {
    // A relative path goes from the current folder, whose own way from "/" is checked as well.
    // Buffers of a path's length live on the heap: the program may run on a stack of a few KiB.
    std::vector<char> current(PATH_MAX);
    if (::getcwd(current.data(), current.size()) == nullptr)
      return errno;
    if (current[0] != '/')
      return EACCES;  // a current folder out of this process's reach of "/"
    PushParts(current.data(), &todo);
  }
  File folder;
  int links = 0;
  bool restart = true;  // at "/": the start, and every link that names a full path
  while (true) {
    if (restart) {
      restart = false;
      folder.Reset(OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat info;
      if (!folder.valid() || ::fstat(folder.get(), &info) != 0)
        return errno;
      if (const int error = CheckFolder(folder.get(), info, uid); error != 0)
        return error;
    }
    if (todo.empty())
      return goal == Goal::kFile ? EISDIR : EINVAL;  // the path names a folder
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (last && goal == Goal::kFolder) {
      if (name == "..")
        return EINVAL;
      place->folder = std::move(folder);
      place->name = name;
      return 0;
    }
    File step(OpenAt(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!step.valid() || ::fstat(step.get(), &info) != 0)
      return errno;
    if (!UserOrRoot(info.st_uid, uid))
      return EACCES;
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks)
        return ELOOP;
      std::vector<char> target(PATH_MAX);
      const ssize_t size = ::readlinkat(step.get(), "", target.data(), target.size());
      if (size < 0)
        return errno;
      if (size == 0)
        return ENOENT;
      if (static_cast<std::size_t>(size) >= target.size())
        return ENAMETOOLONG;
      const std::string text(target.data(), static_cast<std::size_t>(size));
      PushParts(text, &todo);
      restart = text[0] == '/';
      if (todo.empty() && !restart)
        return goal == Goal::kFile ? EISDIR : EINVAL;  // a link to the folder it stands in
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (last)
        return EISDIR;
      File next = ReadableFolder(std::move(step), &info);
      if (const int error = CheckFolder(next.get(), info, uid); error != 0)
        return error;
      folder = std::move(next);
      continue;
    }
    if (!last)
      return ENOTDIR;
    if (!S_ISREG(info.st_mode))
      return EACCES;  // never opened: a FIFO could block, a device do whatever it does on open
    File opened(
        OpenAt(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat seen;
    if (!opened.valid() || ::fstat(opened.get(), &seen) != 0)
      return errno;
    if (seen.st_dev != info.st_dev || seen.st_ino != info.st_ino || !S_ISREG(seen.st_mode) ||
        !UserOrRoot(seen.st_uid, uid) || !OnlyOwnerMayWrite(opened.get(), seen, uid)) {
      return EACCES;
    }
    *file = std::move(opened);
    return 0;
  }
}

}  // namespace

int WalkToFolder(const std::string& path, CheckedPlace* place) {
  place->folder.Reset();
  place->name.clear();
  return Walk(path, Goal::kFolder, place, nullptr);
}

int OpenCheckedFile(const std::string& path, File* file) {
  file->Reset();
  return Walk(path, Goal::kFile, nullptr, file);
}

bool OwnEntry(const struct stat& info) {
  return UserOrRoot(info.st_uid, ::getuid());
}

}  // namespace platform::posix
