// The named mutex when the system refuses a step that it does not refuse on its own: this program
// is linked with --wrap=fcntl, so that every fcntl of the platform layer comes here first, and a
// test can have the presence byte's change from exclusive to shared refused. It is linked with
// --wrap=munmap too: a block given back stays reserved and inaccessible, so that a later touch of
// it faults at once instead of landing in the next block, which the system tends to map at the
// very same address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/named_mutex.h"
#include "platform/posix/spawn.h"
#include "tests/support/test_support.h"

namespace {

std::atomic<int> g_refusals{0};  // how many of the next shared locks of byte 1 are refused

}  // namespace

extern "C" int __real_fcntl(int fd, int command, ...);

extern "C" int __wrap_fcntl(int fd, int command, ...) {
  std::va_list arguments;
  va_start(arguments, command);
  // Every command the platform layer gives takes one argument: an int or a pointer.
  const auto argument = va_arg(arguments, unsigned long);
  va_end(arguments);
  if (command == F_OFD_SETLK) {
    const auto* lock = reinterpret_cast<const struct flock*>(argument);
    if (lock->l_type == F_RDLCK && lock->l_start == 1 && g_refusals.load() > 0) {
      g_refusals.fetch_sub(1);
      errno = ENOLCK;
      return -1;
    }
  }
  return __real_fcntl(fd, command, argument);
}

extern "C" int __wrap_munmap(void* address, std::size_t length) {
  return ::mmap(address, length, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED ? -1
                                                                                                          : 0;
}

namespace {

// The creator's mutex is locked before the presence byte is shared. When sharing is refused the
// handle is given up, its mutex unlocked first; the next place in the chain serves, and the thread
// goes on using robust mutexes without a crash.
TEST(NamedMutexRefusal, ACreatorWhosePresenceCannotBeSharedGivesUpAnUnlockedMutex) {
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const std::wstring name = L"TIDYHANDREFUSAL" + std::to_wstring(::getpid());
  // In a child of its own, so that a crash shows as a failure of this test alone.
  const pid_t child = ::fork();
  if (child == 0) {
    g_refusals = 1;
    bool created = false;
    auto mutex = platform::NamedMutex::CreateOwned(name, &created);
    if (mutex == nullptr || !created || g_refusals != 0)
      ::_exit(1);
    const bool used =
        mutex->Release() && mutex->TryAcquire() == platform::WaitOutcome::kOwned && mutex->Release();
    ::_exit(used ? 0 : 2);
  }
  EXPECT_EQ(platform::posix::WaitForExitCode(child), 0) << "-1: the child was killed";
}

}  // namespace
