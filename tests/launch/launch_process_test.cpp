// The launcher with real child processes. The publisher check is answered by the test, at link
// time, so that the launcher's own part shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "launch/command_line.h"
#include "launch/launch_process.h"
#include "launch/verify_publisher.h"
#include "platform/program_file.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"

namespace {

// Every path the link-time check below was asked about, in order. Tests compare it to say exactly
// which files reached the check and how often.
std::vector<std::wstring> g_verified;
// What the check answers: nonzero accepts, 0 refuses. SetUp puts it back to 1 for each case.
std::int32_t g_verdict = 1;
// Runs inside the check, after the file was opened and before it starts.
std::function<void()> g_during_check;

}  // namespace

// Defined in this program in place of the real publisher check. It receives the file already
// opened, records that file's path, runs the hook while the launcher still holds the file, then
// returns the verdict.
std::int32_t VerifyPublisher(const platform::ProgramFile& file) {
  g_verified.push_back(file.path());
  if (g_during_check)
    g_during_check();
  return g_verdict;
}

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// Each case gets a fresh temporary folder and DUMP_FILE set to a dump file inside it. The child
// program argv_dump writes "key value" lines there, and Item, Dump and Done read them back.
class LaunchTest : public testing::Test {
 protected:
  // The globals live at namespace scope and outlast each case, so they are reset here before any
  // launch can read them.
  void SetUp() override {
    // Every case starts a program as the checked helper is started: from its checked descriptor.
    if (const std::string why = testing_support::WhyAProgramCannotStartFromACloseOnExecDescriptor();
        !why.empty())
      GTEST_SKIP() << why;
    g_verified.clear();
    g_verdict = 1;
    g_during_check = nullptr;
  }
  // Clearing the hook matters because it captures a finished case's locals by reference, and a
  // later check must never call it.
  void TearDown() override { g_during_check = nullptr; }
  // The value of the dump's first line that starts with `key` and a blank, or empty.
  std::string Item(const std::string& key) const {
    for (const std::string& line : Dump()) {
      if (line.rfind(key + " ", 0) == 0)
        return line.substr(key.size() + 1);
    }
    return {};
  }
  // With the defaults there is no check, no wait and no idle wait, so Launch(L"") starts the child
  // unchecked and returns at once.
  std::int32_t Launch(const std::wstring& arguments, std::int32_t verify = 0, std::int32_t wait = 0,
                      std::uint32_t wait_ms = 0, const std::uint32_t* idle = nullptr) {
    return LaunchProcess(child_.wstring().c_str(), arguments.c_str(), kLaunchShowNormal, verify, wait,
                         wait_ms, idle);
  }
  // Before the child writes anything there is no file, so this gives no lines and Item gives an
  // empty value.
  std::vector<std::string> Dump() const {
    return std::filesystem::exists(dump_) ? testing_support::SplitLines(ReadFile(dump_))
                                          : std::vector<std::string>{};
  }
  // True once the dump holds a "done" line, which the cases take as the child having finished.
  bool Done() const { return ReadFile(dump_).find("done\n") != std::string::npos; }

  // Members are initialised in declaration order. dir_ must come first because dump_ is built from
  // it, and dump_env_ from dump_.
  TempDir dir_;
  std::filesystem::path dump_ = dir_ / "dump";
  std::filesystem::path child_ = testing_support::TestBinDir() / "argv_dump";
  ScopedEnv dump_env_{"DUMP_FILE", dump_.string()};
};

TEST_F(LaunchTest, TheChildGetsItsWordsOurFolderAndEnvironmentAndNothingElseOfOurs) {
  // Descriptors 0 to 2 are already open, so a new one is at least 3. The child's list of open
  // descriptors must not show it.
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(inherited, 3);
  ScopedEnv mark("LAUNCH_MARK", "inherited");
  // Kept in an optional so the folder change can be undone with reset() right after the launch,
  // before any assertion can return early.
  std::optional<testing_support::ScopedCurrentFolder> in(std::in_place, dir_.path());
  // A blocked and an ignored signal of ours, which the child must not start with.
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // The saved mask and action are restored right after the launch, so the blocked SIGUSR1 and
  // ignored SIGUSR2 do not leak into later cases.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);
  struct sigaction ignore = {}, saved_action = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &saved_action), 0);
  // The quoted words keep their blank, and a backslash-quote gives a literal quote. The dump
  // should therefore read "one", "two words" and a"b. The call waits up to 10000 ms for the child.
  const std::int32_t started = Launch(L"one \"two words\" a\\\"b", 0, 1, 10000);
  sigaction(SIGUSR2, &saved_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  in.reset();
  ::close(inherited);
  ASSERT_NE(started, 0);
  EXPECT_TRUE(g_verified.empty()) << "verify clear: no publisher check";
  const auto dump = Dump();
  // Order matters here: argv[0] is the full path, then the three words, then the folder and the
  // inherited variable.
  EXPECT_EQ(std::vector<std::string>(dump.begin(), dump.begin() + 6),
            (std::vector<std::string>{"arg " + child_.string(), "arg one", "arg two words", "arg a\"b",
                                      "cwd " + dir_.path().string(), "mark inherited"}));
  // Only which descriptors are open matters, not their order, so the "fd " lines are gathered into
  // a set.
  std::set<std::string> fds;
  for (const auto& line : dump) {
    if (line.rfind("fd ", 0) == 0)
      fds.insert(line.substr(3));
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}))
      << "standard input, output and error are the null device, and nothing else is open";
  EXPECT_EQ(Item("session"), "own") << "a session of its own, away from our terminal";
  // Sixteen hex zeros mean no signal is blocked or ignored in the child.
  EXPECT_EQ(Item("sigblk"), "0000000000000000");
  EXPECT_EQ(Item("sigign"), "0000000000000000");
}

