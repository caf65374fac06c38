// Files as the program sees them on Windows, where a file that a process holds open without sharing
// its deletion cannot be deleted. Every descriptor that OpenForAppend hands out holds a shared
// flock (a lock that belongs to the open file description, so it lasts exactly as long as the
// descriptor and its duplicates) on its file; a deletion first takes the same lock exclusively and
// fails while any holder is left. An opener that finds its file deleted between its open and its
// lock opens again, so that nothing is ever written into a deleted file.
//
// Every holder keeps the file from deletion, as on Windows every holder that does not share the
// deletion does: who holds a lock cannot be told for sure (/proc/locks names the pid of the
// process that took it, which may have ended while a child keeps the file, and whose pid another
// user's process may have been given since). The log is made open to the user alone, as Windows'
// inherited access keeps others out of the user's profile, so that nobody else can hold it. An
// opener is kept waiting at most a few seconds by a holder, and not at all by an exclusive lock
// that the list shows positively as another user's: it is used without its lock then.
//
// The log is never opened through a link: a link in its place, which its owner or anyone who could
// write to the folder may have put there, would send the lines into whatever file it names. Every
// file is reached through path_walk.h's walk, and deleted or opened only through the folder's
// descriptor that the walk checked: never on a way that passes through a folder or a link of
// another user's.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/deadline.h"
#include "platform/posix/path_walk.h"
#include "platform/text.h"

