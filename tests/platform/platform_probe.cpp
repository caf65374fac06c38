// A program for the platform tests that must look from a process of its own:
//   platform_probe clock           prints the local time, read twice, as "MM-DD hh:mm:ss.mmm" a line
//   platform_probe short FILE      appends three lines to FILE through the platform layer while
//                                  every write puts in at most 7 bytes; exits with 0 when each
//                                  append reported its whole line
//   platform_probe overtaken FILE  appends a line to FILE whose first write puts in 7 bytes, after
//                                  which another writer appends "other\r\n" and the rest of the
//                                  line finds the disk full; exits with 0 when the append reported
//                                  failure
//   platform_probe spawn HOW PROGRAM
//                                  starts PROGRAM detached while the spawn facility's short-lived
//                                  intermediate, at its first write, fails it (HOW "fail") or
//                                  stops itself (HOW "stop"), or while the child stops itself
//                                  just before its start (HOW "stop-child"), and prints "started"
//                                  or "failed <errno>"
// The program is linked with --wrap=write and --wrap=execve, so that the platform layer's writes
// and starts come through the stand-ins below.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/posix/spawn.h"

namespace {

pid_t g_probe = 0;
bool g_stop_intermediate = false;
bool g_stop_child = false;
bool g_fault_intermediate = false;
bool g_short_writes = false;
// The descriptor whose writes another writer overtakes, and how many of its writes came so far.
int g_overtaken = -1;
int g_overtaken_writes = 0;
const char* g_overtaken_path = nullptr;

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

// Every write fails (or stops the writer) in the intermediate, the probe's direct child, and
// nowhere else; with short writes on, each puts in at most 7 bytes.
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (g_fault_intermediate && g_probe != 0 && ::getpid() != g_probe && ::getppid() == g_probe) {
    if (g_stop_intermediate)
      ::raise(SIGSTOP);
    errno = EIO;
    return -1;
  }
  if (fd >= 0 && fd == g_overtaken) {
    if (g_overtaken_writes++ > 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t written = __real_write(fd, data, size > 7 ? 7 : size);
    const int other = ::open(g_overtaken_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (other >= 0) {
      __real_write(other, "other\r\n", 7);
      ::close(other);
    }
    return written;
  }
  return __real_write(fd, data, g_short_writes && size > 7 ? 7 : size);
}

extern "C" int __real_execve(const char* path, char* const argv[], char* const envp[]);

// The started child stops itself just before its start, when asked to.
extern "C" int __wrap_execve(const char* path, char* const argv[], char* const envp[]) {
  if (g_stop_child && ::getpid() != g_probe)
    ::raise(SIGSTOP);
  return __real_execve(path, argv, envp);
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "clock") == 0) {
    for (int reading = 0; reading < 2; ++reading) {
      platform::LocalTime now = {};
      if (!platform::ReadLocalTime(&now))
        return 1;
      std::printf("%02d-%02d %02d:%02d:%02d.%03d\n", now.month + 1, now.day, now.hour, now.minute, now.second,
                  now.millisecond);
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "short") == 0) {
    platform::File fd;
    if (platform::OpenForAppend(std::filesystem::path(argv[2]).wstring().c_str(), &fd) != 0)
      return 1;
    g_short_writes = true;
    int whole = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string line = "line " + std::to_string(i) + " of three\r\n";
      whole += platform::WriteBytes(fd, line.data(), static_cast<unsigned>(line.size())) ==
               static_cast<int>(line.size());
    }
    g_short_writes = false;
    return whole == 3 ? 0 : 3;
  }
  if (argc == 3 && std::strcmp(argv[1], "overtaken") == 0) {
    platform::File fd;
    if (platform::OpenForAppend(std::filesystem::path(argv[2]).wstring().c_str(), &fd) != 0)
      return 1;
    g_overtaken = fd.get();
    g_overtaken_path = argv[2];
    const std::string line = "line of mine\r\n";
    const int result = platform::WriteBytes(fd, line.data(), static_cast<unsigned>(line.size()));
    g_overtaken = -1;
    return result == -1 ? 0 : 3;
  }
  if (argc == 4 && std::strcmp(argv[1], "spawn") == 0) {
    g_stop_intermediate = std::strcmp(argv[2], "stop") == 0;
    g_stop_child = std::strcmp(argv[2], "stop-child") == 0;
    g_fault_intermediate = !g_stop_child;
    g_probe = ::getpid();
    const platform::posix::ExecWords words({argv[3]});
    platform::posix::SpawnRequest request;
    request.program_path = argv[3];
    request.argv = words.get();
    platform::File pidfd;
    int error = 0;
    const pid_t child = platform::posix::SpawnDetached(request, &pidfd, &error);
    g_probe = 0;
    if (child > 0) {
      std::printf("started\n");
    } else {
      std::printf("failed %d\n", error);
    }
    return 0;
  }
  return 2;
}
