// The platform layer's waits against a monotonic clock that the test steers: a clock that cannot
// be read, and a clock that runs a hundred times fast, so that a bound of a minute passes in less
// than a second. The program's calls of clock_gettime, poll (whose timeouts pass as fast), fork and
// _exit go through the test first (-Wl,--wrap); the test's own measures read the real clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <future>
#include <memory>
#include <thread>

#include "platform/deadline.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/posix/descriptor.h"
#include "platform/process.h"
#include "platform/posix/spawn.h"
#include "tests/support/test_support.h"

namespace {

enum class ClockMode { kReal, kFailing, kFast };
std::atomic<ClockMode> g_clock{ClockMode::kReal};
constexpr std::int64_t kSpeed = 100;

// Where a detached start's processes stop themselves (SIGSTOP), as a process of the user's or a
// debugger may stop them.
enum class Stop {
  kNone,
  kIntermediate,    // the intermediate, before it forks the child
  kAfterItsReport,  // the intermediate after its report, once released; and the child, before its start
};
std::atomic<Stop> g_stop{Stop::kNone};
// 0 in the test's process, 1 in a detached start's intermediate, 2 in its child.
int g_depth = 0;

}  // namespace

extern "C" {

int __real_clock_gettime(clockid_t clock, struct timespec* now);
int __real_poll(struct pollfd* fds, nfds_t count, int timeout_ms);
pid_t __real_fork();
[[noreturn]] void __real__exit(int code);

int __wrap_clock_gettime(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_MONOTONIC)
    return __real_clock_gettime(clock, now);
  switch (g_clock.load()) {
    case ClockMode::kReal:
      return __real_clock_gettime(clock, now);
    case ClockMode::kFailing:
      errno = EINVAL;
      return -1;
    case ClockMode::kFast: {
      static struct timespec base;
      static const bool based = __real_clock_gettime(CLOCK_MONOTONIC, &base) == 0;
      struct timespec real;
      if (!based || __real_clock_gettime(clock, &real) != 0)
        return -1;
      const std::int64_t passed_ns =
          (real.tv_sec - base.tv_sec) * 1000000000LL + (real.tv_nsec - base.tv_nsec);
      const std::int64_t fast_ns = base.tv_nsec + passed_ns * kSpeed;
      now->tv_sec = base.tv_sec + fast_ns / 1000000000LL;
      now->tv_nsec = fast_ns % 1000000000LL;
      return 0;
    }
  }
  return -1;
}

// A timeout on the fast clock passes as fast.
int __wrap_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  if (g_clock.load() == ClockMode::kFast && timeout_ms > 0)
    timeout_ms = static_cast<int>((timeout_ms + kSpeed - 1) / kSpeed);
  return __real_poll(fds, count, timeout_ms);
}

pid_t __wrap_fork() {
  const pid_t pid = __real_fork();
  if (pid == 0 && g_stop.load() != Stop::kNone) {
    ++g_depth;
    if ((g_depth == 1 && g_stop.load() == Stop::kIntermediate) ||
        (g_depth == 2 && g_stop.load() == Stop::kAfterItsReport)) {
      ::raise(SIGSTOP);
    }
  }
  return pid;
}

void __wrap__exit(int code) {
  if (g_depth == 1 && g_stop.load() == Stop::kAfterItsReport)
    ::raise(SIGSTOP);
  __real__exit(code);
}

}  // extern "C"

