// The fault-injection preload (fault_report.h says what it does and how it is steered). Each hook
// asks libfiu whether its failpoint fails now; the preload's own decision, which libfiu calls back
// for each failpoint "syscall/<kind>", counts the call and picks the chosen occurrences. The real
// call is the next definition after this library (libfaketime's, the sanitizer's or the C
// library's).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fiu-control.h>
#include <fiu.h>

#include "tests/faults/fault_report.h"

using namespace fault_injection;

namespace {

// Replaces a set of C library calls in a test run so that a chosen occurrence of one kind of call
// fails, and keeps in a shared file a count of every kind of call. The constructor reads the
// steering variables, maps the record and registers one failpoint per kind with Decide as its
// judge; from then on each hook asks Fails, which skips the harness's callers, asks libfiu and, on
// a fault, sets errno and notes the first fault. Forked children keep the parent's settings but
// count into their own counters, and only one side, the parent or its children, is faulted. The
// table stands in Kind order, since Fails looks its failpoint up by Kind while Decide finds the
// kind by matching the text after the prefix against kKinds.
constexpr const char* kFailpoints[kKindCount] = {
    "syscall/open",   "syscall/read",     "syscall/write",  "syscall/stat",  "syscall/fcntl",
    "syscall/mmap",   "syscall/truncate", "syscall/seek",   "syscall/fork",  "syscall/pipe",
    "syscall/dlopen", "syscall/unlink",   "syscall/rename", "syscall/mkdir", "syscall/readlink",
    "syscall/clock",  "syscall/sleep",    "syscall/wait",
};
// sizeof counts the terminating null, so "syscall/" gives 9 - 1 = 8, the offset at which Decide
// compares the kind's name.
constexpr std::size_t kPrefixLength = sizeof "syscall/" - 1;

// Set once, by the constructor, before anything is counted.
FaultRecord* g_record = nullptr;
// Inherited unchanged by forked children, so any process whose getpid differs from it,
// grandchildren included, counts as forked.
pid_t g_pid = 0;
// Stays -1 when the kind variable is unset or names no kind; then no call matches in Decide and
// nothing fails, though every call is still counted.
int g_kind = -1;
// Occurrences start at 1, so 0 without onward never fails, while 0 with onward fails every call of
// the kind.
unsigned g_at = 0;
bool g_onward = false;
// Only the hooks that go through Transfer move part of the data; readv and writev still fail
// outright.
bool g_short = false;
bool g_in_forks = false;
// The process stops itself at the chosen call; once continued, the call is made for real and does
// not fail.
bool g_stop = false;
bool g_started = false;  // the constructor has run: libfiu may be asked
// Zero means each kind's own errno from kKinds.
int g_error = 0;

// The code of the libraries that serve the test run rather than the program: the sanitizers'
// runtimes and libfaketime. Their own calls are neither counted nor faulted.
struct Range {
  // A half-open range: start is inside, end is the first address past it.
  std::uintptr_t start;
  std::uintptr_t end;
};
// Holds at most 32 segments; segments beyond that are not recorded, and calls from them are
// counted and faulted like the program's.
Range g_harness[32];
int g_harness_ranges = 0;

// Called by dl_iterate_phdr for each loaded object; returning 0 lets the walk go on. An object is
// chosen by a substring of its path, and the main program, whose name is empty, never matches.
int NoteHarness(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (std::strstr(name, "libasan") == nullptr && std::strstr(name, "libubsan") == nullptr &&
      std::strstr(name, "liblsan") == nullptr && std::strstr(name, "libtsan") == nullptr &&
      std::strstr(name, "libfaketime") == nullptr) {
    return 0;
  }
  for (int segment = 0; segment < info->dlpi_phnum && g_harness_ranges < 32; ++segment) {
    const ElfW(Phdr)& header = info->dlpi_phdr[segment];
    if (header.p_type == PT_LOAD) {
      // The load bias plus the segment's virtual address gives where it lies: a bias of
      // 0x7f0000000000, p_vaddr 0x1000 and p_memsz 0x2000 give the range from 0x7f0000001000 up to
      // 0x7f0000003000.
      const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
      g_harness[g_harness_ranges++] = {start, start + header.p_memsz};
    }
  }
  return 0;
}

bool FromHarness(const void* caller) {
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int range = 0; range < g_harness_ranges; ++range) {
    if (address >= g_harness[range].start && address < g_harness[range].end)
      return true;
  }
  return false;
}

