// Running programs as separate processes, for the tests on POSIX.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "platform/posix/spawn.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace testing_support {

std::string SanitizerOptionsWithPreload() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return (inherited != nullptr && inherited[0] != '\0' ? std::string(inherited) + ":" : std::string()) +
         "verify_asan_link_order=0";
}

std::string LeakCheckOptionsReadableIn(const std::filesystem::path& folder) {
  const char* inherited = std::getenv("LSAN_OPTIONS");
  if (inherited == nullptr)
    return "";
  // The options are separated by colons here, as the test presets write them.
  const std::string key = "suppressions=";
  std::string options;
  for (const std::string& option : SplitLines(inherited, ":")) {
    std::string kept = option;
    if (option.rfind(key, 0) == 0 && option.size() > key.size()) {
      const std::filesystem::path copy = folder / "lsan.supp";
      std::filesystem::copy_file(option.substr(key.size()), copy,
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(
          copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read | std::filesystem::perms::others_read);
      kept = key + copy.string();
    }
    options += (options.empty() ? "" : ":") + kept;
  }
  return options;
}

namespace {

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr)
      continue;
    env[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
  }
  for (const auto& name : options.unset)
    env.erase(name);
  for (const auto& [name, value] : options.env)
    env[name] = value;
  if (options.fast_clock) {
    // After whatever the options preload themselves: a library that watches the program's calls
    // sees them as the program makes them, and never libfaketime's own.
    const auto preload = options.env.find("LD_PRELOAD");
    env["LD_PRELOAD"] =
        (preload != options.env.end() && !preload->second.empty() ? preload->second + ":" : "") +
        std::string(TIDYHAND_FAKETIME_LIBRARY);
    if (options.env.count("FAKETIME") == 0)
      env["FAKETIME"] = "+0 x100";
    // The monotonic clock too, by which the program measures its waits, asked for outright: the
    // library does not speed it up everywhere by itself (its arm64 build under an emulator
    // leaves it alone).
    if (options.env.count("FAKETIME_DONT_FAKE_MONOTONIC") == 0)
      env["FAKETIME_DONT_FAKE_MONOTONIC"] = "0";
    // A sanitized program accepts a library loaded ahead of its runtime.
    env["ASAN_OPTIONS"] = SanitizerOptionsWithPreload();
  }
  std::vector<std::string> flat;
  for (const auto& [name, value] : env)
    flat.push_back(name + "=" + value);
  return flat;
}

int Spawn(const std::vector<std::string>& argv, const RunOptions& options, int output_fd) {
  const platform::posix::ExecWords env(ChildEnvironment(options));
  const platform::posix::ExecWords args(argv);
  platform::posix::SpawnRequest request;
  request.program_path = argv[0].c_str();
  request.argv = args.get();
  request.envp = env.get();
  request.output_fd = output_fd;
  request.folder = options.cwd.empty() ? nullptr : options.cwd.c_str();
  return platform::posix::Spawn(request);
}