namespace {

// Milliseconds on the real monotonic clock, for the test's own measures.
std::int64_t RealMs() {
  struct timespec now;
  __real_clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

class ClockSeam : public testing::Test {
 protected:
  void TearDown() override {
    g_clock = ClockMode::kReal;
    g_stop = Stop::kNone;
  }
};

TEST_F(ClockSeam, AClockThatFailsLaterEndsTheDeadline) {
  const platform::Deadline deadline(60000);
  EXPECT_FALSE(deadline.Passed());
  g_clock = ClockMode::kFailing;
  EXPECT_EQ(deadline.Left(), 0u);
  EXPECT_TRUE(deadline.Passed());
  const platform::Deadline unread(60000);
  g_clock = ClockMode::kReal;
  EXPECT_EQ(unread.Left(), 0u) << "made while the clock could not be read";
}

// Each wait, asked for seconds with the clock unreadable, ends at once: within a fraction of what
// it asked for, while what it waits for would come only much later.
TEST_F(ClockSeam, EveryWaitEndsAtOnceWhenTheClockCannotBeRead) {
  // The mutex, owned by this thread until 10 s from now.
  const std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::CreatePrivateOwned();
  ASSERT_NE(mutex, nullptr);
  std::promise<void> done;
  std::atomic<int> outcome{-1};
  std::atomic<std::int64_t> waited{-1};
  g_clock = ClockMode::kFailing;
  std::thread waiter([&] {
    const std::int64_t start = RealMs();
    outcome = static_cast<int>(mutex->AcquireWithin(2000));
    waited = RealMs() - start;
    if (outcome != static_cast<int>(platform::WaitOutcome::kBusy))
      mutex->Release();
    done.set_value();
  });
  done.get_future().wait_for(std::chrono::seconds(10));
  mutex->Release();
  waiter.join();
  EXPECT_EQ(outcome, static_cast<int>(platform::WaitOutcome::kBusy));
  EXPECT_LT(waited, 1000) << "ms for a wait of 2000 ms on a clock that cannot be read";

  // A pipe that nobody writes.
  platform::File read_end, write_end;
  ASSERT_TRUE(platform::posix::MakePipe(&read_end, &write_end));
  std::int64_t start = RealMs();
  char byte;
  EXPECT_FALSE(platform::posix::ReadAll(read_end.get(), &byte, 1, platform::Deadline(2000)));
  EXPECT_FALSE(platform::posix::WaitReadable(read_end.get(), platform::Deadline(2000)));
  EXPECT_LT(RealMs() - start, 1000);

  // A child that runs on for seconds.
  g_clock = ClockMode::kReal;
  wchar_t command_line[] = L"/bin/sleep 3";
  const std::unique_ptr<platform::ChildProcess> sleeper = platform::ChildProcess::Create(command_line, 0);
  ASSERT_NE(sleeper, nullptr);
  g_clock = ClockMode::kFailing;
  start = RealMs();
  EXPECT_FALSE(sleeper->WaitForExit(2000));
  EXPECT_LT(RealMs() - start, 1000);

  // A detached start whose intermediate is stopped: it ends, and leaves nothing stopped behind.
  g_stop = Stop::kIntermediate;
  const platform::posix::ExecWords argv({"/bin/true"});
  platform::posix::SpawnRequest request;
  request.program_path = "/bin/true";
  request.argv = argv.get();
  platform::File pidfd;
  start = RealMs();
  EXPECT_EQ(platform::posix::SpawnDetached(request, &pidfd), -1);
  EXPECT_LT(RealMs() - start, 5000) << "ms for a start on a clock that cannot be read";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child of the test is left to reap";
}

// A deletion of a file that another user's process holds never goes past the lock, whether or not
// the lock list could be read in time: on a clock that cannot be read the file stays, as in use,
// and so it does on a clock that can.
TEST_F(ClockSeam, ALockListThatCannotBeReadInTimeKeepsTheFile) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to lock the file as another user";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  testing_support::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  const std::filesystem::path file = dir / "config.ini";
  testing_support::WriteFile(file, "[view]\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read);
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  testing_support::Background locker({"/usr/bin/setpriv", "--reuid=61236", "--regid=61236", "--clear-groups",
                                      "/usr/bin/flock", "-x", file.string(), "/bin/sleep", "60"});
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        return testing_support::ReadFile("/proc/locks").find(":" + std::to_string(info.st_ino) + " ") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  g_clock = ClockMode::kFailing;
  EXPECT_FALSE(platform::DeleteFileAt(file.wstring().c_str()));
  EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
  g_clock = ClockMode::kReal;
  EXPECT_TRUE(std::filesystem::exists(file)) << "deleted past a lock list read with no time left";
  EXPECT_FALSE(platform::DeleteFileAt(file.wstring().c_str())) << "any holder keeps the file";
  EXPECT_EQ(platform::LastErrorCode(), platform::kFileInUseError);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A detached start is bounded by one minute in all, however its two processes are held up: the
// intermediate's report, its end and the child's start share the bound. Measured on the clock
// that runs a hundred times fast, on which the bound itself is read.
TEST_F(ClockSeam, ADetachedStartEndsWithinOneMinuteInAll) {
  struct Case {
    const char* what;
    Stop stop;
  };
  const Case cases[] = {
      {"the intermediate stopped before it reports", Stop::kIntermediate},
      {"the intermediate stopped after it reports, and the child before its start", Stop::kAfterItsReport},
  };
  const platform::posix::ExecWords argv({"/bin/true"});
  platform::posix::SpawnRequest request;
  request.program_path = "/bin/true";
  request.argv = argv.get();
  for (const Case& c : cases) {
    g_clock = ClockMode::kFast;
    g_stop = c.stop;
    platform::File pidfd;
    int error = 0;
    const std::int64_t start = platform::MonotonicMilliseconds();
    const pid_t child = platform::posix::SpawnDetached(request, &pidfd, &error);
    const std::int64_t took = platform::MonotonicMilliseconds() - start;
    g_stop = Stop::kNone;
    EXPECT_EQ(child, -1) << c.what;
    EXPECT_NE(error, 0) << c.what;
    EXPECT_GE(took, 60000) << c.what << ": the start was given its minute";
    EXPECT_LT(took, 100000) << c.what << ": ms on the fast clock, for a bound of 60000 in all";
  }
}

}  // namespace
