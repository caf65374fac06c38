// A named mutex built from a small file in the user's private runtime folder.
//
// The file holds a process-shared, robust, re-entrant pthread mutex, which gives the ownership
// rules: per thread, re-entrant, and released (as abandoned) by the kernel when its owner dies.
// Whether the mutex "exists" is kept by open-file-description locks on the same file, which the
// kernel drops when their holder closes the file or ends:
//   byte 0  creation guard, held exclusively while a handle is being created;
//   byte 1  presence, held shared by every open handle for as long as it is open.
// Under the guard, a creator is whoever can take the presence byte exclusively: nobody else has the
// mutex open, so whatever an earlier generation left in the file is stale, and the creator lays
// down a fresh mutex. A file left on disk therefore never makes the mutex exist by itself.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/posix/ownership.h"
#include "platform/posix/path_walk.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::uint32_t kMagic = 0x54484D31;  // "THM1"

struct SharedBlock {
  std::uint32_t magic;
  pthread_mutex_t mutex;
};

// The folder `folder`, opened when it may hold this user's mutexes: reached by a checked walk (see
// path_walk.h), itself a folder, not a link, owned by the user and open to nobody else for writing
// (the user's private group counts as the user). With `make`, it is made first (mode 0700) where it
// is missing; a folder already there is judged as it is.
File PrivateFolder(const std::string& folder, uid_t uid, bool make) {
  posix::CheckedPlace place;
  if (posix::WalkToFolder(folder, &place) != 0)
    return File();
  if (make)
    ::mkdirat(place.folder.get(), place.name.c_str(), 0700);
  File fd(::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      !posix::OwnEntry(info) || !posix::OnlyOwnerMayWrite(fd.get(), info, uid)) {
    return File();
  }
  return fd;
}

// The folders that may hold the mutex files, in the order every process of the user walks them:
// $XDG_RUNTIME_DIR; else /tmp/tidyhand-<uid>, created with mode 0700; else the folder "tidyhand" in
// the user's application-data folder, created the same way. Each is refused when it is not
// private (see PrivateFolder), and the walk goes on with the next.
struct Candidate {
  std::string folder;
  bool ours;  // created here when missing
};

std::vector<Candidate> CandidateFolders(uid_t uid) {
  std::vector<Candidate> folders;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    folders.push_back({runtime, false});
  folders.push_back({"/tmp/tidyhand-" + std::to_string(uid), true});
  wchar_t app_data[kMaxPath] = {};
  if (GetAppDataFolder(app_data) >= 0)
    folders.push_back({ToNarrow(app_data) + "/tidyhand", true});
  return folders;
}

// A file name for the mutex name: letters and digits stay, every other character is written as
// its code, and a very long name is shortened with a hash of the whole.
std::string FileNameFor(const std::wstring& name) {
  std::string encoded;
  for (wchar_t c : name) {
    if ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) {
      encoded += static_cast<char>(c);
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "_%X_", static_cast<unsigned>(c));
      encoded += code;
    }
  }
  if (encoded.size() > 160) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the whole name
    for (unsigned char byte : encoded)
      hash = (hash ^ byte) * 1099511628211ULL;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llX", static_cast<unsigned long long>(hash));
    encoded = encoded.substr(0, 140) + tail;
  }
  return "tidyhand-mutex-" + encoded;
}

// How long a handle's creation waits for the creation guard. Another creator holds it only for the
// few steps of its creation; a holder that keeps it longer is stopped or stuck (or any process of
// the user that locks the byte), and is not waited for: the caller goes on without the mutex.
constexpr std::uint32_t kGuardWaitMs = 3000;

