// The launcher on Windows, under Wine: what it closes. A start that fails has opened nothing, so
// nothing is closed; a start that succeeds closes the thread, then the process. CloseHandle is
// watched in this program's own import table, so the system's own closes are not counted.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch/launch_process.h"
#include "platform/os_version.h"
#include "tests/support/import_hook_win32.h"
#include "tests/support/test_support.h"

namespace {

// The major version that the platform::SystemMajorVersion defined at the end of this file reports.
// Each case sets it, and the test resets it to 10 afterwards so that later tests see a system of
// 6.0 or later.
unsigned long g_major_version = 10;

// The kinds of handle closed through the hooked import, in the order they were closed. It is
// cleared before each case and compared whole, so both an extra close and a wrong order fail the
// case.
std::vector<std::string> g_closed;
// The CloseHandle the import pointed at before the hook, read from the hook before each launch so
// that the recorder can pass every close on.
BOOL(WINAPI* g_close_handle)(HANDLE) = nullptr;

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
  if (handle == nullptr) {
    g_closed.push_back("null");
  } else if (GetThreadId(handle) != 0) {
    g_closed.push_back("thread");
  } else if (GetProcessId(handle) != 0) {
    g_closed.push_back("process");
  } else {
    g_closed.push_back("other");
  }
  // Passing the close on means handles are really released, and the launcher sees the real return
  // value.
  return g_close_handle(handle);
}

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  // The system folder of the running system, so cmd.exe is found wherever the system is installed.
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\" + name;
}

TEST(LaunchProcessOnWindows, AFailedStartClosesNothingAndAStartClosesTheThreadThenTheProcess) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "vrhelper.exe", "not a program\r\n");
  std::filesystem::create_directories(dir / "folder.exe");
  const std::wstring text_file = (dir / "vrhelper.exe").wstring();
  const std::wstring missing = (dir / "missing.exe").wstring();
  const std::wstring folder = (dir / "folder.exe").wstring();
  const std::wstring cmd = SystemProgram(L"cmd.exe");

  struct Case {
    const char* name;
    // A reference to one of the path strings above, which outlive the cases array.
    const std::wstring& path;
    const wchar_t* arguments;
    unsigned long major_version;
    // Passed through as LaunchProcess's verify argument. Nonzero asks for the publisher check,
    // which on a version below 6 passes every existing file.
    std::int32_t verify;
    std::int32_t result;
    std::vector<std::string> closed;
  } cases[] = {
      {"a text file as the program", text_file, L"", 10, 0, 0, {}},
      {"a text file on a system before 6.0, which checks nothing", text_file, L"", 5, 1, 0, {}},
      {"a text file, refused by the check", text_file, L"", 10, 1, 0, {}},
      {"no file at the path", missing, L"", 10, 0, 0, {}},
      {"a folder as the program", folder, L"", 10, 0, 0, {}},
      {"a program that starts", cmd, L"/c exit 0", 10, 0, 1, {"thread", "process"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_major_version = c.major_version;
    g_closed.clear();
    // Starts at -1 so that a launch that never ran is told apart from both expected results.
    std::int32_t result = -1;
    {
      testing_support::ImportHook hook("CloseHandle", reinterpret_cast<void*>(&RecordingCloseHandle));
      ASSERT_TRUE(hook.installed());
      g_close_handle = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(hook.original());
      // Waits for the started program for up to 10000 ms. cmd.exe given /c exit 0 ends at once and
      // is expected to yield 1.
      result = LaunchProcess(c.path.c_str(), c.arguments, SW_HIDE, c.verify, kLaunchWait, 10000,
                             kLaunchNoInputIdleWait);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_closed, c.closed);
  }
  g_major_version = 10;
}

}  // namespace

// The system version, played by the test.
unsigned long platform::SystemMajorVersion() {
  // Returns whatever the current case set, so the launcher's version test follows the case.
  return g_major_version;
}
