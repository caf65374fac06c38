// Appending a line to a file: whole or not at all, whatever the disk or another writer does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/platform/in_child.h"
#include "tests/support/test_support.h"

using testing_support::InChild;
using testing_support::ScopedTmpfs;
using testing_support::TempDir;

namespace {

// Appends `line` to the file at `path` until a write is refused. Returns how many went in, and the
// reason of the refusal in `*error`.
int AppendUntilRefused(const std::filesystem::path& path, const std::string& line, int* error) {
  platform::File fd;
  if (platform::OpenForAppend(path.wstring().c_str(), &fd) != 0)
    return -1;
  int count = 0;
  while (count < 100000 && platform::WriteBytes(fd, line.data(), static_cast<unsigned>(line.size())) ==
                               static_cast<int>(line.size())) {
    ++count;
  }
  *error = errno;
  return count;
}

bool AppendOnce(const std::filesystem::path& path, const std::string& line) {
  platform::File fd;
  if (platform::OpenForAppend(path.wstring().c_str(), &fd) != 0)
    return false;
  return platform::WriteBytes(fd, line.data(), static_cast<unsigned>(line.size())) ==
         static_cast<int>(line.size());
}

std::string Repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line;
  return text;
}

// A write that puts in only part of a line is followed by another for the rest.
TEST(Files, AShortWriteIsCompleted) {
  TempDir dir;
  const auto run = testing_support::RunProgram(
      {testing_support::TestProgram("platform_probe").string(), "short", (dir / "short.log").string()});
  EXPECT_EQ(run.exit_code, 0) << "every append reported its whole line";
  EXPECT_EQ(testing_support::ReadFile(dir / "short.log"),
            "line 0 of three\r\nline 1 of three\r\nline 2 of three\r\n");
}

// A line that cannot go in whole is cut back only as far as its own bytes reach: another writer
// that appended after its first part (one that does not share the log's mutex) keeps its line.
TEST(Files, ACutBackNeverTakesAnotherWritersBytes) {
  TempDir dir;
  const auto run = testing_support::RunProgram(
      {testing_support::TestProgram("platform_probe").string(), "overtaken", (dir / "shared.log").string()});
  EXPECT_EQ(run.exit_code, 0) << "the append reported its failure";
  EXPECT_EQ(testing_support::ReadFile(dir / "shared.log"), "line ofother\r\n");
}

// A line that the file cannot take whole leaves nothing of itself, so that the next line that goes
// in begins where the last whole one ended: under a file-size limit (its signal ignored, as the
// program ignores it) and on a full disk, where the refused line would have crossed a page.
TEST(Files, ALineThatCannotGoInWholeLeavesNoFragment) {
  TempDir dir;
  const std::string line = std::string(38, 'x') + "\r\n";
  const std::filesystem::path limited = dir / "limited.log";
  // In a child of its own: the limit and the ignored signal are the process's.
  EXPECT_EQ(InChild([&] {
              platform::KeepRunningPastFileSizeLimit();
              struct rlimit limit = {130, RLIM_INFINITY};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
              int error = 0;
              if (AppendUntilRefused(limited, line, &error) != 3)
                return 11;
              if (error != EFBIG)
                return 12;
              limit.rlim_cur = RLIM_INFINITY;
              ::setrlimit(RLIMIT_FSIZE, &limit);
              return AppendOnce(limited, "next\r\n") ? 0 : 13;
            }),
            0);
  EXPECT_EQ(testing_support::ReadFile(limited), Repeated(line, 3) + "next\r\n");

  if (::getuid() != 0)
    GTEST_SKIP() << "a full disk needs root, to mount a small one";
  const std::filesystem::path disk = dir / "disk";
  const ScopedTmpfs small(disk, "size=8k");
  if (!small.mounted())
    GTEST_SKIP() << "no small disk can be mounted here";
  // Two pages: one for a filler, the other for the log, whose 103rd line would cross into a third.
  testing_support::WriteFile(disk / "filler", std::string(4096, 'f'));
  int error = 0;
  EXPECT_EQ(AppendUntilRefused(disk / "full.log", line, &error), 4096 / 40);
  EXPECT_EQ(error, ENOSPC);
  std::filesystem::remove(disk / "filler");
  EXPECT_TRUE(AppendOnce(disk / "full.log", "next\r\n"));
  EXPECT_EQ(testing_support::ReadFile(disk / "full.log"), Repeated(line, 4096 / 40) + "next\r\n");
}

}  // namespace
