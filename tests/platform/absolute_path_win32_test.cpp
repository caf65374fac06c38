// Which Windows names stand alone: only those are taken as the user's application-data folder.
#include <gtest/gtest.h>

#include "platform/win32/absolute_path.h"

namespace {

// The cases accept only a drive letter with a colon and either slash, or a name opening with two
// slashes with more after them; drive-relative, rooted or bare names, a digit drive, an empty
// string and null all fail.
TEST(AbsolutePath, OnlyANameFromADrivesRootOrAShareStandsAlone) {
  struct Case {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"reldata", false},
      {L".\\rel2", false},
      {L"..\\up", false},
      {L"C:rel", false},
      {L"C:", false},
      {L"\\rooted", false},
      {L"/rooted", false},
      {L"\\", false},
      {L"\\\\", false},
      {L"", false},
      {nullptr, false},
      {L"1:\\digit", false},
      {L"C:\\ok", true},
      {L"c:/ok", true},
      {L"\\\\server\\share\\ok", true},
      {L"//server/share/ok", true},
      {L"\\\\?\\C:\\ok", true},
  };
  // The failure message prints the path, or "(null)" for the null case.
  for (const Case& c : cases)
    EXPECT_EQ(platform::win32::IsAbsolutePath(c.path), c.absolute)
        << (c.path != nullptr ? c.path : L"(null)");
}

}  // namespace
