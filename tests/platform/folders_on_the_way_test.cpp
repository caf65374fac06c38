// Nothing is deleted or opened for appending on a way that passes through a folder of another
// user's, even a real folder (no link) that lets everyone in and write: its owner could put a link
// in place of anything in it, or of any folder below it, at any moment. Nor through a folder of the
// user's own that others may write to, unless it is sticky, which keeps them from replacing what is
// not theirs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "tests/platform/in_child.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::InChild;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr uid_t kUser = 61236;
constexpr uid_t kOther = 61237;

TEST(FoldersOnTheWay, AnotherUsersRealFolderOnTheWayKeepsEveryFileBeyondIt) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to give a folder to another user and to run as a user";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
  const std::filesystem::path open_folder = dir / "Vistrel";
  const struct Case {
    const char* name;
    uid_t owner;                  // of the folder open to all
    std::filesystem::path files;  // where the files lie: in that folder or below it
    bool kept;
  } cases[] = {
      {"another user's folder holds the files", kOther, open_folder, true},
      {"another user's folder further up", kOther, open_folder / "Log", true},
      {"the user's own folder, open to all", kUser, open_folder / "Log", true},
      {"the user's own sticky folder, open to all", kUser, open_folder / "Log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(open_folder);
    std::filesystem::create_directories(c.files);
    const std::filesystem::path config = c.files / "config.ini";
    const std::filesystem::path log = c.files / "tidyhand.log";
    const std::filesystem::path fresh = c.files / "fresh.log";
    WriteFile(config, "[view]\n");
    WriteFile(log, "the user's own\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(open_folder))
      ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(open_folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(
        ::chmod(open_folder.c_str(), std::string(c.name).find("sticky") != std::string::npos ? 01777 : 0777),
        0);

    const int outcome = InChild([&] {
      if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
        return 10;
      int refused = 0;
      if (!platform::DeleteFileAt(config.wstring().c_str()))
        refused += platform::LastErrorCode() == EACCES ? 1 : 100;
      platform::File fd;
      if (platform::OpenForAppend(log.wstring().c_str(), &fd) == EACCES)
        ++refused;
      if (!platform::AppendToFile(fresh.wstring().c_str(), "line\r\n"))
        ++refused;
      return refused;
    });
    EXPECT_EQ(outcome, c.kept ? 3 : 0);
    EXPECT_EQ(std::filesystem::exists(config), c.kept);
    EXPECT_EQ(std::filesystem::exists(fresh), !c.kept);
    EXPECT_EQ(ReadFile(log), "the user's own\n") << "nothing was written to it in any case";
  }
}

}  // namespace
