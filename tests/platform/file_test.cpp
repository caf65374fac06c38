/*
 * Tests an owner of a POSIX file descriptor, using descriptors of /dev/null as disposable ones.
 * The owner closes what it holds when it is destroyed, reset to another or replaced by move
 * assignment, but never a descriptor it has released. A move leaves the source holding -1. Whether
 * a descriptor is still open is seen through fcntl, and errno set before an owner lets go must
 * survive its close, while Close itself reports how the close went.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"

namespace {

// F_GETFD fails with EBADF on a descriptor that is not open, so -1 here means closed.
bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int OpenSome() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(File, ClosesWhenItGoesAndNotWhenItGivesTheDescriptorUp) {
  int closed = -1;
  {
    const platform::File file(OpenSome());
    ASSERT_TRUE(file.valid());
    closed = file.get();
    EXPECT_TRUE(IsOpen(closed));
  }
  EXPECT_FALSE(IsOpen(closed)) << "closed with its owner";

  platform::File file(OpenSome());
  const int kept = file.Release();
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(file.get(), -1);
  // After Release the owner holds -1, so neither this Reset nor the assignment below may close
  // `kept`.
  file.Reset();
  file = platform::File();
  EXPECT_TRUE(IsOpen(kept)) << "given up, never closed";
  ::close(kept);
}

TEST(File, AMoveTakesTheDescriptorAndLeavesNoneBehind) {
  platform::File source(OpenSome());
  const int fd = source.get();
  platform::File constructed(std::move(source));
  EXPECT_EQ(constructed.get(), fd);
  EXPECT_EQ(source.get(), -1);

  platform::File assigned(OpenSome());
  const int replaced = assigned.get();
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.get(), fd);
  EXPECT_EQ(constructed.get(), -1);
  EXPECT_FALSE(IsOpen(replaced)) << "the one it held before closes";
  EXPECT_TRUE(IsOpen(fd));

  platform::File& self = assigned;
  // The move goes through a reference so that it is a genuine self-move, which must neither close
  // nor drop the descriptor.
  assigned = std::move(self);
  EXPECT_EQ(assigned.get(), fd) << "moved onto itself, it keeps its descriptor";
  EXPECT_TRUE(IsOpen(fd));
}

TEST(File, ResetAndCloseCloseTheDescriptorHeldBefore) {
  platform::File file(OpenSome());
  const int first = file.get();
  const int second = OpenSome();
  file.Reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(file.get(), second);
  // The descriptor already held must not be closed before it is taken again.
  file.Reset(second);
  EXPECT_TRUE(IsOpen(second)) << "holding the same descriptor again closes nothing";

  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(file.Close(), -1) << "nothing to close";

  file.Reset(OpenSome());
  const int third = file.get();
  file.Reset();
  EXPECT_FALSE(IsOpen(third));
  EXPECT_FALSE(file.valid());
}

// A function that fails leaves its reason in errno, and its owners close on the way out after it:
// none of them may replace the reason, even when a close fails itself.
TEST(File, ClosingThroughTheOwnerLeavesErrnoAsItWas) {
  constexpr int kNeverOpen = 1 << 20;  // past any descriptor limit: closing it fails with EBADF
  ASSERT_FALSE(IsOpen(kNeverOpen));
  struct Case {
    const char* name;
    bool close_fails;
    bool by_reset;
  } cases[] = {
      {"destroyed", false, false},
      {"reset", false, true},
      {"destroyed, its close failing", true, false},
      {"reset, its close failing", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.close_fails ? kNeverOpen : OpenSome();
    {
      platform::File file(fd);
      // errno is set while the owner still holds the descriptor, so only its close in Reset or the
      // destructor could change it before the check.
      errno = ENOSPC;
      if (c.by_reset)
        file.Reset();
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(IsOpen(fd));
  }

  // Close, by contrast, tells how its close went.
  platform::File file(kNeverOpen);
  errno = 0;
  // Close returns -1 with EBADF, yet the owner is left empty all the same.
  EXPECT_EQ(file.Close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(file.valid());
}

}  // namespace
