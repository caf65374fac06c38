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

// A robust mutex locked by a thread that then ends: the system marks it as its dead owner's, and
// the next taker is told so.
std::string ProbeDeadLockOwners() {
  const std::string missing =
      ": the system keeps no list of each thread's robust mutexes (set_robust_list), as an emulator "
      "may not";
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  const int made = ::pthread_mutex_init(&mutex, &attributes);
  ::pthread_mutexattr_destroy(&attributes);
  if (made != 0)
    return "no robust mutex can be made (" + std::error_code(made, std::generic_category()).message() + ")" +
           missing;
  std::thread([&] { ::pthread_mutex_lock(&mutex); }).join();
  const int outcome = ::pthread_mutex_trylock(&mutex);
  if (outcome == EOWNERDEAD) {
    ::pthread_mutex_consistent(&mutex);
    ::pthread_mutex_unlock(&mutex);
    ::pthread_mutex_destroy(&mutex);
    return "";
  }
  // Left locked by a thread that is gone, as nobody can unlock it: it is this function's alone.
  return "a robust mutex whose owning thread ended is not reported as its dead owner's (" +
         std::error_code(outcome, std::generic_category()).message() + ")" + missing;
}

// This very test program, started from a descriptor opened close-on-exec, as the launcher starts
// the checked helper, listing no test.
std::string ProbeStartsFromDescriptors() {
  const platform::File self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!self.valid())
    return "this program's own file cannot be opened through /proc/self/exe";
  const platform::posix::ExecWords argv({"probe", "--gtest_list_tests", "--gtest_filter=-*"});
  platform::posix::SpawnRequest request;
  request.program_fd = self.get();
  request.argv = argv.get();
  int error = 0;
  const pid_t pid = platform::posix::Spawn(request, &error);
  if (pid <= 0)
    return "a program cannot be started from a descriptor opened close-on-exec (fexecve: " +
           std::error_code(error, std::generic_category()).message() + ")";
  // Ten seconds at most: a start that went wrong under an emulator may never end by itself.
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 1000 && !ended; ++waited) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended)
      SleepFor(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return "";
  return "a program started from a descriptor opened close-on-exec (fexecve) does not run" +
         (ended ? std::string(" (it ended with ") +
                      (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "a signal") + ")"
                : std::string(" (it had not ended after ten seconds)")) +
         ": the system starts this kind of program through an interpreter that opens it by a name "
         "that is gone by then, as binfmt_misc does for an emulator";
}

// What runs this process, as a program of the machine's own sees it from outside, beside what this
// process takes itself for.
std::string ProbeWhatRunsThisProgram() {
  std::error_code error;
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
  const RunResult outside = RunProgram({"/usr/bin/readlink", "/proc/" + std::to_string(::getpid()) + "/exe"});
  std::string seen = outside.output;
  while (!seen.empty() && seen.back() == '\n')
    seen.pop_back();
  if (outside.exit_code != 0 || error || seen == own.string())
    return "";
  return "this program runs inside " + seen +
         ": a resource limit set on a program that it starts binds that emulator as well (its "
         "address space, stack and processor time), not the program alone";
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
  static const std::string why = ProbeWhatRunsThisProgram();
  return why;
}

}  // namespace testing_support
