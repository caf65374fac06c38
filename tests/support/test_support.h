// Helpers shared by the tests: throwaway folders, files, and programs run as separate processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The folder that holds the built programs and libraries.
std::filesystem::path BinDir();
// The folder that holds the test programs and test libraries.
std::filesystem::path TestBinDir();
// The test program `name` in TestBinDir(), with the system's suffix for programs.
std::filesystem::path TestProgram(const std::string& name);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);
std::vector<std::string> SplitLines(const std::string& text, const std::string& separator = "\n");

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Keeps the file at `path` from being deleted until the object goes, by holding it open as another
// process would: without sharing its deletion on Windows, open for appending as the log is on
// POSIX. `error()` is the error the next deletion will fail with.
class DeletionBlocker {
 public:
  explicit DeletionBlocker(const std::filesystem::path& path);
  ~DeletionBlocker();
  DeletionBlocker(const DeletionBlocker&) = delete;
  DeletionBlocker& operator=(const DeletionBlocker&) = delete;
  int error() const { return error_; }

 private:
  // The open file, as each system holds it (platform_posix.cpp, platform_win32.cpp).
  struct Holder;
  std::unique_ptr<Holder> holder_;
  int error_ = 0;
};

// POSIX: empty when a user other than root can reach the system's programs, its libraries and the
// temporary folder (each folder on the way open to others for searching), as on every real
// machine; else why not, for a test that runs something as another user to skip with. A root file
// system unpacked into a private folder (some chroot set-ups) has "/" open to root alone.
std::string WhyOtherUsersCannotRunHere();

// POSIX: the program of the machine's own that runs this one, as another program sees it from
// outside (/proc/PID/exe): an emulator, such as qemu-user for a build of another processor, which
// then runs the programs that the tests start as well; empty when this program runs itself.
const std::string& EmulatorRunningThisProgram();

// What the system under the tests cannot do, each found by trying it once per test program; empty
// when it can (as every real Linux machine and Windows can), else why not, for the tests that need
// it to skip with. A program that an emulator runs (qemu-user, for a build of another
// architecture) lacks all three.
// A robust mutex's owner that ended without releasing it is reported to the next taker.
std::string WhyADeadLockOwnerGoesUnreported();
// A program of the build starts from a descriptor opened close-on-exec (fexecve), as the launcher
// starts the checked helper.
std::string WhyAProgramCannotStartFromACloseOnExecDescriptor();
// A resource limit set on a program (prlimit: address space, stack, processor time) binds that
// program alone, and not an emulator that runs it.
std::string WhyResourceLimitsCannotBindTheProgramAlone();
// A program started from a descriptor tells its own file by /proc/self/exe (the launch tests'
// dumping child reports that file's size).
std::string WhyAStartedProgramCannotTellItsOwnFile();
// libfiu's preloaded libraries, which the fault injection puts into a program, are of the
// program's own processor (they are not, for a program of another processor than the machine's).
std::string WhyTheMachinesFaultLibrariesCannotBePreloaded();
// A program of the machine's own that starts a program under test (unshare, a shell) can carry the
// libraries preloaded for it (the clock's) without loading them itself.
std::string WhyAMachineToolCannotStartTheProgramWithItsPreloads();

// POSIX: gives `file` an access list under which the account `uid` may read, write and enter it as
// its owner may; the group's mode bits then show the list's mask (rwx), not the owning group's own
// right. False (errno set) where the file system keeps no access lists.
bool LetAnotherUserWrite(const std::filesystem::path& file, unsigned uid);

// POSIX, as root: a small tmpfs (`options` as mount(8) takes them, e.g. "size=64k,mode=0700")
// mounted on `folder`, made when missing, for as long as the object lives, on every way out.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& folder, const std::string& options);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Writes into the file system until not one byte more fits.
  void Fill() const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set (or, with an empty value, kept empty) on top of ours
  std::vector<std::string> unset;          // removed from the child's environment
  std::filesystem::path cwd;               // empty: ours
  std::chrono::milliseconds timeout{60000};
  // Run under libfaketime (Linux): at a hundred times the speed, or at the time that a FAKETIME in
  // `env` sets.
  bool fast_clock = false;
};

struct RunResult {
  int pid = -1;        // the process's id, once started
  int exit_code = -1;  // -1 when the program did not end normally or was killed at the timeout
  bool timed_out = false;
  std::string output;  // standard output and error together
  std::chrono::milliseconds elapsed{0};
};

// Runs `argv` (argv[0] a full path) to its end as a separate process.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The sanitizer options of a sanitized program that a test starts with libraries loaded ahead of
// its runtime: those the tests run with, and leave to accept the order.
std::string SanitizerOptionsWithPreload();

// The leak checker's options (LSAN_OPTIONS) for a sanitized program that a test starts as another
// user, who may be unable to read the source tree that the inherited options name a suppressions
// file in: that file is copied into `folder`, a folder the user can read, and named there. The
// inherited options as they are when they name none; empty when there are none.
std::string LeakCheckOptionsReadableIn(const std::filesystem::path& folder);

// `options` with every allocation failing while `function` is on the stack, as libfiu's fiu-run
// injects the failure (its preloaded libraries, after the fast clock's when there is one). Linux.
// With a `record`, each allocation that failed adds one byte to that file (allocation_witness.so):
// a function that hands its work on by a jump leaves no frame there, and then nothing fails.
RunOptions WithAllocationsFailingIn(RunOptions options, const std::string& function,
                                    const std::filesystem::path& record = {});
// Empty when the programs under test can be run so; else why not: libfiu's allocator cannot stand
// in for a sanitizer's, whose runtime must see every allocation itself, and libfiu's libraries are
// of the machine's own processor.
std::string WhyAllocationFailuresCannotBeInjected();
// Whether the programs under test are built with a sanitizer, whose frames and reservations are
// many times those of the shipped build.
bool ProgramsAreSanitized();

// Started in the background; killed and reaped on destruction if still running.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  // Waits for the end; returns the exit code, -1 when killed or at the timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  void Kill();

 private:
  int pid_ = -1;
  void* handle_ = nullptr;  // the process, where the system hands one out
  bool reaped_ = false;
  int status_ = 0;
};

// Linux: for as long as the object lives, a descendant of this process whose parent ends is adopted
// here rather than by the system's first process, so that every process started meanwhile, however
// detached, stays one that this process can wait for. A test that must see that nothing started
// waits until all of them have ended: whatever they would have written is written by then.
class KeptDescendants {
 public:
  KeptDescendants();
  ~KeptDescendants();
  KeptDescendants(const KeptDescendants&) = delete;
  KeptDescendants& operator=(const KeptDescendants&) = delete;
  // Empty when they are kept; else why not, for the test to skip with (qemu-user, which runs a
  // build of another processor, refuses PR_SET_CHILD_SUBREAPER).
  const std::string& WhyNotKept() const { return why_not_; }
  // Reaps this process's children until none is left. False when some still run after `timeout`,
  // or when the descendants could not be kept.
  bool WaitForAllToEnd(std::chrono::milliseconds timeout);

 private:
  std::string why_not_;  // empty while the descendants are kept
};

void SleepFor(std::chrono::milliseconds duration);

// Waits until `condition` holds, polling, for at most `timeout`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    SleepFor(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testing_support
