// The checked walk that the loader, the deletions, the log's opener and the lock's folder share:
// which ways it goes, and where it stops.
#include "platform/posix/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Owner given to the files and links that must count as another user's; only the number matters to
// chown and lchown.
constexpr uid_t kOther = 61237;

TEST(PathWalk, EveryStepIsTheUsersOrRootsAndNoStrangerMayChangeIt) {
  // Giving an entry to another uid with chown or lchown needs root, so without it the whole walk
  // check is skipped.
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to give files and links to another user";
  TempDir dir;
  const std::filesystem::path d = dir.path();
  WriteFile(d / "own/file", "x");
  WriteFile(d / "open/file", "x");
  // Writable by all and without the sticky bit, anyone may swap its entries, so both calls refuse
  // any path through it with EACCES.
  ASSERT_EQ(::chmod((d / "open").c_str(), 0777), 0);
  WriteFile(d / "sticky/mine/file", "x");
  WriteFile(d / "sticky/theirs/file", "x");
  WriteFile(d / "sticky/their_file", "x");
  // 01777 lets everyone write here, but the sticky bit lets each user remove only their own
  // entries: a walk may continue through root's "mine" but not through the other user's "theirs".
  ASSERT_EQ(::chmod((d / "sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chown((d / "sticky/theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((d / "sticky/their_file").c_str(), kOther, kOther), 0);
  WriteFile(d / "own/writable_by_all", "x");
  ASSERT_EQ(::chmod((d / "own/writable_by_all").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((d / "own/fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "links");
  std::filesystem::create_symlink(d / "own", d / "links/mine");
  std::filesystem::create_symlink(d / "own", d / "links/theirs");
  // lchown gives away the link itself, not its target, so following "links/theirs" is refused
  // although it points at the same "own" folder as "links/mine".
  ASSERT_EQ(::lchown((d / "links/theirs").c_str(), kOther, kOther), 0);
  // A relative target, resolved from "links" and holding ".." and ".", must still reach own/file.
  std::filesystem::create_symlink("../own/./file", d / "links/relative");
  std::filesystem::create_symlink("loop_b", d / "links/loop_a");
  std::filesystem::create_symlink("loop_a", d / "links/loop_b");
  std::filesystem::create_symlink("mine/file", d / "links/chained");

  // Each call's expected answer is 0 or the errno it returns, checked separately for the same
  // path.
  const struct Case {
    std::string path;
    int to_folder;  // WalkToFolder's answer
    int to_file;    // OpenCheckedFile's
  } cases[] = {
      {(d / "own/file").string(), 0, 0},
      {(d / "own/../own/file").string(), 0, 0},
      {(d / "open/file").string(), EACCES, EACCES},
      {(d / "sticky/mine/file").string(), 0, 0},
      {(d / "sticky/theirs/file").string(), EACCES, EACCES},
      // The folder is good to go on from; the entry is another user's, which its callers refuse.
      {(d / "sticky/their_file").string(), 0, EACCES},
      {(d / "own/writable_by_all").string(), 0, EACCES},
      {(d / "own/fifo").string(), 0, EACCES},
      {(d / "own").string(), 0, EISDIR},
      {(d / "links/mine/file").string(), 0, 0},
      {(d / "links/theirs/file").string(), EACCES, EACCES},
      {(d / "links/relative").string(), 0, 0},
      {(d / "links/chained").string(), 0, 0},
      {(d / "links/loop_a").string(), 0, ELOOP},
      {(d / "links/loop_a/file").string(), ELOOP, ELOOP},
      {(d / "own/missing").string(), 0, ENOENT},
      {(d / "missing/file").string(), ENOENT, ENOENT},
      {"/", EINVAL, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::posix::CheckedPlace place;
    EXPECT_EQ(platform::posix::WalkToFolder(c.path, &place), c.to_folder);
    // The folder handle is set exactly when the walk succeeds.
    EXPECT_EQ(place.folder.valid(), c.to_folder == 0);
    platform::File file;
    EXPECT_EQ(platform::posix::OpenCheckedFile(c.path, &file), c.to_file);
    EXPECT_EQ(file.valid(), c.to_file == 0);
    // On success the opened descriptor and a stat that follows the path must name one inode, so a
    // path through links opens the target.
    if (c.to_file == 0) {
      struct stat opened;
      struct stat named;
      ASSERT_EQ(::fstat(file.get(), &opened), 0);
      ASSERT_EQ(::stat(c.path.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino) << "the file the path names";
    }
    // WalkToFolder leaves the last part unresolved: for "links/loop_a" it succeeds with "links"
    // and name "loop_a", while opening the file meets ELOOP; "/" has no last part, hence EINVAL.
    if (c.to_folder == 0) {
      struct stat folder;
      struct stat named;
      ASSERT_EQ(::fstat(place.folder.get(), &folder), 0);
      // The parent as written, e.g. "own/../own", which stat resolves to the same inode as own.
      ASSERT_EQ(::stat(std::filesystem::path(c.path).parent_path().c_str(), &named), 0);
      EXPECT_EQ(folder.st_ino, named.st_ino) << "the folder that holds the last part";
      EXPECT_EQ(place.name, std::filesystem::path(c.path).filename().string());
    }
  }
  // A relative path goes from the current folder, whose own way is checked too.
  for (const auto& [folder, answer] : {std::pair{d / "own", 0}, std::pair{d / "sticky/theirs", EACCES}}) {
    SCOPED_TRACE(folder);
    // The current folder is changed for this pass only, and "sticky/theirs" makes even a bare
    // "file" or "./file" fail with EACCES.
    testing_support::ScopedCurrentFolder in(folder);
    platform::posix::CheckedPlace place;
    EXPECT_EQ(platform::posix::WalkToFolder("file", &place), answer);
    platform::File file;
    EXPECT_EQ(platform::posix::OpenCheckedFile("./file", &file), answer);
  }
}

}  // namespace
