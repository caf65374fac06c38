// Files: what deletes them, what keeps them, and what is opened for appending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "tests/platform/in_child.h"
#include "tests/support/test_support.h"
#include "tests/support/tools.h"

using testing_support::InChild;
using testing_support::TempDir;

namespace {

TEST(Files, DeleteRemovesALinkItselfAndNeverAFolder) {
  TempDir dir;
  testing_support::WriteFile(dir / "target.ini", "keep");
  std::filesystem::create_symlink(dir / "target.ini", dir / "config.ini");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(platform::DeleteFileAt((dir / "config.ini").wstring().c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "config.ini")));
  EXPECT_EQ(testing_support::ReadFile(dir / "target.ini"), "keep");
  EXPECT_FALSE(platform::DeleteFileAt((dir / "folder").wstring().c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_FALSE(platform::DeleteFileAt((dir / "missing").wstring().c_str()));
}

TEST(Files, AFileOpenForAppendingCannotBeDeletedUntilItsLastHolderCloses) {
  TempDir dir;
  const std::wstring log = (dir / "a.log").wstring();
  platform::File first;
  platform::File second;
  ASSERT_EQ(platform::OpenForAppend(log.c_str(), &first), 0);
  ASSERT_EQ(platform::OpenForAppend(log.c_str(), &second), 0) << "openers share the file";
  for (platform::File* holder : {&first, &second}) {
    EXPECT_FALSE(platform::DeleteFileAt(log.c_str()));
    EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
    EXPECT_EQ(platform::UnlinkFile(log.c_str()), -1);
    EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
    EXPECT_TRUE(std::filesystem::exists(dir / "a.log"));
    holder->Close();
  }
  EXPECT_TRUE(platform::DeleteFileAt(log.c_str())) << "with no holder left";
  EXPECT_FALSE(std::filesystem::exists(dir / "a.log"));
}

// Any user who may read a file can lock it; such a lock neither keeps the file from being deleted
// nor holds an opener up.
TEST(Files, AnotherUsersLockNeitherKeepsAFileNorHoldsAnOpenerUp) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to lock the file as another user";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  const std::string setpriv = testing_support::RequireTool("setpriv");
  const std::string flock = testing_support::RequireTool("flock");
  if (setpriv.empty() || flock.empty())
    return;
  TempDir dir;
  std::filesystem::permissions(dir.path(),
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  const std::filesystem::path file = dir / "config.ini";
  struct Case {
    const char* lock;
    bool kept_while_open;  // this user's descriptor still keeps the file
  } cases[] = {
      {"-s", true},
      // The opener does without its own lock then: the file is written, but no longer kept.
      {"-x", false},
  };
  for (const Case& c : cases) {
    const char* mode = c.lock;
    SCOPED_TRACE(mode);
    testing_support::WriteFile(file, "[view]\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    testing_support::Background locker({setpriv, "--reuid=61236", "--regid=61236", "--clear-groups", flock,
                                        mode, file.string(), "/bin/sleep", "60"});
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          return testing_support::ReadFile("/proc/locks").find(":" + std::to_string(info.st_ino) + " ") !=
                 std::string::npos;
        },
        std::chrono::seconds(10)));
    platform::File fd;
    EXPECT_EQ(platform::OpenForAppend(file.wstring().c_str(), &fd), 0) << "opened at once, without waiting";
    if (c.kept_while_open) {
      EXPECT_FALSE(platform::DeleteFileAt(file.wstring().c_str())) << "while this user holds it, it stays";
      fd.Close();
    }
    EXPECT_TRUE(platform::DeleteFileAt(file.wstring().c_str())) << "the other user's lock does not keep it";
    if (!c.kept_while_open)
      fd.Close();
  }
}

TEST(Files, OnlyAPlainFileIsOpenedForAppendingNeverThroughALinkAndNothingWaits) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  testing_support::WriteFile(dir / "target", "keep\n");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  for (const std::filesystem::path& path :
       {dir / "fifo", dir / "folder", std::filesystem::path("/dev/null"), dir / "link", dir / "dangling"}) {
    platform::File fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // what it held goes, too
    EXPECT_NE(platform::OpenForAppend(path.wstring().c_str(), &fd), 0) << path;
    EXPECT_EQ(fd.get(), -1);
    EXPECT_FALSE(platform::AppendToFile(path.wstring().c_str(), "line\r\n")) << path;
  }
  EXPECT_EQ(testing_support::ReadFile(dir / "target"), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "nor is a file made where a link points";
  // Nor is a FIFO in a file's place ever opened to be deleted: it goes itself.
  EXPECT_TRUE(platform::DeleteFileAt((dir / "fifo").wstring().c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "fifo")));
}

// A holder that /proc/locks cannot name counts as this user's: here the process that took the lock
// is gone, and the child it started keeps the file open. (A holder outside this pid namespace is
// not listed at all: tests/logutils/multiprocess_test.cpp.) The file stays for its owner, who can
// try the lock, and for a user who may delete it but not open it, who can only read the list.
TEST(Files, AHolderThatCannotBeToldKeepsTheFile) {
  constexpr uid_t kUser = 61237;
  const std::string flock = testing_support::RequireTool("flock");
  if (flock.empty())
    return;
  const bool other_users[] = {false, true};
  for (const bool other_user : other_users) {
    SCOPED_TRACE(other_user ? "a user who may not open the file" : "the file's owner");
    if (other_user && (::getuid() != 0 || !testing_support::WhyOtherUsersCannotRunHere().empty()))
      continue;  // only root can become another user, and only where other users can reach the system
    TempDir dir;
    const std::filesystem::path file = dir / "held.log";
    const std::filesystem::path child = dir / "child";
    testing_support::WriteFile(file, "");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (other_user) {
      ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    }
    testing_support::Background locker({flock, "-s", file.string(), "/bin/sh", "-c",
                                        "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 60",
                                        child.string()});
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return std::filesystem::exists(child); }, std::chrono::seconds(10)));
    const pid_t sleeper = std::stoi(testing_support::ReadFile(child));
    locker.Kill();  // the lock's taker; its child holds on
    const int kept = InChild([&] {
      if (other_user && (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0))
        return 2;
      const bool deleted = platform::DeleteFileAt(file.wstring().c_str());
      return !deleted && platform::LastErrorCode() == platform::kFileInUseError ? 0 : 1;
    });
    EXPECT_EQ(kept, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    ::kill(sleeper, SIGKILL);
    // The folder back in root's hands: nobody deletes through a folder of another user's.
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return platform::DeleteFileAt(file.wstring().c_str()); },
                                           std::chrono::seconds(10)))
        << "once no one holds it";
  }
}

}  // namespace
