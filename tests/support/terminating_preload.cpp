// A preload that ends the program it is loaded into through the language's termination, at its
// first wait (nanosleep), in the way TERMINATING_HOW names:
//   bad_alloc  while an allocation failure is being handled
//   other      while another exception is being handled
//   none       with no exception under way
//   unmade     as when an allocation failure's own exception cannot be made: every allocation
//              fails from then on, and exception records are asked for until the language's
//              emergency reserve is spent, at which point it terminates with no exception
// and sends what the program says to the system log to the datagram socket that
// TERMINATING_SYSTEM_LOG names instead of /dev/log. Nothing here allocates.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept;

namespace {

bool g_allocations_fail = false;

[[noreturn]] void Terminate(const char* how) {
  if (std::strcmp(how, "bad_alloc") == 0) {
    try {
      throw std::bad_alloc();
    } catch (...) {
      std::terminate();
    }
  }
  if (std::strcmp(how, "other") == 0) {
    try {
      throw 7;
    } catch (...) {
      std::terminate();
    }
  }
  if (std::strcmp(how, "unmade") == 0) {
    g_allocations_fail = true;
    for (;;)
      __cxa_allocate_exception(1024);
  }
  std::terminate();
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return g_allocations_fail ? nullptr : __libc_malloc(size);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  const char* log = std::getenv("TERMINATING_SYSTEM_LOG");
  const auto* unix_address = reinterpret_cast<const struct sockaddr_un*>(address);
  if (log != nullptr && address != nullptr && address->sa_family == AF_UNIX &&
      std::strcmp(unix_address->sun_path, "/dev/log") == 0 &&
      std::strlen(log) < sizeof unix_address->sun_path) {
    struct sockaddr_un instead = {};
    instead.sun_family = AF_UNIX;
    std::strcpy(instead.sun_path, log);
    return real(fd, reinterpret_cast<const struct sockaddr*>(&instead), sizeof instead);
  }
  return real(fd, address, length);
}

int nanosleep(const struct timespec* duration, struct timespec* remaining) {
  if (const char* how = std::getenv("TERMINATING_HOW"))
    Terminate(how);
  using Nanosleep = int (*)(const struct timespec*, struct timespec*);
  static const auto real = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
  return real(duration, remaining);
}

}  // extern "C"
