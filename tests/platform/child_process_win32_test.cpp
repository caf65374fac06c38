// A started child holds no handle of the program's, not even one marked inheritable: here a file
// that the program opened without sharing, which nothing can open again while any process holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "platform/win32/handle.h"
#include "tests/support/test_support.h"

namespace {

using platform::win32::Handle;

TEST(ChildProcessOnWindows, AHandleMarkedInheritableStaysWithTheProgram) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir / "held";
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  Handle held(CreateFileW(file.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  ASSERT_TRUE(held.valid());
  // The child waits until the test lets it go, so that whatever it holds it holds meanwhile.
  const std::wstring release_name = L"tidyhand-test-release-" + std::to_wstring(GetCurrentProcessId());
  const Handle release(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
  ASSERT_TRUE(release.valid());
  std::wstring command_line =
      L"\"" + testing_support::TestProgram("waiting_child").wstring() + L"\" " + release_name;
  const auto child = platform::ChildProcess::Create(command_line.data(), SW_HIDE);
  ASSERT_NE(child, nullptr);

  held.Reset();
  const Handle again(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(again.valid()) << "the child holds the program's file; error " << GetLastError();

  ASSERT_TRUE(SetEvent(release.get()));
  EXPECT_TRUE(child->WaitForExit(20000)) << "the child ran, and ended when let go";
}

}  // namespace