// RTLD_NEXT finds the definition that comes after this library in the lookup order, so a hook
// reaches the real call rather than itself; a missing symbol gives a null pointer.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// libfiu's question for each failpoint: counts the call, in the process that loaded the preload
// or among its forked children, and answers whether it fails.
int Decide(const char* name, int*, void**, unsigned*) {
  // Before the record is mapped, and for failpoints that are not this preload's, the answer is 0:
  // pass.
  if (g_record == nullptr || std::strncmp(name, "syscall/", kPrefixLength) != 0)
    return 0;
  const bool forked = ::getpid() != g_pid;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (std::strcmp(name + kPrefixLength, kKinds[kind].name) != 0)
      continue;
    // Every kind is counted, not only the chosen one, so the record shows how many calls of each
    // kind were made on each side.
    std::uint32_t* calls = forked ? g_record->forked_calls : g_record->calls;
    // The value after the add, so the first call sees 1; the atomic add keeps threads, and
    // processes sharing the mapping, from losing counts.
    const unsigned occurrence = __atomic_add_fetch(&calls[kind], 1u, __ATOMIC_SEQ_CST);
    // With g_at 3: calls 1 and 2 pass, call 3 fails, and call 4 passes unless onward is set, in
    // which case calls 3, 4, 5 and on all fail.
    return kind == g_kind && forked == g_in_forks && (occurrence == g_at || (g_onward && occurrence > g_at))
               ? 1
               : 0;
  }
  return 0;
}

// Notes the first faulted call in the record: the function and what it was given, a descriptor
// with the file it stands for.
void Note(const char* function, const char* path, int fd) {
  // Every fault is counted, but only the one that makes the count 1 writes first_fault, so a later
  // fault or a parallel one cannot overwrite it.
  if (__atomic_add_fetch(&g_record->injected, 1u, __ATOMIC_SEQ_CST) != 1)
    return;
  char target[256] = "";
  if (path == nullptr && fd >= 0) {
    // Looked up directly, so that this readlink is neither counted nor faulted by the hook of the
    // same name.
    static const auto real_readlink = Next<ssize_t (*)(const char*, char*, size_t)>("readlink");
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // One byte is kept for the terminator; a failed readlink returns -1 and leaves the target
    // empty.
    const ssize_t length = real_readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
  }
  if (path != nullptr) {
    // snprintf cuts the line to kDetailBytes and always ends it.
    std::snprintf(g_record->first_fault, kDetailBytes, "%s %s", function, path);
  } else if (fd >= 0) {
    std::snprintf(g_record->first_fault, kDetailBytes, "%s fd %d (%s)", function, fd, target);
  } else {
    std::snprintf(g_record->first_fault, kDetailBytes, "%s", function);
  }
}

// Whether this call fails; when it does, errno is set and the call noted. Inlined into the hook
// (and so is Transfer), so that the return address is that of the hook's caller.
__attribute__((always_inline)) inline bool Fails(Kind kind, const char* function, const char* path = nullptr,
                                                 int fd = -1) {
  // Hooks called before the constructor has run, from other libraries' constructors, go straight
  // through; the harness check comes before libfiu is asked, so the harness's calls are never
  // counted.
  if (!g_started || FromHarness(__builtin_return_address(0)) || fiu_fail(kFailpoints[kind]) == 0)
    return false;
  if (g_record != nullptr)
    Note(function, path, fd);
  // The fault is noted before the stop, so the record already names the call while the process is
  // stopped.
  if (g_stop) {
    ::raise(SIGSTOP);
    return false;
  }
  errno = g_error != 0 ? g_error : kKinds[kind].error;
  return true;
}

// A read or write of `count` bytes through `call` (given the count to move): when it is faulted,
// half of them (at least one) move in the short mode, and none (a failure) otherwise.
template <typename Call>
__attribute__((always_inline)) inline ssize_t Transfer(Kind kind, const char* function, int fd, size_t count,
                                                       Call call) {
  // A read of 10 faulted in short mode moves 5 bytes, a read of 1 moves 1, and a faulted read of 0
  // returns -1 in either mode.
  if (!Fails(kind, function, nullptr, fd))
    return call(count);
  return g_short && count > 0 ? call(count > 1 ? count / 2 : 1) : -1;
}