// The replacement is 4096 bytes larger and takes the name during the check. The child reports the
// size of its own image, so checked_size proves the launcher started from the descriptor it
// checked, not from the path.
TEST_F(LaunchTest, TheFileThatStartsIsTheFileThatWasChecked) {
  if (const std::string why = testing_support::WhyAStartedProgramCannotTellItsOwnFile(); !why.empty())
    GTEST_SKIP() << why;
  // The checked program is replaced by another one, larger by a tail, right after its check.
  const auto program = dir_ / "program";
  const auto other = dir_ / "other";
  std::filesystem::copy_file(child_, program);
  testing_support::WriteFile(other, ReadFile(child_) + std::string(4096, 'x'));
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  const auto checked_size = std::filesystem::file_size(program);
  g_during_check = [&] { std::filesystem::rename(other, program); };
  ASSERT_NE(LaunchProcess(program.wstring().c_str(), kLaunchNoArguments, kLaunchShowNormal, kLaunchVerified,
                          kLaunchWait, 10000, kLaunchNoInputIdleWait),
            0);
  // One check, made with the path exactly as given.
  EXPECT_EQ(g_verified, std::vector<std::wstring>{program.wstring()});
  EXPECT_EQ(Item("image"), std::to_string(checked_size)) << "the replacement ran";
  // argv[0] still shows the path, even though the bytes came from the checked descriptor.
  EXPECT_EQ(Item("arg"), program.string());
}

TEST_F(LaunchTest, APathTheCommandLineCannotCarryStartsNothing) {
  testing_support::KeptDescendants started;
  if (!started.WhyNotKept().empty())
    GTEST_SKIP() << started.WhyNotKept();
  // "\"dir/x\"y/program\" " names dir/x on the command line: a program that must never start.
  const auto folder = dir_ / "x\"y";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(child_, folder / "program");
  // This is what the command line would start if it were built anyway. Its dump appearing would
  // show the launch went through.
  std::filesystem::copy_file(child_, dir_ / "x");
  for (std::int32_t verify : {0, 1}) {
    EXPECT_EQ(LaunchProcess((folder / "program").wstring().c_str(), kLaunchNoArguments, kLaunchShowNormal,
                            verify, kLaunchNoWait, kLaunchNoWaitMs, kLaunchNoInputIdleWait),
              0);
  }
  EXPECT_FALSE(CommandLineCarries((folder / "program").wstring().c_str()));
  // Blanks and a backslash before the name can still be carried.
  EXPECT_TRUE(CommandLineCarries(L"/opt/my apps/\\vrhelper.exe"));
  ASSERT_TRUE(started.WaitForAllToEnd(10s)) << "whatever started has ended";
  EXPECT_FALSE(std::filesystem::exists(dump_)) << "nothing was started";
}

