// Files: what deletes them, what keeps them, and what is opened for appending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// Any user who may read a file can lock it. Such a lock keeps the file from deletion, as every
// holder does (who holds a lock cannot be told for sure), but holds no opener up: an exclusive one
// that the list shows as another user's is not waited for.
TEST(Files, AnotherUsersLockKeepsAFileButHoldsNoOpenerUp) {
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
  for (const char* mode : {"-s", "-x"}) {
    SCOPED_TRACE(mode);
    testing_support::WriteFile(file, "[view]\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    auto locker = std::make_unique<testing_support::Background>(
        std::vector<std::string>{setpriv, "--reuid=61236", "--regid=61236", "--clear-groups", flock, "-o",
                                 mode, file.string(), "/bin/sleep", "60"});
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          return testing_support::ReadFile("/proc/locks").find(":" + std::to_string(info.st_ino) + " ") !=
                 std::string::npos;
        },
        std::chrono::seconds(10)));
    platform::File fd;
    EXPECT_EQ(platform::OpenForAppend(file.wstring().c_str(), &fd), 0);
    fd.Close();
    EXPECT_FALSE(platform::DeleteFileAt(file.wstring().c_str())) << "the other user's lock keeps it";
    EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
    locker.reset();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return platform::DeleteFileAt(file.wstring().c_str()); },
                                           std::chrono::seconds(10)))
        << "once no one holds it";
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

// A pid is no identity. The process that took the lock has ended while its child keeps the file,
// and another user's process has been given the taker's pid since (the next pid is set, as a
// machine that forks a few thousand times sets it): /proc/locks now names another user's live
// process as the holder, and the file still stays.
TEST(Files, AHolderWhosePidAnotherUsersProcessNowHasKeepsTheFile) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to set the next pid and to run a process as another user";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
    GTEST_SKIP() << "the next pid cannot be set here (/proc/sys is read-only)";
  TempDir dir;
  const std::filesystem::path file = dir / "config.ini";
  const std::filesystem::path child = dir / "child";
  testing_support::WriteFile(file, "[view]\n");
  testing_support::Background taker({"/usr/bin/flock", "-s", file.string(), "/bin/sh", "-c",
                                     "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 60",
                                     child.string()});
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return std::filesystem::exists(child); }, std::chrono::seconds(10)));
  const pid_t sleeper = std::stoi(testing_support::ReadFile(child));
  const pid_t taken_by = taker.pid();
  taker.Kill();  // its child holds on
  // Another user's process with the taker's pid; other processes of the machine may take the pid
  // first, so it is tried a few times.
  std::unique_ptr<testing_support::Background> stranger;
  for (int attempt = 0; attempt < 50 && stranger == nullptr; ++attempt) {
    testing_support::WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(taken_by - 1));
    auto started = std::make_unique<testing_support::Background>(std::vector<std::string>{
        "/usr/bin/setpriv", "--reuid=61237", "--regid=61237", "--clear-groups", "/bin/sleep", "60"});
    if (started->pid() == taken_by)
      stranger = std::move(started);
  }
  if (stranger == nullptr) {
    ::kill(sleeper, SIGKILL);
    GTEST_SKIP() << "the pid was taken by another process of the machine first";
  }
  const std::string process = "/proc/" + std::to_string(taken_by);
  struct stat owner;
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return ::stat(process.c_str(), &owner) == 0 && owner.st_uid == 61237; },
      std::chrono::seconds(10)));
  ASSERT_NE(testing_support::ReadFile("/proc/locks").find(" " + std::to_string(taken_by) + " "),
            std::string::npos)
      << "the list names the taker's pid";
  EXPECT_FALSE(platform::DeleteFileAt(file.wstring().c_str()));
  EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
  EXPECT_TRUE(std::filesystem::exists(file));
  ::kill(sleeper, SIGKILL);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return platform::DeleteFileAt(file.wstring().c_str()); },
                                         std::chrono::seconds(10)))
      << "once no one holds it";
}

// The opener waits for the user's own deletion in one bound for the whole open: a holder that keeps
// replacing the file, holding each new one exclusively, does not make it wait that bound again for
// every new file.
TEST(Files, AnOpenerWaitsOneBoundHoweverOftenItsFileIsReplaced) {
  TempDir dir;
  const std::filesystem::path file = dir / "tidyhand.log";
  // Holds the file exclusively, and every 3.5 s makes a new one in its place, held the same way,
  // before it lets the old one go.
  testing_support::Background replacer(
      {"/bin/sh", "-c",
       "exec 3>>\"$0\"; flock -x 3; touch \"$0.ready\"; while :; do sleep 3.5; rm -f \"$0\"; "
       "exec 4>>\"$0\"; flock -x 4; exec 3>&4 4>&-; done",
       file.string()});
  ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(file.string() + ".ready"); },
                                         std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  platform::File fd;
  platform::OpenForAppend(file.wstring().c_str(), &fd);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(7000)) << "the 5 s bound, and not once per new file";
}

}  // namespace
