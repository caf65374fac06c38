// The stack is a mapping of its own with a guard page at its low end, and the work is switched to
// and from with the C library's contexts (makecontext, swapcontext): no thread is started. A
// sanitizer in the program is told of each switch, where there is one.
#include "platform/own_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// The sanitizers' interfaces for switching stacks, present only in a program built with one.
extern "C" {
__attribute__((weak)) void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom,
                                                          std::size_t size);
__attribute__((weak)) void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                           std::size_t* size_old);
__attribute__((weak)) void* __tsan_get_current_fiber();
__attribute__((weak)) void* __tsan_create_fiber(unsigned flags);
__attribute__((weak)) void __tsan_destroy_fiber(void* fiber);
__attribute__((weak)) void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}

namespace platform {
namespace {

// The mapping, unmapped when its owner goes.
class Mapping {
 public:
  explicit Mapping(std::size_t size)
      : size_(size),
        base_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
  }
  ~Mapping() {
    if (valid())
      ::munmap(base_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  bool valid() const { return base_ != MAP_FAILED; }
  char* base() const { return static_cast<char*>(base_); }

 private:
  std::size_t size_;
  void* base_;
};

struct Switch {
  OwnStackBody body;
  void* context;
  ucontext_t caller;
  ucontext_t own;
  const void* caller_bottom = nullptr;  // the caller's stack, as the address sanitizer knows it
  std::size_t caller_size = 0;
  void* caller_fiber = nullptr;  // and as the thread sanitizer knows it
};

// The own stack's first frame. makecontext hands on int arguments only: the switch's address comes
// in two halves.
void Start(unsigned high, unsigned low) {
  auto* run = reinterpret_cast<Switch*>(static_cast<std::uintptr_t>((std::uint64_t{high} << 32) | low));
  if (__sanitizer_finish_switch_fiber != nullptr)
    __sanitizer_finish_switch_fiber(nullptr, &run->caller_bottom, &run->caller_size);
  run->body(run->context);
  // Back to the caller for good: this stack is not switched to again. Switched to directly rather
  // than by returning into the context's link, so that nothing of this frame runs once a sanitizer
  // has been told of the switch (a return would leave the thread sanitizer's frame of it on the
  // caller's side).
  if (__sanitizer_start_switch_fiber != nullptr)
    __sanitizer_start_switch_fiber(nullptr, run->caller_bottom, run->caller_size);
  if (__tsan_switch_to_fiber != nullptr && run->caller_fiber != nullptr)
    __tsan_switch_to_fiber(run->caller_fiber, 0);
  ::setcontext(&run->caller);
}

}  // namespace

bool RunOnOwnStack(OwnStackBody body, void* context) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t guard = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const Mapping stack(guard + kOwnStackBytes);
  // The guard page below the stack: an overflow faults there instead of writing past it.
  if (!stack.valid() || ::mprotect(stack.base(), guard, PROT_NONE) != 0)
    return false;
  Switch run = {};
  run.body = body;
  run.context = context;
  if (::getcontext(&run.own) != 0)
    return false;
  run.own.uc_stack.ss_sp = stack.base() + guard;
  run.own.uc_stack.ss_size = kOwnStackBytes;
  run.own.uc_link = &run.caller;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&run));
  ::makecontext(&run.own, reinterpret_cast<void (*)()>(Start), 2, static_cast<unsigned>(address >> 32),
                static_cast<unsigned>(address & 0xFFFFFFFFu));

  void* own_fiber = nullptr;
  if (__tsan_create_fiber != nullptr && __tsan_get_current_fiber != nullptr &&
      __tsan_switch_to_fiber != nullptr) {
    run.caller_fiber = __tsan_get_current_fiber();
    own_fiber = __tsan_create_fiber(0);
  }
  void* fake_stack = nullptr;
  if (__sanitizer_start_switch_fiber != nullptr)
    __sanitizer_start_switch_fiber(&fake_stack, stack.base() + guard, kOwnStackBytes);
  if (own_fiber != nullptr)
    __tsan_switch_to_fiber(own_fiber, 0);
  const bool switched = ::swapcontext(&run.caller, &run.own) == 0;
  if (__sanitizer_finish_switch_fiber != nullptr)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
  if (own_fiber != nullptr) {
    if (!switched)
      __tsan_switch_to_fiber(run.caller_fiber, 0);
    __tsan_destroy_fiber(own_fiber);
  }
  return switched;
}

}  // namespace platform