// An empty variable counts as unset.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Runs when the preload is loaded, ahead of the program's main, and before that every hook passes
// its call through.
__attribute__((constructor)) void Start() {
  const char* record = Variable(kFaultRecordVariable);
  const char* kind = Variable(kFaultKindVariable);
  const char* at = Variable(kFaultAtVariable);
  const char* onward = Variable(kFaultOnwardVariable);
  const char* error = Variable(kFaultErrnoVariable);
  const char* short_mode = Variable(kFaultShortVariable);
  const char* in_forks = Variable(kFaultInForksVariable);
  const char* stop = Variable(kFaultStopVariable);
  if (kind != nullptr) {
    for (int index = 0; index < kKindCount; ++index) {
      // The last matching name wins; an unknown name leaves g_kind at -1.
      if (std::strcmp(kind, kKinds[index].name) == 0)
        g_kind = index;
    }
  }
  // strtoul gives 0 for text that is not a number, which without onward means no occurrence fails.
  g_at = at != nullptr ? static_cast<unsigned>(std::strtoul(at, nullptr, 10)) : 0;
  // Only the exact text "1" turns a switch on; "true" or "2" leaves it off.
  g_onward = onward != nullptr && std::strcmp(onward, "1") == 0;
  g_short = short_mode != nullptr && std::strcmp(short_mode, "1") == 0;
  g_in_forks = in_forks != nullptr && std::strcmp(in_forks, "1") == 0;
  g_stop = stop != nullptr && std::strcmp(stop, "1") == 0;
  // Records only the objects loaded by now; a harness library loaded later through dlopen is not
  // recognised.
  dl_iterate_phdr(NoteHarness, nullptr);
  g_error = error != nullptr ? std::atoi(error) : 0;
  if (record != nullptr) {
    // Taken directly rather than through the hooks, so setting up the record is neither counted
    // nor faulted.
    static const auto real_open = Next<int (*)(const char*, int, ...)>("open");
    static const auto real_mmap = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    const int fd = real_open(record, O_RDWR | O_CLOEXEC);
    // A shared mapping makes the counts written here, in forked children and by any other process
    // mapping the file land in the same bytes.
    void* mapped = fd >= 0
                       ? real_mmap(nullptr, sizeof(FaultRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    // Closing the descriptor leaves the mapping in place.
    if (fd >= 0)
      ::close(fd);
    if (mapped != MAP_FAILED) {
      g_pid = ::getpid();
      fiu_init(0);
      // One by one: a wildcard failpoint would hand the decision its own name, not the call's.
      for (const char* failpoint : kFailpoints)
        fiu_enable_external(failpoint, 1, nullptr, 0, Decide);
      // Set after every failpoint is registered; Decide answers 0 until then.
      g_record = static_cast<FaultRecord*>(mapped);
    }
  }
  // Set even without a record, so the hooks then go to libfiu, whose failpoints were never enabled
  // here.
  g_started = true;
  // Programs this process executes find none of the variables when they load the preload again, so
  // their g_record stays null and nothing of theirs fails; forked children keep the settings
  // already read.
  for (const char* name :
       {kFaultRecordVariable, kFaultKindVariable, kFaultAtVariable, kFaultOnwardVariable, kFaultErrnoVariable,
        kFaultShortVariable, kFaultInForksVariable, kFaultStopVariable}) {
    ::unsetenv(name);
  }
}

// The mode argument exists only when a file is created, so it is read only then. O_TMPFILE
// includes the O_DIRECTORY bits, so the whole mask must be present, not any one bit.
mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

// Each hook gets its own static pointer, looked up once, on its first call.
#define REAL(type, name) static const auto real = Next<type>(name)
// The mode that follows `flags` in a variadic open, read in the open itself.
#define READ_MODE(flags)                              \
  va_list arguments;                                  \
  va_start(arguments, flags);                         \
  const mode_t mode = ModeArgument(flags, arguments); \
  va_end(arguments)

extern "C" {

// open
int open(const char* path, int flags, ...) {
  // The variadic mode has to be read in the open itself, before anything else, and is passed on
  // whether or not it was given.
  READ_MODE(flags);
  REAL(int (*)(const char*, int, ...), "open");
  return Fails(kOpen, "open", path) ? -1 : real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  READ_MODE(flags);
  REAL(int (*)(const char*, int, ...), "open64");
  return Fails(kOpen, "open64", path) ? -1 : real(path, flags, mode);
}
int openat(int folder, const char* path, int flags, ...) {
  READ_MODE(flags);
  REAL(int (*)(int, const char*, int, ...), "openat");
  return Fails(kOpen, "openat", path) ? -1 : real(folder, path, flags, mode);
}
int openat64(int folder, const char* path, int flags, ...) {
  READ_MODE(flags);
  REAL(int (*)(int, const char*, int, ...), "openat64");
  return Fails(kOpen, "openat64", path) ? -1 : real(folder, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  REAL(int (*)(const char*, mode_t), "creat");
  return Fails(kOpen, "creat", path) ? -1 : real(path, mode);
}
FILE* fopen(const char* path, const char* mode) {
  REAL(FILE * (*)(const char*, const char*), "fopen");
  return Fails(kOpen, "fopen", path) ? nullptr : real(path, mode);
}
DIR* opendir(const char* path) {
  REAL(DIR * (*)(const char*), "opendir");
  return Fails(kOpen, "opendir", path) ? nullptr : real(path);
}
FILE* fopen64(const char* path, const char* mode) {
  REAL(FILE * (*)(const char*, const char*), "fopen64");
  return Fails(kOpen, "fopen64", path) ? nullptr : real(path, mode);
}

// read
ssize_t read(int fd, void* buffer, size_t count) {
  REAL(ssize_t(*)(int, void*, size_t), "read");
  return Transfer(kRead, "read", fd, count, [&](size_t part) { return real(fd, buffer, part); });
}
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  REAL(ssize_t(*)(int, void*, size_t, off_t), "pread");
  return Transfer(kRead, "pread", fd, count, [&](size_t part) { return real(fd, buffer, part, offset); });
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  REAL(ssize_t(*)(int, void*, size_t, off64_t), "pread64");
  return Transfer(kRead, "pread64", fd, count, [&](size_t part) { return real(fd, buffer, part, offset); });
}
ssize_t readv(int fd, const struct iovec* parts, int count) {
  REAL(ssize_t(*)(int, const struct iovec*, int), "readv");
  // A vector of buffers has no single count to halve, so a faulted readv or writev always fails
  // with -1.
  return Fails(kRead, "readv", nullptr, fd) ? -1 : real(fd, parts, count);
}

// write
ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(ssize_t(*)(int, const void*, size_t), "write");
  return Transfer(kWrite, "write", fd, count, [&](size_t part) { return real(fd, buffer, part); });
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  REAL(ssize_t(*)(int, const void*, size_t, off_t), "pwrite");
  return Transfer(kWrite, "pwrite", fd, count, [&](size_t part) { return real(fd, buffer, part, offset); });
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  REAL(ssize_t(*)(int, const void*, size_t, off64_t), "pwrite64");
  return Transfer(kWrite, "pwrite64", fd, count, [&](size_t part) { return real(fd, buffer, part, offset); });
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(ssize_t(*)(int, const struct iovec*, int), "writev");
  return Fails(kWrite, "writev", nullptr, fd) ? -1 : real(fd, parts, count);
}

// stat
int stat(const char* path, struct stat* info) noexcept {
  REAL(int (*)(const char*, struct stat*), "stat");
  return Fails(kStat, "stat", path) ? -1 : real(path, info);
}
int stat64(const char* path, struct stat64* info) noexcept {
  REAL(int (*)(const char*, struct stat64*), "stat64");
  return Fails(kStat, "stat64", path) ? -1 : real(path, info);
}
int lstat(const char* path, struct stat* info) noexcept {
  REAL(int (*)(const char*, struct stat*), "lstat");
  return Fails(kStat, "lstat", path) ? -1 : real(path, info);
}
int lstat64(const char* path, struct stat64* info) noexcept {
  REAL(int (*)(const char*, struct stat64*), "lstat64");
  return Fails(kStat, "lstat64", path) ? -1 : real(path, info);
}
int fstat(int fd, struct stat* info) noexcept {
  REAL(int (*)(int, struct stat*), "fstat");
  return Fails(kStat, "fstat", nullptr, fd) ? -1 : real(fd, info);
}
int fstat64(int fd, struct stat64* info) noexcept {
  REAL(int (*)(int, struct stat64*), "fstat64");
  return Fails(kStat, "fstat64", nullptr, fd) ? -1 : real(fd, info);
}
int fstatat(int folder, const char* path, struct stat* info, int flags) noexcept {
  REAL(int (*)(int, const char*, struct stat*, int), "fstatat");
  // Only the path is noted, even when it is relative to the folder descriptor.
  return Fails(kStat, "fstatat", path) ? -1 : real(folder, path, info, flags);
}
int fstatat64(int folder, const char* path, struct stat64* info, int flags) noexcept {
  REAL(int (*)(int, const char*, struct stat64*, int), "fstatat64");
  return Fails(kStat, "fstatat64", path) ? -1 : real(folder, path, info, flags);
}
int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info) noexcept {
  REAL(int (*)(int, const char*, int, unsigned int, struct statx*), "statx");
  return Fails(kStat, "statx", path) ? -1 : real(folder, path, flags, mask, info);
}
int access(const char* path, int mode) noexcept {
  REAL(int (*)(const char*, int), "access");
  return Fails(kStat, "access", path) ? -1 : real(path, mode);
}
int faccessat(int folder, const char* path, int mode, int flags) noexcept {
  REAL(int (*)(int, const char*, int, int), "faccessat");
  return Fails(kStat, "faccessat", path) ? -1 : real(folder, path, mode, flags);
}
// The access list of an open file, which the ownership checks read.
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
  REAL(ssize_t(*)(int, const char*, void*, size_t), "fgetxattr");
  // The attribute's name goes where the path would, so the record reads "fgetxattr <name>" and
  // never shows the descriptor's file.
  return Fails(kStat, "fgetxattr", name, fd) ? -1 : real(fd, name, value, size);
}

