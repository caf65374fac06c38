// The owner of a Windows handle: it closes what it holds when it goes, when it is reset and when it
// takes another by move, never what it gave up, and it keeps the thread's last error across a close.
// A file opened without any sharing shows whether its handle is still open: nothing else can open
// it until the handle is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "platform/win32/handle.h"
#include "tests/support/test_support.h"

namespace {

using platform::win32::Handle;

class HandleTest : public testing::Test {
 protected:
  // `file` opened for writing without sharing anything, made when missing.
  static HANDLE OpenAlone(const std::filesystem::path& file) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Whether a handle of `file` is still open somewhere: it cannot be opened again.
  static bool StillOpen(const std::filesystem::path& file) {
    Handle probe(OpenAlone(file));
    return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
  }

  testing_support::TempDir dir_;
  std::filesystem::path first_ = dir_ / "first";
  std::filesystem::path second_ = dir_ / "second";
};

TEST_F(HandleTest, ClosesWhatItHoldsOnEveryWayItLetsGo) {
  {
    Handle held(OpenAlone(first_));
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(StillOpen(first_));
  }
  EXPECT_FALSE(StillOpen(first_)) << "closed when the owner went";

  Handle held(OpenAlone(first_));
  held.Reset(OpenAlone(second_));
  EXPECT_FALSE(StillOpen(first_)) << "closed when the owner took another";
  EXPECT_TRUE(StillOpen(second_));
  held.Reset(held.get());
  EXPECT_TRUE(StillOpen(second_)) << "the handle held is not closed for being given again";
  EXPECT_TRUE(held.Close());
  EXPECT_FALSE(held.valid());
  EXPECT_FALSE(StillOpen(second_));
  EXPECT_FALSE(held.Close()) << "nothing left to close";
}

TEST_F(HandleTest, AMoveTakesTheHandleAlongAndAReleaseGivesItUpOpen) {
  Handle source(OpenAlone(first_));
  Handle target(std::move(source));
  EXPECT_FALSE(source.valid());
  EXPECT_TRUE(target.valid());
  source = Handle(OpenAlone(second_));
  target = std::move(source);
  EXPECT_FALSE(StillOpen(first_)) << "the target's own handle closed when it took another by move";
  EXPECT_TRUE(StillOpen(second_));
  EXPECT_FALSE(source.valid());

  const HANDLE given_up = target.Release();
  EXPECT_FALSE(target.valid());
  EXPECT_TRUE(StillOpen(second_)) << "a released handle stays open";
  Handle(given_up).Close();
  EXPECT_FALSE(StillOpen(second_));
}

TEST_F(HandleTest, NullAndTheInvalidValueAreNone) {
  for (const HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    Handle held(none);
    EXPECT_FALSE(held.valid());
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(held.Close());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "nothing was tried";
  }
}

// A close whose owner goes on a failure's way out leaves the failure's reason. The handle here was
// closed already behind the owner's back, so the owner's own close fails and would leave
// ERROR_INVALID_HANDLE, as Close, asked, reports.
TEST_F(HandleTest, TheLastErrorOutlivesAClose) {
  Handle first(OpenAlone(first_));
  const HANDLE stale = first.get();
  ASSERT_TRUE(first.Close());
  Handle asked(stale);
  EXPECT_FALSE(asked.Close());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  {
    Handle owner(stale);
    SetLastError(ERROR_DISK_FULL);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL)) << "after a close that failed";
  {
    Handle owner(OpenAlone(second_));
    SetLastError(ERROR_DISK_FULL);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL)) << "after a close that succeeded";
}

}  // namespace