// Takes or changes the lock of `byte` without waiting; false when another holder's lock is in the
// way, or the lock fails.
bool LockByte(int fd, off_t byte, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

enum class Guard { kTaken, kHeld, kFailed };

// Takes the creation guard, waiting for another holder at most kGuardWaitMs on the monotonic clock:
// kHeld when it is still held then.
Guard TakeGuard(int fd) {
  const Deadline deadline(kGuardWaitMs);
  while (true) {
    if (LockByte(fd, 0, F_WRLCK))
      return Guard::kTaken;
    if (errno != EAGAIN && errno != EACCES)
      return Guard::kFailed;
    if (deadline.Passed())
      return Guard::kHeld;
    struct timespec step = {0, 1000000};
    ::nanosleep(&step, nullptr);
  }
}

bool InitialiseMutex(pthread_mutex_t* mutex, int sharing) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0)
    return false;
  const bool set = pthread_mutexattr_setpshared(&attributes, sharing) == 0 &&
                   pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                   pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
  const bool initialised = set && pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return initialised;
}

WaitOutcome Outcome(pthread_mutex_t* mutex, int result) {
  switch (result) {
    case 0:
      return WaitOutcome::kOwned;
    case EBUSY:
      return WaitOutcome::kBusy;
    case EOWNERDEAD:
      pthread_mutex_consistent(mutex);
      return WaitOutcome::kAbandoned;
    default:
      return WaitOutcome::kFailed;
  }
}

}  // namespace

struct NamedMutex::Impl {
  // None for a private mutex, whose block lives in this process's memory. Closes after the block is
  // unmapped, which drops this handle's presence.
  File fd;
  SharedBlock* block = nullptr;
  // Ownerships taken through this handle's block (initial ownership among them) and not yet given
  // back through it, by whichever thread.
  std::atomic<std::uint32_t> held{0};

  ~Impl() {
    if (block == nullptr)
      return;
    // The C library keeps the robust mutexes that a thread owns on a list of that thread's, by
    // their address in this block, and writes through that list at the thread's next robust lock
    // and when the thread ends; the system marks them abandoned from it. While an ownership taken
    // through this block may still be on such a list, the block and the handle's presence stay
    // until the process ends: the owning thread keeps the mutex, and the next waiter gets it as
    // abandoned once that thread ends, as when a handle is closed on Windows.
    if (held.load() > 0) {
      static_cast<void>(fd.Release());
      return;
    }
    if (fd.valid()) {
      ::munmap(block, sizeof(SharedBlock));
    } else {
      pthread_mutex_destroy(&block->mutex);
      delete block;
    }
  }

  // The outcome of a lock through this handle, counted when it brought ownership.
  WaitOutcome Counted(WaitOutcome outcome) {
    if (outcome == WaitOutcome::kOwned || outcome == WaitOutcome::kAbandoned)
      held.fetch_add(1);
    return outcome;
  }
};

