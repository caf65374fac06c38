// Work run on a stack of its own, from a caller whose own stack is far too small for it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/own_stack.h"

namespace {

struct Work {
  bool ran = false;
  bool caught = false;
  unsigned sum = 0;
};

// Half a mebibyte of frame, and an exception thrown and caught inside.
void DeepWork(void* context) noexcept {
  auto* work = static_cast<Work*>(context);
  volatile unsigned char frame[512 * 1024];
  std::memset(const_cast<unsigned char*>(frame), 1, sizeof frame);
  for (std::size_t i = 0; i < sizeof frame; i += 4096)
    work->sum += frame[i];
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    work->caught = true;
  }
  work->ran = true;
}

struct Outcome {
  Work work;
  bool returned = false;
};

// On a thread of 64 KiB of stack, or the system's least where that is more (128 KiB on arm64),
// which the work's frame alone would overrun four times or more.
TEST(OwnStack, WorkTooDeepForTheCallersStackRunsToItsEnd) {
  Outcome outcome;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  const std::size_t stack = std::max<std::size_t>(64 * 1024, PTHREAD_STACK_MIN);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* context) -> void* {
                  auto* o = static_cast<Outcome*>(context);
                  o->returned = platform::RunOnOwnStack(DeepWork, &o->work);
                  return nullptr;
                },
                &outcome),
            0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_TRUE(outcome.returned);
  EXPECT_TRUE(outcome.work.ran);
  EXPECT_TRUE(outcome.work.caught);
  EXPECT_EQ(outcome.work.sum, 128u);
  // Once more on this thread: each call makes its stack and gives it back.
  Work again;
  EXPECT_TRUE(platform::RunOnOwnStack(DeepWork, &again));
  EXPECT_TRUE(again.ran);
}

}  // namespace
