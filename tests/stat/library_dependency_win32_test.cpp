// Where the statistics library's own imports come from, under Wine. The library here imports
// kbdep.dll besides the system's libraries; a kbdep.dll lies in the current folder and in a folder
// on PATH, where anyone who can write there could have put it, and sometimes one lies beside the
// library too. Only the one beside the library may be loaded, or none.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/module.h"
#include "tests/stat/recorded_calls.h"
#include "tests/support/import_hook_win32.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

fs::path Dependency() {
  return testing_support::TestBinDir() / "stat" / "kbdep" / "kbdep.dll";
}

// The file of the kbdep.dll loaded in this process, or empty when none is.
fs::path LoadedDependency() {
  const HMODULE loaded = GetModuleHandleW(L"kbdep.dll");
  if (loaded == nullptr)
    return {};
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(loaded, path, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? fs::path() : fs::path(path);
}

// A system without the LOAD_LIBRARY_SEARCH_* flags, as Vista and 7 are without the loader update:
// this program's own lookups of AddDllDirectory find nothing.
FARPROC(WINAPI* system_get_proc_address)(HMODULE, LPCSTR) = nullptr;
FARPROC WINAPI WithoutSearchFlags(HMODULE module, LPCSTR name) {
  const bool by_name = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
  if (by_name &&
      (std::strcmp(name, "AddDllDirectory") == 0 || std::strcmp(name, "SetDefaultDllDirectories") == 0))
    return nullptr;
  return system_get_proc_address(module, name);
}

class LibraryDependency : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadedDependency(), fs::path()) << "loaded before the test";
    fs::create_directories(library_folder_);
    fs::create_directories(current_);
    fs::create_directories(searched_);
    fs::copy_file(testing_support::RecordingLibrary("with_dependency"), library_);
    fs::copy_file(Dependency(), current_ / "kbdep.dll");
    fs::copy_file(Dependency(), searched_ / "kbdep.dll");
    wchar_t path[32767] = {};
    const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32767);
    path_ = std::wstring(path, length < 32767 ? length : 0);
    SetEnvironmentVariableW(L"PATH", (searched_.wstring() + L";" + path_).c_str());
    before_ = fs::current_path();
    fs::current_path(current_);
  }

  void TearDown() override {
    fs::current_path(before_);
    SetEnvironmentVariableW(L"PATH", path_.c_str());
    SetDllDirectoryW(nullptr);
  }

  // Loads the library as the statistics client does, and gives the kbdep.dll that came with it;
  // unloads both again.
  fs::path Load(bool* loaded) {
    std::optional<testing_support::ImportHook> without_flags;
    if (!GetParam()) {
      without_flags.emplace("GetProcAddress", reinterpret_cast<void*>(&WithoutSearchFlags));
      EXPECT_TRUE(without_flags->installed());
      system_get_proc_address =
          reinterpret_cast<decltype(system_get_proc_address)>(without_flags->original());
    }
    const platform::ModuleHandle module = platform::LoadModule(library_.wstring().c_str());
    const fs::path dependency = LoadedDependency();
    *loaded = module != nullptr;
    // Without the flags, the system's folder stands in the current folder's place from then on.
    wchar_t in_place[MAX_PATH] = {};
    EXPECT_EQ(GetDllDirectoryW(MAX_PATH, in_place) != 0, !GetParam()) << "the fallback ran: " << !GetParam();
    if (module != nullptr)
      FreeLibrary(static_cast<HMODULE>(module));
    EXPECT_EQ(LoadedDependency(), fs::path()) << "unloaded with the library";
    return dependency;
  }

  TempDir dir_;
  fs::path library_folder_ = dir_ / "Vistrel Viewer";
  fs::path library_ = library_folder_ / "kitbase.dll";
  fs::path current_ = dir_ / "current";
  fs::path searched_ = dir_ / "searched";
  fs::path before_;
  std::wstring path_;
};

TEST_P(LibraryDependency, TheOneBesideTheLibraryIsLoadedNeverTheCurrentFoldersOrPaths) {
  fs::copy_file(Dependency(), library_folder_ / "kbdep.dll");
  bool loaded = false;
  const fs::path dependency = Load(&loaded);
  EXPECT_TRUE(loaded);
  ASSERT_NE(dependency, fs::path()) << "loaded without its import";
  EXPECT_TRUE(fs::equivalent(dependency, library_folder_ / "kbdep.dll")) << dependency;
}

TEST_P(LibraryDependency, WithNoneBesideTheLibraryItIsNotLoaded) {
  if (!GetParam()) {
    // Without the flags, the folders on PATH are still searched after the system's.
    SetEnvironmentVariableW(L"PATH", path_.c_str());
  }
  bool loaded = false;
  const fs::path dependency = Load(&loaded);
  EXPECT_FALSE(loaded) << "with " << dependency;
  EXPECT_EQ(dependency, fs::path());
}

INSTANTIATE_TEST_SUITE_P(System, LibraryDependency, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithSearchFlags" : "WithoutSearchFlags";
                         });

}  // namespace