// fcntl
int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  // One pointer-sized argument is taken whatever the command and passed on as it is.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  REAL(int (*)(int, int, ...), "fcntl");
  return Fails(kFcntl, "fcntl", nullptr, fd) ? -1 : real(fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  REAL(int (*)(int, int, ...), "fcntl64");
  return Fails(kFcntl, "fcntl64", nullptr, fd) ? -1 : real(fd, command, argument);
}
int flock(int fd, int operation) noexcept {
  REAL(int (*)(int, int), "flock");
  return Fails(kFcntl, "flock", nullptr, fd) ? -1 : real(fd, operation);
}

// mmap, truncate, seek
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  REAL(void* (*)(void*, size_t, int, int, int, off_t), "mmap");
  // mmap signals failure with MAP_FAILED, not a null pointer.
  return Fails(kMmap, "mmap", nullptr, fd) ? MAP_FAILED
                                           : real(address, length, protection, flags, fd, offset);
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept {
  REAL(void* (*)(void*, size_t, int, int, int, off64_t), "mmap64");
  return Fails(kMmap, "mmap64", nullptr, fd) ? MAP_FAILED
                                             : real(address, length, protection, flags, fd, offset);
}
int ftruncate(int fd, off_t length) noexcept {
  REAL(int (*)(int, off_t), "ftruncate");
  return Fails(kTruncate, "ftruncate", nullptr, fd) ? -1 : real(fd, length);
}
int ftruncate64(int fd, off64_t length) noexcept {
  REAL(int (*)(int, off64_t), "ftruncate64");
  return Fails(kTruncate, "ftruncate64", nullptr, fd) ? -1 : real(fd, length);
}
off_t lseek(int fd, off_t offset, int whence) noexcept {
  REAL(off_t(*)(int, off_t, int), "lseek");
  return Fails(kSeek, "lseek", nullptr, fd) ? -1 : real(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  REAL(off64_t(*)(int, off64_t, int), "lseek64");
  return Fails(kSeek, "lseek64", nullptr, fd) ? -1 : real(fd, offset, whence);
}

// fork, pipe, dlopen
pid_t fork() noexcept {
  REAL(pid_t(*)(), "fork");
  // The fault comes in the parent before any child exists, and the attempt counts on the parent's
  // side.
  return Fails(kFork, "fork") ? -1 : real();
}
int pipe(int fds[2]) noexcept {
  REAL(int (*)(int*), "pipe");
  return Fails(kPipe, "pipe") ? -1 : real(fds);
}
int pipe2(int fds[2], int flags) noexcept {
  REAL(int (*)(int*, int), "pipe2");
  return Fails(kPipe, "pipe2") ? -1 : real(fds, flags);
}
void* dlopen(const char* path, int mode) noexcept {
  REAL(void* (*)(const char*, int), "dlopen");
  // A null path asks for the program itself; the label keeps the noted line readable.
  return Fails(kDlopen, "dlopen", path != nullptr ? path : "(the program)") ? nullptr : real(path, mode);
}

// unlink, rename, mkdir, readlink
int unlink(const char* path) noexcept {
  REAL(int (*)(const char*), "unlink");
  return Fails(kUnlink, "unlink", path) ? -1 : real(path);
}
int unlinkat(int folder, const char* path, int flags) noexcept {
  REAL(int (*)(int, const char*, int), "unlinkat");
  return Fails(kUnlink, "unlinkat", path) ? -1 : real(folder, path, flags);
}
int remove(const char* path) noexcept {
  REAL(int (*)(const char*), "remove");
  return Fails(kUnlink, "remove", path) ? -1 : real(path);
}
int rename(const char* from, const char* to) noexcept {
  REAL(int (*)(const char*, const char*), "rename");
  // Only the source name is noted.
  return Fails(kRename, "rename", from) ? -1 : real(from, to);
}
int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  REAL(int (*)(int, const char*, int, const char*), "renameat");
  return Fails(kRename, "renameat", from) ? -1 : real(from_folder, from, to_folder, to);
}
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) noexcept {
  REAL(int (*)(int, const char*, int, const char*, unsigned int), "renameat2");
  return Fails(kRename, "renameat2", from) ? -1 : real(from_folder, from, to_folder, to, flags);
}
int mkdir(const char* path, mode_t mode) noexcept {
  REAL(int (*)(const char*, mode_t), "mkdir");
  return Fails(kMkdir, "mkdir", path) ? -1 : real(path, mode);
}
int mkdirat(int folder, const char* path, mode_t mode) noexcept {
  REAL(int (*)(int, const char*, mode_t), "mkdirat");
  return Fails(kMkdir, "mkdirat", path) ? -1 : real(folder, path, mode);
}
ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  REAL(ssize_t(*)(const char*, char*, size_t), "readlink");
  return Fails(kReadlink, "readlink", path) ? -1 : real(path, buffer, size);
}
ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) noexcept {
  REAL(ssize_t(*)(int, const char*, char*, size_t), "readlinkat");
  return Fails(kReadlink, "readlinkat", path) ? -1 : real(folder, path, buffer, size);
}
char* realpath(const char* path, char* resolved) noexcept {
  REAL(char* (*)(const char*, char*), "realpath");
  return Fails(kReadlink, "realpath", path) ? nullptr : real(path, resolved);
}

