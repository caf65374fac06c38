// Paths: joining, cutting back, the application data folder, and finding text in them.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "tests/support/test_support.h"

using testing_support::ScopedEnv;

namespace {

// Backslashes in the added part become slashes, and exactly one slash joins the parts, also when
// the first already ends in one or the second starts with one.
TEST(Paths, AppendCombineAndRemoveFileSpec) {
  struct Case {
    const wchar_t* path;
    const wchar_t* more;
    const wchar_t* appended;
  } appends[] = {
      {L"/home/u/.config", L"Vistrel\\Log\\tidyhand.log", L"/home/u/.config/Vistrel/Log/tidyhand.log"},
      {L"/home/u/.config/", L"kitbase.dll", L"/home/u/.config/kitbase.dll"},
      {L"", L"Vistrel\\Log\\tidyhand.log", L"Vistrel/Log/tidyhand.log"},
      {L"/opt", L"\\kitbase.dll", L"/opt/kitbase.dll"},
  };
  for (const Case& c : appends) {
    wchar_t buffer[platform::kMaxPath] = {};
    std::wcscpy(buffer, c.path);
    EXPECT_TRUE(platform::AppendPath(buffer, c.more));
    EXPECT_STREQ(buffer, c.appended);
  }

  // The output buffer is also the first input here, so CombinePath must cope with the two
  // overlapping.
  wchar_t buffer[platform::kMaxPath] = L"/home/u/.config";
  EXPECT_TRUE(platform::CombinePath(buffer, buffer, L"Vistrel\\config.ini"));
  EXPECT_STREQ(buffer, L"/home/u/.config/Vistrel/config.ini");
  // An absolute second part replaces the first, and an empty first part leaves the second alone.
  EXPECT_TRUE(platform::CombinePath(buffer, L"/ignored", L"/abs/file"));
  EXPECT_STREQ(buffer, L"/abs/file");
  EXPECT_TRUE(platform::CombinePath(buffer, L"", L"vrhelper.exe"));
  EXPECT_STREQ(buffer, L"vrhelper.exe");

  // Only the last part goes: "/tidyhand" keeps its root, a bare name leaves "", and "/" or "" are
  // unchanged and report false.
  struct Removal {
    const wchar_t* path;
    const wchar_t* left;
    bool removed;
  } removals[] = {
      {L"/opt/v/bin/tidyhand", L"/opt/v/bin", true},
      {L"/tidyhand", L"/", true},
      {L"/", L"/", false},
      {L"tidyhand", L"", true},
      {L"", L"", false},
  };
  for (const Removal& r : removals) {
    wchar_t path[platform::kMaxPath] = {};
    std::wcscpy(path, r.path);
    EXPECT_EQ(platform::RemoveFileSpec(path), r.removed) << r.path;
    EXPECT_STREQ(path, r.left) << r.path;
  }
}

TEST(Paths, APathThatWouldNotFitIsRefusedNeverCut) {
  // 251 characters, to which "/Vistrel/config.ini" would add 19; the test expects this not to fit
  // in kMaxPath.
  const std::wstring folder = L"/" + std::wstring(250, L'd');
  wchar_t buffer[platform::kMaxPath] = {};
  std::wcscpy(buffer, folder.c_str());
  EXPECT_FALSE(platform::AppendPath(buffer, L"Vistrel\\config.ini"));
  // On refusal AppendPath leaves the buffer as it was, while CombinePath below leaves it empty.
  EXPECT_EQ(buffer, folder) << "left unchanged";
  EXPECT_FALSE(platform::CombinePath(buffer, folder.c_str(), L"Vistrel\\config.ini"));
  EXPECT_STREQ(buffer, L"");
}

// XDG_CONFIG_HOME counts only when absolute; otherwise HOME plus "/.config" serves, with a
// trailing slash of HOME not doubled, and a missing or empty HOME fails with the buffer untouched.
TEST(Paths, ApplicationDataFolderFollowsTheDesktopsConfigurationFolder) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    long result;
    const wchar_t* folder;
  } cases[] = {
      {"/xdg/config", "/home/u", 0, L"/xdg/config"},
      {"relative/config", "/home/u", 0, L"/home/u/.config"},
      {std::nullopt, "/home/u/", 0, L"/home/u/.config"},
      {"", "/home/u", 0, L"/home/u/.config"},
      {std::nullopt, std::nullopt, -1, L"untouched"},
      {std::nullopt, "", -1, L"untouched"},
  };
  for (const Case& c : cases) {
    ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
    ScopedEnv home("HOME", c.home);
    wchar_t buffer[platform::kMaxPath] = L"untouched";
    const long result = platform::GetAppDataFolder(buffer);
    // Only the sign of the result is checked, not its value.
    EXPECT_EQ(result < 0 ? -1 : 0, c.result);
    EXPECT_STREQ(buffer, c.folder);
  }
}

TEST(Paths, FindTextNoCase) {
  const wchar_t* text = L"x --SET_LOG_LEV=2 y";
  // The match ignores case and returns a pointer into the text itself, here two characters in; a
  // null text yields null.
  EXPECT_EQ(platform::FindTextNoCase(text, L"--set_log_lev=2"), text + 2);
  EXPECT_EQ(platform::FindTextNoCase(text, L"--set_log_lev=3"), nullptr);
  EXPECT_EQ(platform::FindTextNoCase(nullptr, L"a"), nullptr);
}

}  // namespace