std::unique_ptr<NamedMutex> NamedMutex::CreatePrivateOwned() {
  auto impl = std::make_unique<Impl>();
  auto block = std::make_unique<SharedBlock>();
  if (!InitialiseMutex(&block->mutex, PTHREAD_PROCESS_PRIVATE))
    return nullptr;
  impl->block = block.release();
  if (pthread_mutex_lock(&impl->block->mutex) != 0)
    return nullptr;
  impl->held = 1;
  impl->block->magic = kMagic;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

namespace {

// Maps the shared block of the handle file into `impl`.
bool MapBlock(NamedMutex::Impl* impl) {
  void* mapped = ::mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, impl->fd.get(), 0);
  if (mapped == MAP_FAILED)
    return false;
  impl->block = static_cast<SharedBlock*>(mapped);
  return true;
}

// Gives the handle file room for the block on its file system for real, not as a hole: a page of
// a mapping that the file system cannot back kills the process (SIGBUS) on its first touch.
bool ReserveBlock(int fd) {
  int result;
  do {
    result = ::posix_fallocate(fd, 0, sizeof(SharedBlock));
  } while (result == EINTR);
  return result == 0;
}

// The creator's step: nobody else has the mutex open, so whatever the file holds is stale. A fresh
// mutex, owned by the calling thread, replaces it, and the presence byte goes from exclusive to
// shared in one step, so that from now on others open the mutex instead of creating it. A folder
// without room for the block fails here, before anything is mapped.
bool LayDownFreshMutex(NamedMutex::Impl* impl) {
  if (!ReserveBlock(impl->fd.get()) || !MapBlock(impl))
    return false;
  impl->block->magic = 0;
  if (!InitialiseMutex(&impl->block->mutex, PTHREAD_PROCESS_SHARED) ||
      pthread_mutex_lock(&impl->block->mutex) != 0) {
    return false;
  }
  impl->block->magic = kMagic;
  if (LockByte(impl->fd.get(), 1, F_RDLCK)) {
    impl->held = 1;
    return true;
  }
  // The handle is given up: the mutex is unlocked first, which also takes it off the thread's list
  // of robust mutexes, so that nothing refers to the block once it is unmapped.
  pthread_mutex_unlock(&impl->block->mutex);
  return false;
}

// Everybody else's step: the mutex that the present holders share.
bool MapExistingMutex(NamedMutex::Impl* impl) {
  struct stat info;
  if (!LockByte(impl->fd.get(), 1, F_RDLCK) || ::fstat(impl->fd.get(), &info) != 0 ||
      info.st_size < static_cast<off_t>(sizeof(SharedBlock)) || !MapBlock(impl)) {
    return false;
  }
  return impl->block->magic == kMagic;
}

// Opens (creating it when missing) the handle file of `name` in the checked folder `folder`: a
// plain file of the user's, never through a link.
File OpenHandleFile(const File& folder, const std::wstring& name) {
  File fd(::openat(folder.get(), FileNameFor(name).c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat info;
  if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()))
    fd.Reset();
  return fd;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::CreateOwned(const std::wstring& name, bool* created) {
  *created = false;
  const uid_t uid = ::getuid();
  for (const Candidate& candidate : CandidateFolders(uid)) {
    const File folder = PrivateFolder(candidate.folder, uid, candidate.ours);
    if (!folder.valid())
      continue;
    auto impl = std::make_unique<Impl>();
    impl->fd = OpenHandleFile(folder, name);
    if (!impl->fd.valid())
      continue;
    // Creation and opening are one step for all handles of the name, under the creation guard. A
    // guard that stays held keeps this process from the name in every folder alike: it goes on
    // without the mutex, as when it cannot be created at all.
    const Guard guard = TakeGuard(impl->fd.get());
    if (guard == Guard::kHeld)
      return nullptr;
    if (guard == Guard::kFailed)
      continue;
    const bool creator = LockByte(impl->fd.get(), 1, F_WRLCK);
    const bool ready = creator ? LayDownFreshMutex(impl.get()) : MapExistingMutex(impl.get());
    LockByte(impl->fd.get(), 0, F_UNLCK);
    if (!ready)
      continue;
    *created = creator;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
  }
  return nullptr;
}

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() = default;

WaitOutcome NamedMutex::TryAcquire() {
  return impl_->Counted(Outcome(&impl_->block->mutex, pthread_mutex_trylock(&impl_->block->mutex)));
}

WaitOutcome NamedMutex::Acquire() {
  return impl_->Counted(Outcome(&impl_->block->mutex, pthread_mutex_lock(&impl_->block->mutex)));
}

WaitOutcome NamedMutex::AcquireWithin(std::uint32_t milliseconds) {
  // Polled, in steps of a millisecond measured on the monotonic clock and slept through as every
  // other wait of the program sleeps, rather than one timed lock against the kernel's clock. A
  // clock that cannot be read ends the wait after the first try.
  const Deadline deadline(milliseconds);
  while (true) {
    const WaitOutcome outcome = TryAcquire();
    if (outcome != WaitOutcome::kBusy || deadline.Passed())
      return outcome;
    struct timespec step = {0, 1000000};
    ::nanosleep(&step, nullptr);
  }
}

bool NamedMutex::Release() {
  if (pthread_mutex_unlock(&impl_->block->mutex) != 0)
    return false;
  // Given back through another handle than it was taken through, it is not this one's to count.
  std::uint32_t held = impl_->held.load();
  while (held > 0 && !impl_->held.compare_exchange_weak(held, held - 1)) {
  }
  return true;
}

}  // namespace platform