// clock, sleep, wait
int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
  REAL(int (*)(clockid_t, struct timespec*), "clock_gettime");
  return Fails(kClock, "clock_gettime") ? -1 : real(clock, now);
}
struct tm* localtime_r(const time_t* time, struct tm* calendar) noexcept {
  REAL(struct tm * (*)(const time_t*, struct tm*), "localtime_r");
  return Fails(kClock, "localtime_r") ? nullptr : real(time, calendar);
}
int nanosleep(const struct timespec* duration, struct timespec* remaining) {
  REAL(int (*)(const struct timespec*, struct timespec*), "nanosleep");
  return Fails(kSleep, "nanosleep") ? -1 : real(duration, remaining);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining) {
  REAL(int (*)(clockid_t, int, const struct timespec*, struct timespec*), "clock_nanosleep");
  // This one reports its error as its result.
  if (Fails(kSleep, "clock_nanosleep"))
    return errno;
  return real(clock, flags, duration, remaining);
}
int usleep(useconds_t duration) {
  REAL(int (*)(useconds_t), "usleep");
  return Fails(kSleep, "usleep") ? -1 : real(duration);
}
pid_t waitpid(pid_t pid, int* status, int options) {
  REAL(pid_t(*)(pid_t, int*, int), "waitpid");
  // Waiting is faulted before any child is reaped, so the child stays to be waited for again.
  return Fails(kWait, "waitpid") ? -1 : real(pid, status, options);
}

}  // extern "C"
