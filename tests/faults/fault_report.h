// What the fault-injection preload (fault_preload.cpp) and the tests that drive it share: the kinds
// of system call it can fail, the environment that steers it, and the record it keeps.
//
// The preload is loaded into the program with LD_PRELOAD. In the process that loaded it it counts
// the calls of each kind and fails the one chosen: the Nth occurrence alone, or the Nth and every
// one after it. The calls that the program's forked children make before they start another
// program are counted apart, and faulted instead when kFaultInForksVariable says so; a program
// that is started inherits nothing of it. It counts and records only when kFaultRecordVariable
// names a record file; without kFaultKindVariable it only counts.
//
// Each kind is a libfiu failpoint, "syscall/<kind>": with no record file named, the preload stays
// out of the way and the failpoints can be enabled by hand, e.g. with fiu-run's random mode.
#pragma once

#include <cerrno>
#include <cstdint>

namespace fault_injection {

enum Kind : int {
  kOpen,      // open, openat, creat, fopen, opendir
  kRead,      // read, pread, readv
  kWrite,     // write, pwrite, writev
  kStat,      // stat, lstat, fstat, fstatat, statx, access, fgetxattr
  kFcntl,     // fcntl (locks, descriptor flags, duplicates), flock
  kMmap,      // mmap
  kTruncate,  // ftruncate
  kSeek,      // lseek
  kFork,      // fork
  kPipe,      // pipe, pipe2
  kDlopen,    // dlopen
  kUnlink,    // unlink, unlinkat, remove
  kRename,    // rename, renameat, renameat2
  kMkdir,     // mkdir, mkdirat
  kReadlink,  // readlink, readlinkat, realpath
  kClock,     // clock_gettime, localtime_r
  kSleep,     // nanosleep, clock_nanosleep, usleep
  kWait,      // waitpid
  kKindCount
};

struct KindInfo {
  const char* name;
  int error;  // the errno a failed call leaves, unless the environment names another
};

inline constexpr KindInfo kKinds[kKindCount] = {
    {"open", EACCES},   {"read", EIO},      {"write", ENOSPC},   {"stat", EACCES},  {"fcntl", ENOLCK},
    {"mmap", ENOMEM},   {"truncate", EIO},  {"seek", EOVERFLOW}, {"fork", EAGAIN},  {"pipe", EMFILE},
    {"dlopen", ENOENT}, {"unlink", EACCES}, {"rename", EACCES},  {"mkdir", EACCES}, {"readlink", EACCES},
    {"clock", EINVAL},  {"sleep", EINTR},   {"wait", EINTR},
};

// The environment, read once when the preload is loaded and then removed, so that nothing the
// program starts inherits it.
inline constexpr const char* kFaultRecordVariable = "TIDYHAND_FAULT_RECORD";  // the record file
inline constexpr const char* kFaultKindVariable = "TIDYHAND_FAULT_KIND";      // a kind's name
inline constexpr const char* kFaultAtVariable = "TIDYHAND_FAULT_AT";          // N, from 1
inline constexpr const char* kFaultOnwardVariable = "TIDYHAND_FAULT_ONWARD";  // "1": N and every later one
inline constexpr const char* kFaultErrnoVariable = "TIDYHAND_FAULT_ERRNO";    // a number
// "1": a faulted read or write moves half its bytes (at least one) instead of failing.
inline constexpr const char* kFaultShortVariable = "TIDYHAND_FAULT_SHORT";
// "1": the occurrence is counted among the forked children's calls, and faulted there.
inline constexpr const char* kFaultInForksVariable = "TIDYHAND_FAULT_IN_FORKS";
// "1": the process that makes the chosen call stops (SIGSTOP) instead of failing it, and makes the
// call once it is let go on: a process stopped where it stands, by a debugger or the user.
inline constexpr const char* kFaultStopVariable = "TIDYHAND_FAULT_STOP";

inline constexpr int kDetailBytes = 512;

// The record file's layout. The test makes the file this size and the preload maps it, so that
// the counts survive however the process ends.
struct FaultRecord {
  std::uint32_t calls[kKindCount];         // occurrences in the process, per kind
  std::uint32_t forked_calls[kKindCount];  // occurrences in its forked children, per kind
  std::uint32_t injected;                  // faults injected
  char first_fault[kDetailBytes];          // the first faulted call, as "function detail"
};

}  // namespace fault_injection
