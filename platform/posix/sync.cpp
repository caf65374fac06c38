// The re-entrant lock of this process, kept small: the logger takes it several times for every
// statement, almost always without anybody else wanting it, so the uncontended path is a few
// atomic operations, and only a thread that finds the lock taken goes to the kernel (a futex).
//
//   state 0  free;
//   state 1  taken, nobody waiting;
//   state 2  taken, and a thread may be waiting in the kernel: the leaving thread wakes one.
//
// The owning thread and how often it has entered make the lock re-entrant.
#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace platform {
namespace {

struct Lock {
  std::atomic<int> state{0};
  std::atomic<std::uintptr_t> owner{0};
  unsigned count = 0;  // only the owner reads or changes it
};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

Lock* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<Lock*>(storage));
}

// A number for the calling thread that no other living thread has: the address of a variable of
// its own.
thread_local char t_self;
std::uintptr_t Self() {
  return reinterpret_cast<std::uintptr_t>(&t_self);
}

void WaitWhileTaken(std::atomic<int>* state) {
  // Sleeps only while the state is still 2; a wake, a signal or a changed state return at once.
  ::syscall(SYS_futex, reinterpret_cast<int*>(state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<int>* state) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(Lock) <= sizeof(storage_));
  static_assert(alignof(Lock) <= 16);
  new (storage_) Lock();
}

CriticalSection::~CriticalSection() {
  Native(storage_)->~Lock();
}

void CriticalSection::Enter() {
  Lock* lock = Native(storage_);
  const std::uintptr_t self = Self();
  // Only this thread ever stores its own number, and it clears it before it lets go.
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->count;
    return;
  }
  int seen = 0;
  if (!lock->state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    if (seen != 2)
      seen = lock->state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      WaitWhileTaken(&lock->state);
      seen = lock->state.exchange(2, std::memory_order_acquire);
    }
  }
  lock->owner.store(self, std::memory_order_relaxed);
  lock->count = 1;
}

void CriticalSection::Leave() {
  Lock* lock = Native(storage_);
  if (--lock->count != 0)
    return;
  lock->owner.store(0, std::memory_order_relaxed);
  if (lock->state.exchange(0, std::memory_order_release) == 2)
    WakeOne(&lock->state);
}

}  // namespace platform