TEST_F(LaunchTest, OnlyARegularFileThatTheSystemLoadsItselfStarts) {
  // A FIFO is refused without being opened (an open would wait for a writer for ever), and a
  // script does not start: its interpreter would have to open it again by a name.
  testing_support::KeptDescendants started;
  if (!started.WhyNotKept().empty())
    GTEST_SKIP() << started.WhyNotKept();
  // The same three kinds are each tried with and without the check.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0700), 0);
  testing_support::WriteFile(dir_ / "script", "#!/bin/sh\necho ran > \"$DUMP_FILE\"\n");
  std::filesystem::permissions(dir_ / "script", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir_ / "folder");
  for (const char* name : {"fifo", "script", "folder"}) {
    for (std::int32_t verify : {0, 1}) {
      const std::wstring path = (dir_ / name).wstring();
      // The launch runs on another thread so that a launcher blocked opening the FIFO fails the
      // case after 10 s instead of hanging it.
      auto launch = std::async(std::launch::async, [&] {
        return LaunchProcess(path.c_str(), kLaunchNoArguments, kLaunchShowNormal, verify, kLaunchNoWait,
                             kLaunchNoWaitMs, kLaunchNoInputIdleWait);
      });
      if (launch.wait_for(10s) != std::future_status::ready) {
        // Let the blocked open go, so that the test can end and say so.
        ::close(::open((dir_ / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << name << " blocked the launcher";
      }
      EXPECT_EQ(launch.get(), 0) << name;
    }
  }
  // With two passes per kind, one entry means the FIFO and the folder are refused before the
  // check, and the script only with verify set.
  EXPECT_EQ(g_verified, std::vector<std::wstring>{(dir_ / "script").wstring()})
      << "only the script is a regular file";
  ASSERT_TRUE(started.WaitForAllToEnd(10s)) << "whatever started has ended";
  EXPECT_FALSE(std::filesystem::exists(dump_)) << "nothing was started";
}

// For example, "the limit ends the wait" waits at most 300 ms for a 1.5 s child. It takes at least
// 300 ms and returns before "done" is written.
TEST_F(LaunchTest, WaitsOnlyWhenAskedAndForNoLongerThanTheLimit) {
  // The child runs for 1.5 s. Each case says how long the launch may take at most or must take at
  // least, and whether the child has ended when it returns.
  struct Case {
    const char* name;
    std::int32_t wait;
    std::uint32_t wait_ms;
    std::optional<std::uint32_t> idle_ms;
    std::optional<std::chrono::milliseconds> under;
    std::optional<std::chrono::milliseconds> at_least;
    std::optional<bool> done;
  } cases[] = {
      {"no wait", 0, 0, std::nullopt, 1000ms, std::nullopt, std::nullopt},
      {"a limit of 0 returns at once", 1, 0, std::nullopt, 1000ms, std::nullopt, std::nullopt},
      {"the limit ends the wait", 1, 300, std::nullopt, std::nullopt, 300ms, false},
      {"waited for the end, then for input idle, which returns at once here", 1, 10000, 5000, 4000ms,
       std::nullopt, true},
  };
  ScopedEnv sleep("SLEEP_MS", "1500");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dump_);
    const auto start = Clock::now();
    // The idle pointer refers into the case, which lives until the call returns.
    ASSERT_NE(Launch(L"", 0, c.wait, c.wait_ms, c.idle_ms ? &*c.idle_ms : nullptr), 0);
    const auto took = Clock::now() - start;
    // Each bound is tested only when the case sets it.
    if (c.done) {
      EXPECT_EQ(Done(), *c.done);
    }
    if (c.under) {
      EXPECT_LT(took, *c.under);
    }
    if (c.at_least) {
      EXPECT_GE(took, *c.at_least);
    }
    // The child has ended before the next case starts one.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Done(); }, 10s));
  }
}

TEST_F(LaunchTest, StartedChildrenAreNeverLeftAsZombies) {
  ASSERT_NE(Launch(L""), 0);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Done(); }, 10s));
  // This gives the child time to exit after writing "done".
  testing_support::SleepFor(200ms);
  errno = 0;
  // With no child at all, waitpid fails with ECHILD, so the started program was never this
  // process's child to leave behind.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the child is not ours to reap";
  EXPECT_EQ(errno, ECHILD);
}

// Covers a null or empty path, a missing file and a non-program without the check, then a refusal
// by the check. No child may appear in any of these.
TEST_F(LaunchTest, NothingStartsForAnEmptyPathAMissingFileOrARefusedOne) {
  testing_support::KeptDescendants started;
  if (!started.WhyNotKept().empty())
    GTEST_SKIP() << started.WhyNotKept();
  EXPECT_EQ(LaunchProcess(nullptr, kLaunchNoArguments, kLaunchShowNormal, kLaunchVerified, kLaunchNoWait,
                          kLaunchNoWaitMs, kLaunchNoInputIdleWait),
            0);
  EXPECT_EQ(LaunchProcess(L"", kLaunchNoArguments, kLaunchShowNormal, kLaunchVerified, kLaunchNoWait,
                          kLaunchNoWaitMs, kLaunchNoInputIdleWait),
            0);
  EXPECT_TRUE(g_verified.empty()) << "no check for an empty path";

  EXPECT_EQ(LaunchProcess((dir_ / "missing.exe").wstring().c_str(), kLaunchNoArguments, kLaunchShowNormal,
                          kLaunchUnverified, kLaunchNoWait, kLaunchNoWaitMs, kLaunchNoInputIdleWait),
            0);
  testing_support::WriteFile(dir_ / "not-a-program", "data");
  EXPECT_EQ(LaunchProcess((dir_ / "not-a-program").wstring().c_str(), kLaunchNoArguments, kLaunchShowNormal,
                          kLaunchUnverified, kLaunchNoWait, kLaunchNoWaitMs, kLaunchNoInputIdleWait),
            0);

  // A refusing verdict. The child is checked once and then not started.
  g_verdict = 0;
  EXPECT_EQ(Launch(L"", 1), 0);
  EXPECT_EQ(g_verified, std::vector<std::wstring>{child_.wstring()});
  ASSERT_TRUE(started.WaitForAllToEnd(10s)) << "whatever started has ended";
  EXPECT_FALSE(std::filesystem::exists(dump_)) << "nothing was started";
}

}  // namespace
