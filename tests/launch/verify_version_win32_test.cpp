// The publisher check on Windows, under Wine, when the system will not say its version: the check
// is made, not skipped. GetVersionExW is refused in this program's own import table, where the
// check's call to it goes.
#include <windows.h>

#include <gtest/gtest.h>

#include "launch/verify_publisher.h"
#include "platform/os_version.h"
#include "tests/support/import_hook_win32.h"

namespace {

BOOL WINAPI RefusingGetVersionEx(OSVERSIONINFOW*) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

TEST(SystemVersion, WithoutAnAnswerTheCheckIsMadeAndRefusesAnUnsignedFile) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_GE(platform::SystemMajorVersion(), platform::kFirstVersionWithVerification);
  ASSERT_EQ(VerifyPublisher(self), 0) << "this test program is unsigned";

  const testing_support::ImportHook refused("GetVersionExW", reinterpret_cast<void*>(&RefusingGetVersionEx));
  ASSERT_TRUE(refused.installed());
  EXPECT_EQ(platform::SystemMajorVersion(), platform::kFirstVersionWithVerification);
  EXPECT_EQ(VerifyPublisher(self), 0) << "a refused version query let an unsigned file through";
}

}  // namespace