// Reaps `pid`, which has ended or is about to. libfaketime keeps a shared-memory segment and a
// semaphore named after the process id, and removes them only at a normal exit: left behind by a
// program that was killed or ended with _exit, they would fail the next program started under
// libfaketime with the same id. They go while the ended child still holds its id.
void Reap(int pid, int* status) {
  siginfo_t ended = {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const std::string id = std::to_string(pid);
  std::error_code ignored;
  std::filesystem::remove("/dev/shm/faketime_shm_" + id, ignored);
  std::filesystem::remove("/dev/shm/sem.faketime_sem_" + id, ignored);
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

bool WaitPid(int pid, int* status, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    siginfo_t ended = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0)
      return false;
    if (ended.si_pid == pid) {
      Reap(pid, status);
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// AddressSanitizer's runtime says once a process, at its first swapcontext, that it does not fully
// support context switches, even where the program tells it of each switch as the program's own
// stack does (platform/own_stack.h). That line is the runtime's, never the program's, and is
// dropped from what a run wrote.
void DropSanitizerContextNotice(std::string* output) {
  static constexpr std::string_view kNotice =
      "WARNING: ASan doesn't fully support makecontext/swapcontext functions and may produce false "
      "positives in some cases!\n";
  for (std::size_t at = output->find(kNotice); at != std::string::npos; at = output->find(kNotice, at)) {
    // The line begins "==<pid>==".
    const std::size_t begin = output->rfind('\n', at) == std::string::npos ? 0 : output->rfind('\n', at) + 1;
    const std::string_view prefix(output->data() + begin, at - begin);
    if (prefix.size() < 4 || prefix.substr(0, 2) != "==" || prefix.substr(prefix.size() - 2) != "==" ||
        prefix.substr(2, prefix.size() - 4).find_first_not_of("0123456789") != std::string_view::npos) {
      at += kNotice.size();
      continue;
    }
    output->erase(begin, at + kNotice.size() - begin);
    at = begin;
  }
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  char output_name[] = "/tmp/tidyhand-output-XXXXXX";
  const int output_fd = ::mkstemp(output_name);
  ::unlink(output_name);
  const auto start = std::chrono::steady_clock::now();
  const int pid = Spawn(argv, options, output_fd);
  if (pid > 0) {
    result.pid = pid;
    int status = 0;
    if (WaitPid(pid, &status, options.timeout)) {
      result.exit_code = ExitCode(status);
    } else {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      Reap(pid, &status);
    }
  }
  result.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::lseek(output_fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(output_fd, buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<std::size_t>(got));
  ::close(output_fd);
  DropSanitizerContextNotice(&result.output);
  return result;
}

Background::Background(const std::vector<std::string>& argv, const RunOptions& options)
    : pid_(Spawn(argv, options, -1)) {}

Background::~Background() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, &status_);
  }
}

int Background::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0)
    return -1;
  if (!reaped_) {
    if (!WaitPid(pid_, &status_, timeout))
      return -1;
    reaped_ = true;
  }
  return ExitCode(status_);
}

void Background::Kill() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, &status_);
    reaped_ = true;
  }
}

KeptDescendants::KeptDescendants() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    why_not_ =
        "the processes that this test starts cannot be kept as its descendants (PR_SET_CHILD_SUBREAPER: " +
        std::string(std::strerror(errno)) + "; an emulator such as qemu-user refuses it)";
  }
}

KeptDescendants::~KeptDescendants() {
  if (why_not_.empty())
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool KeptDescendants::WaitForAllToEnd(std::chrono::milliseconds timeout) {
  if (!why_not_.empty())
    return false;
  const auto none_left = [] {
    pid_t ended = 0;
    while ((ended = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    return ended == -1 && errno == ECHILD;
  };
  return WaitUntil(none_left, timeout);
}

RunOptions WithAllocationsFailingIn(RunOptions options, const std::string& function,
                                    const std::filesystem::path& record) {
  options.env["LD_PRELOAD"] = "/usr/lib/fiu/fiu_run_preload.so /usr/lib/fiu/fiu_posix_preload.so";
  if (!record.empty()) {
    // Ahead of libfiu's, so that it sees what they return.
    options.env["LD_PRELOAD"] =
        (TestBinDir() / "allocation_witness.so").string() + " " + options.env["LD_PRELOAD"];
    options.env["ALLOCATION_WITNESS_RECORD"] = record.string();
  }
  options.env["FIU_ENABLE"] = "enable_stack_by_name name=libc/mm/malloc,func_name=" + function;
  options.env["FIU_CTRL_FIFO"] = "";  // no remote control
  // A sanitized program accepts libraries loaded ahead of its runtime.
  options.env["ASAN_OPTIONS"] = SanitizerOptionsWithPreload();
  return options;
}

std::string WhyAllocationFailuresCannotBeInjected() {
  if (TIDYHAND_SANITIZED != 0)
    return "libfiu cannot inject allocation failures into a sanitized program";
  return WhyTheMachinesFaultLibrariesCannotBePreloaded();
}

bool ProgramsAreSanitized() {
  return TIDYHAND_SANITIZED != 0;
}

}  // namespace testing_support