namespace platform {

const int kFileInUseError = EBUSY;

namespace {

// A deletion whose file is replaced between its look and its open looks again this often; more
// tries than that mean a file replaced on purpose at every turn.
constexpr int kOpenAttempts = 16;
// How long an opener waits, in all, for a deletion of this user's that holds its file exclusively,
// on the monotonic clock, the reading of /proc/locks and every new open of a file found deleted
// included.
constexpr std::uint32_t kDeletionWaitMs = 5000;
// How long a deletion that cannot open its file may read /proc/locks to learn whether a lock keeps
// it.
constexpr std::uint32_t kLockListReadMs = 2000;

int Lock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether the process `pid`, as /proc/locks names it, is positively another user's: it is there to
// be seen, and its folder in /proc is not this user's.
bool AnotherUsersProcess(int pid, uid_t uid) {
  struct stat process;
  const std::string folder = "/proc/" + std::to_string(pid);
  return pid > 0 && ::stat(folder.c_str(), &process) == 0 && process.st_uid != uid;
}

// What /proc/locks tells of the holders of a flock on the file (`device`, `inode`); with
// `exclusive_only`, of an exclusive one.
enum class Holders {
  kNoneShown,   // the list shows no holder, or cannot be read
  kThisUsers,   // some holder shown may be one of this user's processes
  kOthersOnly,  // holders are shown, and every one is positively another user's
};

// The list shows every lock it can as "<id>: FLOCK  ADVISORY  READ|WRITE <pid> <major>:<minor>:<inode>
// <start> <end>", where the pid is the process that took it. It leaves out a holder outside this
// process's pid namespace, and may name one whose process is gone (pid 0, or a pid no longer
// there) while a child keeps the file open: a holder that cannot be told counts as this user's, and
// a lock known to be held with no holder shown is this user's as well. An opener therefore does
// without waiting for an exclusive lock only on kOthersOnly; a deletion never goes past a lock.
//
// Any user can make the list long (each of their locks is a line), so it is read against
// `deadline`, in large pieces, and only until the answer is known; a list not read to its answer
// in time cannot tell, and counts as showing this user's holder.
Holders LockHolders(dev_t device, ino_t inode, bool exclusive_only, const Deadline& deadline) {
  const File locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks.valid())
    return Holders::kNoneShown;
  const uid_t uid = ::getuid();
  Holders holders = Holders::kNoneShown;
  std::vector<char> text(64 * 1024 + 1);
  std::size_t kept = 0;  // the start of a line whose end is still to be read
  bool ended = false;
  while (!ended) {
    if (deadline.Passed())
      return Holders::kThisUsers;
    const ssize_t got = ::read(locks.get(), text.data() + kept, text.size() - 1 - kept);
    if (got < 0 && errno == EINTR)
      continue;
    ended = got <= 0;
    std::size_t filled = kept + (got > 0 ? static_cast<std::size_t>(got) : 0);
    if (ended && filled > 0 && text[filled - 1] != '\n')
      text[filled++] = '\n';  // a last line without its line end
    std::size_t begin = 0;
    for (std::size_t end = 0; end < filled; ++end) {
      if (text[end] != '\n')
        continue;
      text[end] = '\0';
      const char* line = text.data() + begin;
      begin = end + 1;
      char type[16];
      char access[16];
      int pid = 0;
      unsigned int major_number = 0;
      unsigned int minor_number = 0;
      unsigned long long inode_number = 0;
      // A line of a waiter ("<id>: -> FLOCK ...") reads no type here and is passed over.
      if (std::sscanf(line, "%*d: %15s %*15s %15s %d %x:%x:%llu", type, access, &pid, &major_number,
                      &minor_number, &inode_number) != 6) {
        continue;
      }
      if (std::strcmp(type, "FLOCK") != 0 || major_number != major(device) || minor_number != minor(device) ||
          inode_number != static_cast<unsigned long long>(inode)) {
        continue;
      }
      if (exclusive_only && std::strcmp(access, "WRITE") != 0)
        continue;
      holders = AnotherUsersProcess(pid, uid) ? Holders::kOthersOnly : Holders::kThisUsers;
      // One holder of a lock that is held exclusively is its only holder; and one of this user's
      // settles the question.
      if (exclusive_only || holders == Holders::kThisUsers)
        return holders;
    }
    // A line longer than the whole piece is no line of the list: it is dropped.
    kept = filled - begin < text.size() / 2 ? filled - begin : 0;
    std::memmove(text.data(), text.data() + begin, kept);
  }
  return holders;
}

// Why a file that cannot be opened to try its lock stays: kFileInUseError when the list shows a
// holder of any lock on it, else `unknown_error`.
int WhyKept(const struct stat& seen, int unknown_error) {
  return LockHolders(seen.st_dev, seen.st_ino, false, Deadline(kLockListReadMs)) == Holders::kNoneShown
             ? unknown_error
             : kFileInUseError;
}

// Removes the name when no process has the file locked. Returns 0 or the error.
//
// Only the name in the checked folder is removed, through that folder's descriptor, and only a name
// that is the user's or root's. A lock is never gone past, whoever holds it: a pid shown in
// /proc/locks is no proof of whose process holds the lock (the process that took it may have ended
// while its child keeps the file, and another user's process may have the pid since), as on
// Windows any holder that does not share the deletion keeps the file.
int DeleteUnlessInUse(const std::string& name) {
  posix::CheckedPlace place;
  if (const int error = posix::WalkToFolder(name, &place); error != 0)
    return error;
  const int folder = place.folder.get();
  const char* entry = place.name.c_str();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    struct stat seen;
    if (::fstatat(folder, entry, &seen, AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
    if (!posix::OwnEntry(seen))
      return EACCES;
    if (S_ISDIR(seen.st_mode))
      return EISDIR;
    // A link, a FIFO or a device is removed itself and never opened: opening could follow it,
    // block, or start whatever a device does on open.
    if (!S_ISREG(seen.st_mode))
      return ::unlinkat(folder, entry, 0) == 0 ? 0 : errno;
    // Closes on every way out; the close after a deletion lets waiting openers see that the file is
    // gone.
    File fd(::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES)
      fd.Reset(::openat(folder, entry, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      if (error == ENOENT || error == ELOOP)
        continue;  // replaced since it was looked at
      // Not to be opened now (its mode or owner changed): with no descriptor to try the lock on,
      // the file stays, for the open's reason, or as in use when the list shows a holder.
      return WhyKept(seen, error);
    }
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
      continue;
    if (Lock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      return ::unlinkat(folder, entry, 0) == 0 ? 0 : errno;
    return errno == EWOULDBLOCK ? kFileInUseError : errno;
  }
  return kFileInUseError;
}

// Takes the opener's shared lock on `fd`. A deletion of this user's holds the file exclusively for
// a moment, and is waited for until `deadline`, as is an exclusive lock whose holder cannot be
// told; a lock positively of another user's is not: the file is used without the lock then,
// written as before but no longer kept from deletion. False only when the lock fails for another
// reason.
bool LockForUse(int fd, const Deadline& deadline) {
  while (true) {
    if (Lock(fd, LOCK_SH | LOCK_NB) == 0)
      return true;
    if (errno != EWOULDBLOCK)
      return false;
    struct stat info;
    if (deadline.Passed() || ::fstat(fd, &info) != 0 ||
        LockHolders(info.st_dev, info.st_ino, true, deadline) == Holders::kOthersOnly)
      return true;
    struct timespec step = {0, 1000000};
    ::nanosleep(&step, nullptr);
  }
}

}  // namespace

bool DeleteFileAt(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0')
    return false;
  const int error = DeleteUnlessInUse(ToNarrow(path));
  if (error != 0)
    errno = error;
  return error == 0;
}

int OpenForAppend(const wchar_t* path, File* file) {
  file->Reset();
  if (path == nullptr || path[0] == L'\0')
    return ENOENT;
  posix::CheckedPlace place;
  if (const int error = posix::WalkToFolder(ToNarrow(path), &place); error != 0)
    return error;
  // One bound for the whole open, however often the file is found deleted and opened again.
  const Deadline deadline(kDeletionWaitMs);
  while (true) {
    // Without blocking: a FIFO in the log's place must not hold the program up. Never through a
    // link: one in the log's place, even one that names no file yet, is refused as a FIFO is. Open
    // to the user alone, so that nobody else can hold it.
    File opened(::openat(place.folder.get(), place.name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
    if (!opened.valid())
      return errno == ELOOP ? EACCES : errno;
    struct stat info;
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || !posix::OwnEntry(info))
      return EACCES;  // only a plain file of the user's (or root's) can be the log
    if (!LockForUse(opened.get(), deadline))
      return errno;
    // Deleted between the open and the lock: the name now stands for nothing, or for a newer file.
    if (::fstat(opened.get(), &info) != 0 || info.st_nlink == 0) {
      if (deadline.Passed())
        return kFileInUseError;
      continue;
    }
    ::fcntl(opened.get(), F_SETFL, O_APPEND);
    *file = std::move(opened);
    return 0;
  }
}

std::int32_t SeekToEnd(const File& file) {
  if (!file.valid())
    return -1;
  const off_t end = ::lseek(file.get(), 0, SEEK_END);
  if (end < 0 || end > INT32_MAX)
    return -1;
  return static_cast<std::int32_t>(end);
}

namespace {

// Where the file of `fd` stands after the last write through it (every write appends), or -1.
off_t PositionAfterWrite(int fd) {
  return ::lseek(fd, 0, SEEK_CUR);
}

// Cuts the file of `fd` back to `start`, where a line began whose bytes have gone in up to `end`,
// but only while nothing stands after them: a writer that does not share the caller's mutex (a
// run whose lock lives in another folder, a companion) may have appended meanwhile, and its bytes
// are never cut off with ours.
void CutBackOwnBytes(int fd, off_t start, off_t end) {
  struct stat info;
  if (start < 0 || end < 0 || ::fstat(fd, &info) != 0 || info.st_size != end)
    return;
  while (::ftruncate(fd, start) != 0 && errno == EINTR) {
  }
}

}  // namespace

int WriteBytes(const File& file, const void* data, unsigned size) {
  if (!file.valid())
    return -1;
  const int fd = file.get();
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  // Where these bytes began and where they end so far, learnt only once a write falls short; `end`
  // is -1 once they are no longer one run of bytes.
  off_t start = -1;
  off_t end = -1;
  while (done < size) {
    const ssize_t written = ::write(fd, bytes + done, size - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      // A full disk, a size limit: what did go in is cut off again, so that the file ends where it
      // ended before and the next bytes do not continue a fragment.
      if (done > 0) {
        const int error = errno;
        CutBackOwnBytes(fd, start, end);
        errno = error;
      }
      return -1;
    }
    if (done == 0 && static_cast<std::size_t>(written) < size) {
      // Appending put the first part at the end of the file: it began that many bytes before the
      // position the write left.
      const off_t after = PositionAfterWrite(fd);
      start = after >= written ? after - written : -1;
      end = start >= 0 ? after : -1;
    } else if (done > 0 && end >= 0) {
      // The rest follows on only when no other writer's bytes came between.
      const off_t after = PositionAfterWrite(fd);
      end = after - written == end ? after : -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return static_cast<int>(size);
}

int UnlinkFile(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') {
    errno = ENOENT;
    return -1;
  }
  const int error = DeleteUnlessInUse(ToNarrow(path));
  if (error == 0)
    return 0;
  errno = error;
  return -1;
}

}  // namespace platform
