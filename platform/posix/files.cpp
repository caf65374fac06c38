// Files as the program sees them on Windows, where a file that a process holds open without sharing
// its deletion cannot be deleted. Every descriptor that OpenForAppend hands out holds a shared
// flock (a lock that belongs to the open file description, so it lasts exactly as long as the
// descriptor and its duplicates) on its file; a deletion first takes the same lock exclusively and
// fails while any holder is left. An opener that finds its file deleted between its open and its
// lock opens again, so that nothing is ever written into a deleted file.
//
// Only this user's processes count as holders. On Windows no other user can open a file in the
// user's profile at all; here any user who may read a file can lock it, and honouring such a lock
// would let anyone keep the user's log or configuration from being deleted, or hold a run up for
// ever. Who holds a lock is read from /proc/locks, which does not always show every holder (one
// outside this process's pid namespace, one whose process is gone while a child keeps the file
// open): a holder is passed over only when it is positively another user's process.
//
// The log is never opened through a link: a link in its place, which its owner or anyone who could
// write to the folder may have put there, would send the lines into whatever file it names. Nor is
// a file deleted or opened on a way that passes through a folder or a link of another user's.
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
#include "platform/text.h"

namespace platform {

const int kFileInUseError = EBUSY;

namespace {

// An open after which the file turns out to be deleted is tried again this often; a deletion is
// quick, so more tries than that mean a file deleted on purpose at every turn.
constexpr int kOpenAttempts = 16;
// How long an opener waits for a deletion of this user's that holds its file exclusively, on the
// monotonic clock, the reading of /proc/locks included.
constexpr std::uint32_t kDeletionWaitMs = 5000;
// How long a deletion may read /proc/locks to learn whose locks keep the file.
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
// a lock known to be held with no holder shown is this user's as well. A deletion therefore goes
// ahead past a lock only on kOthersOnly.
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

// Removes the name of a file that is locked, or that cannot be opened to find out, when every
// holder that /proc/locks shows is another user's. Otherwise the file stays: with kFileInUseError
// when one of this user's holders is shown, else with `unknown_error`.
int UnlinkUnlessHeld(const std::string& name, const struct stat& seen, int unknown_error) {
  switch (LockHolders(seen.st_dev, seen.st_ino, false, Deadline(kLockListReadMs))) {
    case Holders::kOthersOnly:
      return ::unlink(name.c_str()) == 0 ? 0 : errno;
    case Holders::kThisUsers:
      return kFileInUseError;
    case Holders::kNoneShown:
      break;
  }
  return unknown_error;
}

// Whether every folder that `name` passes through, and every link on the way, belongs to this user
// or to root: 0 when they do, EACCES when one is another user's (or no folder at all), else the
// error of looking at one. A folder that another user owns, or a link that another user made (in a
// folder that others may write to), could lead a deletion or an append to any file of this user's:
// such a name is neither deleted nor opened.
int CheckFoldersOnTheWay(const std::string& name) {
  const uid_t self = ::geteuid();
  for (std::size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    if (name[slash - 1] == '/')
      continue;
    struct stat part;
    if (::lstat(name.substr(0, slash).c_str(), &part) != 0)
      return errno;
    if ((part.st_uid != self && part.st_uid != 0) || !(S_ISDIR(part.st_mode) || S_ISLNK(part.st_mode)))
      return EACCES;
  }
  return 0;
}

// Removes the name when no descriptor of this user's OpenForAppend has it open. Returns 0 or the
// error.
int DeleteUnlessInUse(const std::string& name) {
  if (const int error = CheckFoldersOnTheWay(name); error != 0)
    return error;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    struct stat seen;
    if (::lstat(name.c_str(), &seen) != 0)
      return errno;
    if (S_ISDIR(seen.st_mode))
      return EISDIR;
    // A link, a FIFO or a device is removed itself and never opened: opening could follow it,
    // block, or start whatever a device does on open.
    if (!S_ISREG(seen.st_mode))
      return ::unlink(name.c_str()) == 0 ? 0 : errno;
    // Closes on every way out; the close after a deletion lets waiting openers see that the file is
    // gone.
    File fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES)
      fd.Reset(::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      if (error == ENOENT || error == ELOOP)
        continue;  // replaced since it was looked at
      // Not to be opened now (its mode or owner changed): a holder that opened it before still
      // counts, and with no descriptor to try the lock on, only the list can tell that every
      // holder is another user's. Told nothing, the file stays, for the open's reason.
      return UnlinkUnlessHeld(name, seen, error);
    }
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
      continue;
    int result;
    if (Lock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      result = ::unlink(name.c_str()) == 0 ? 0 : errno;
    } else if (errno == EWOULDBLOCK) {
      result = UnlinkUnlessHeld(name, seen, kFileInUseError);  // held, but perhaps only by other users
    } else {
      result = errno;
    }
    return result;
  }
  return kFileInUseError;
}

// Takes the opener's shared lock on `fd`. A deletion of this user's holds the file exclusively for
// a moment, and is waited for (up to a few seconds), as is an exclusive lock whose holder cannot be
// told; a lock positively of another user's is not: the file is used without the lock then,
// written as before but no longer kept from deletion. False only when the lock fails for another
// reason.
bool LockForUse(int fd) {
  const Deadline deadline(kDeletionWaitMs);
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
  const std::string name = ToNarrow(path);
  if (const int error = CheckFoldersOnTheWay(name); error != 0)
    return error;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Without blocking: a FIFO in the log's place must not hold the program up. Never through a
    // link: one in the log's place, even one that names no file yet, is refused as a FIFO is.
    File opened(::open(name.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!opened.valid())
      return errno == ELOOP ? EACCES : errno;
    struct stat info;
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode))
      return EACCES;  // only a plain file can be the log
    if (!LockForUse(opened.get()))
      return errno;
    // Deleted between the open and the lock: the name now stands for nothing, or for a newer file.
    if (::fstat(opened.get(), &info) != 0 || info.st_nlink == 0)
      continue;
    ::fcntl(opened.get(), F_SETFL, O_APPEND);
    *file = std::move(opened);
    return 0;
  }
  return kFileInUseError;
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
