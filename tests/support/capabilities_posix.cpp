// What the system under the tests can do, found by trying it once per test program: a test that
// needs what is missing skips, saying why. Every real Linux machine can do all of it; a program run
// by an emulator (qemu-user, for another architecture's build) cannot.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/descriptor.h"
#include "platform/posix/spawn.h"
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

// What `probe` exits with, run in a child of this process in a process group of its own, for at
// most ten seconds: under an emulator a call may never return, and the whole group goes then. -1
// when it did not exit in time, or by itself.
template <typename Probe>
int InBoundedChild(Probe probe) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::_exit(probe());
  }
  if (child < 0)
    return -1;
  ::setpgid(child, child);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 1000 && !ended; ++waited) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended)
      SleepFor(std::chrono::milliseconds(10));
  }
  ::kill(-child, SIGKILL);
  if (!ended)
    ::waitpid(child, &status, 0);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A robust mutex locked by a thread that then ends: the system marks it as its dead owner's, and
// the next taker is told so.
std::string ProbeDeadLockOwners() {
  const int outcome = InBoundedChild([] {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    if (::pthread_mutex_init(&mutex, &attributes) != 0)
      return 2;
    std::thread([&] { ::pthread_mutex_lock(&mutex); }).join();
    return ::pthread_mutex_trylock(&mutex) == EOWNERDEAD ? 0 : 3;
  });
  if (outcome == 0)
    return "";
  return std::string(outcome == 2 ? "no robust mutex can be made"
                     : outcome == 3
                         ? "a robust mutex whose owning thread ended is not reported as its dead owner's"
                         : "a robust mutex whose owning thread ended cannot be taken in ten seconds") +
         ": the system keeps no list of each thread's robust mutexes (set_robust_list), as an emulator may "
         "not";
}

// This very test program, started from a descriptor opened close-on-exec, as the launcher starts
// the checked helper, listing no test.
std::string ProbeStartsFromDescriptors() {
  const int outcome = InBoundedChild([] {
    const platform::File self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!self.valid())
      return 2;
    const platform::posix::ExecWords argv({"probe", "--gtest_list_tests", "--gtest_filter=-*"});
    platform::posix::SpawnRequest request;
    request.program_fd = self.get();
    request.argv = argv.get();
    const pid_t pid = platform::posix::Spawn(request);
    if (pid <= 0)
      return 3;
    return platform::posix::WaitForExitCode(pid) == 0 ? 0 : 4;
  });
  if (outcome == 0)
    return "";
  const std::string how = outcome == 2   ? "this program's own file cannot be opened"
                          : outcome == 3 ? "it could not be started"
                          : outcome == 4 ? "it did not run to its end"
                                         : "it had not started and ended after ten seconds";
  return "a program started from a descriptor opened close-on-exec (fexecve) does not run (" + how +
         "): the system starts this kind of program through an interpreter that opens it by a name "
         "that is gone by then, as binfmt_misc does for an emulator";
}

// The program that the link `link` (/proc/PID/exe) names, read into `target` of `size` bytes by
// this process (an emulator answers only for its own process's link): its length, or 0. Allocates
// nothing, so that a fork of a process with threads may call it.
std::size_t ReadProgramLink(const char* link, char* target, std::size_t size) {
  const ssize_t length = ::readlink(link, target, size);
  return length > 0 && static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : 0;
}

// What runs this process, as another process sees it from outside, when that is not what this
// process takes itself for (an emulator); else empty. The other process is a fork of this one,
// which execs nothing, so that what it sees can only be read from the link.
std::string ProbeWhatRunsThisProgram() {
  const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
  char target[4096];
  const std::string own(target, ReadProgramLink(link.c_str(), target, sizeof target));
  int ends[2];
  if (own.empty() || ::pipe2(ends, O_CLOEXEC) != 0)
    return "";
  const platform::File reading(ends[0]);
  platform::File writing(ends[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::size_t length = ReadProgramLink(link.c_str(), target, sizeof target);
    const bool written = ::write(writing.get(), target, length) == static_cast<ssize_t>(length);
    ::_exit(written ? 0 : 1);
  }
  writing = platform::File();
  std::string seen;
  char chunk[512];
  for (ssize_t got; child > 0 && (got = ::read(reading.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  if (child < 0 || platform::posix::WaitForExitCode(child) != 0 || seen.empty() || seen.front() != '/' ||
      seen == own)
    return "";
  return seen;
}

}  // namespace

const std::string& EmulatorRunningThisProgram() {
  static const std::string emulator = ProbeWhatRunsThisProgram();
  return emulator;
}

namespace {

// Empty when no emulator runs this program; else `consequence` after what runs it.
std::string UnderEmulator(const char* consequence) {
  const std::string& emulator = EmulatorRunningThisProgram();
  return emulator.empty() ? "" : "this program runs inside " + emulator + ": " + consequence;
}

}  // namespace

std::string WhyADeadLockOwnerGoesUnreported() {
  static const std::string why = ProbeDeadLockOwners();
  return why;
}

std::string WhyAProgramCannotStartFromACloseOnExecDescriptor() {
  static const std::string why = ProbeStartsFromDescriptors();
  return why;
}

std::string WhyResourceLimitsCannotBindTheProgramAlone() {
  return UnderEmulator(
      "a resource limit set on a program that it starts binds that emulator as well (its address "
      "space, stack and processor time), not the program alone");
}

std::string WhyAStartedProgramCannotTellItsOwnFile() {
  return UnderEmulator(
      "a program started from a descriptor cannot tell its own file: /proc/self/exe shows the "
      "emulator, and the name that the emulator was given went with the descriptor");
}

std::string WhyTheMachinesFaultLibrariesCannotBePreloaded() {
  return UnderEmulator(
      "libfiu's preloaded libraries (/usr/lib/fiu) are of the machine's own processor, as libfiu "
      "is not multiarch, and cannot be loaded into a program of another");
}

std::string WhyAMachineToolCannotStartTheProgramWithItsPreloads() {
  return UnderEmulator(
      "a program of the machine's own (unshare, a shell) that starts the program would itself load "
      "the libraries preloaded for it, which are of another processor, and say so on the console");
}

}  // namespace testing_support
