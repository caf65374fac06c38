// The Linux program run end to end with system calls failing. For each kind of call it makes
// (fault_report.h), a first run counts the calls; then one call fails at each of its occurrences
// in turn, and every call from that one on. Whatever fails, each run keeps the program's promises:
// it ends by itself within its bound, with exit code 0 and nothing on the console; nothing is
// deleted but the meant files (the configuration on a Yes, and the previous run's log); a helper
// that the publisher check refuses never starts; and every line of the log is whole.
//
// The whole sweep is the tests "Sweep.*" (CTest label faults); "Sample.*" runs a few
// occurrences of each kind in the ordinary test run. One case alone, e.g. the 3rd write failing
// and every one after it:
//   FAULT_OCCURRENCE=3+ tests/bin/fault_tests --gtest_filter='Sweep.AcceptedHelper_write'
// and "fork:3+" for the calls of the program's forked children before they start another program.
// The same promises hold on a machine turned hostile without a failing call (HostileRuns): a held
// creation guard, a stuck system logger, a flood of locks, address-space limits, a holder that keeps
// replacing the log, another user's folder swapped on the way, a user namespace without a mapping,
// and a holder's pid that another user's process has since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/named_mutex.h"
#include "tests/faults/fault_report.h"
#include "tests/launch/certificates.h"
#include "tests/product/installation.h"
#include "tests/support/run_log.h"
#include "tests/support/test_support.h"
#include "tests/support/tools.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using fault_injection::FaultRecord;
using fault_injection::Kind;
using fault_injection::kKinds;
using platform::File;

// A normal run takes well under a second of real time (its 20 seconds pass a hundred times as
// fast); one that has not ended after this is held up.
constexpr auto kBound = 15s;

// What a run looks like before its faults: the log switched on with a line of an earlier run in
// it, the configuration there, the question answered Yes, and both switches given.
struct Layout {
  const char* name;
  const char* publisher;  // the helper's signer
  bool refused;           // the publisher check refuses it
  const char* library;    // the statistics library beside the program
};

constexpr Layout kLayouts[] = {
    {"AcceptedHelper", kAcceptedPublisher, false, "shipped"},
    {"RefusedHelper", "Someone Else Ltd.", true, "all"},
};

// A kind of call with the error it fails with; `onward` also fails every later call of the kind
// (not for EINTR: a call interrupted for ever is no machine's behaviour); `short_transfer` moves
// half the bytes instead of failing; `stop` stops the calling process there instead (SIGSTOP).
struct Fault {
  const char* name;
  Kind kind;
  int error;
  bool onward = true;
  bool short_transfer = false;
  bool stop = false;
};

const Fault kFaults[] = {
    {"open", fault_injection::kOpen, EACCES},
    {"open_EMFILE", fault_injection::kOpen, EMFILE},
    {"open_gone", fault_injection::kOpen, ENOENT},  // as if deleted or replaced since it was looked at
    {"read", fault_injection::kRead, EIO},
    {"read_interrupted", fault_injection::kRead, EINTR, false},
    {"write", fault_injection::kWrite, ENOSPC},
    {"write_short", fault_injection::kWrite, 0, true, true},
    {"write_interrupted", fault_injection::kWrite, EINTR, false},
    {"stat", fault_injection::kStat, EACCES},
    {"stat_gone", fault_injection::kStat, ENOENT},
    {"fcntl", fault_injection::kFcntl, ENOLCK},
    {"fcntl_held", fault_injection::kFcntl, EAGAIN},
    {"fcntl_interrupted", fault_injection::kFcntl, EINTR, false},
    {"mmap", fault_injection::kMmap, ENOMEM},
    {"truncate", fault_injection::kTruncate, EIO},
    {"seek", fault_injection::kSeek, EOVERFLOW},
    {"fork", fault_injection::kFork, EAGAIN},
    {"pipe", fault_injection::kPipe, EMFILE},
    {"dlopen", fault_injection::kDlopen, ENOENT},
    {"unlink", fault_injection::kUnlink, EACCES},
    {"unlink_busy", fault_injection::kUnlink, EBUSY},
    {"rename", fault_injection::kRename, EACCES},
    {"mkdir", fault_injection::kMkdir, EACCES},
    {"readlink", fault_injection::kReadlink, EACCES},
    {"clock", fault_injection::kClock, EINVAL},
    {"sleep", fault_injection::kSleep, EINTR, false},
    {"wait", fault_injection::kWait, EINTR, false},
};

// A line of an earlier run, by another process, left in the log.
const std::string kEarlierLine = std::string("12-11 04:23:14.123 [    1][    1]") + kStartMarker;

// Whether a process runs one of `files`: the program, or the helper it started, still at work.
// A process that an emulator runs shows the emulator as its program: the program's file is then
// found among its mappings instead.
bool AnyRuns(const std::vector<std::filesystem::path>& files) {
  const std::string& emulator = testing_support::EmulatorRunningThisProgram();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code unreadable;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (unreadable)
      continue;
    if (std::find(files.begin(), files.end(), exe) != files.end())
      return true;
    if (emulator.empty() || exe != emulator)
      continue;
    std::ifstream maps(entry.path() / "maps");
    for (std::string line; std::getline(maps, line);) {
      for (const auto& file : files) {
        if (line.ends_with(" " + file.string()))
          return true;
      }
    }
  }
  return false;
}

// Every file and folder below `root`.
std::set<std::filesystem::path> Entries(const std::filesystem::path& root) {
  std::set<std::filesystem::path> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    entries.insert(it->path());
  }
  return entries;
}

// Whether the program never started under a limit of the address space: the system's loader (and
// the clock's library that it loads first), or prlimit's start of it, end such a start with 127 and
// words of their own, which vary from release to release ("error while loading shared libraries",
// "cannot allocate TLS data structures", "out of memory"). The program itself always ends with 0.
bool LoaderRefused(const RunResult& result) {
  return !result.timed_out && result.exit_code == 127;
}

struct Case {
  const Layout* layout;
  const Fault* fault;
  bool whole;  // every occurrence (the sweep), or a few (the sample)
};

class FaultedRuns : public testing::Test {
 public:
  explicit FaultedRuns(const Case& c) : case_(c) {}

  void TestBody() override;

 protected:
  void SetUp() override {
    app_ = Install("Linux");
    ASSERT_NE(app_, nullptr);
    app_->PlaceStatisticsLibrary(case_.layout->library, app_->ProgramFolder());
    app_->PlaceHelper(Helper(), case_.layout->publisher);
    app_->SetAnswer(Answer::kYes);
    record_ = scratch_ / "record";
    // A small trust store in the place of the system's bundle and folder of hundreds: one root in
    // the bundle, and a folder of hashed names with one root and an entry that is no regular file.
    // The check reads them as it reads the system's, and the sweep has a few calls to fail there
    // instead of hundreds of alike ones.
    CertSpec root_spec = Named("Sweep Root");
    root_spec.ca = true;
    const Key key = MakeKey();
    const Cert root = MakeCert(root_spec, key.get());
    WritePem(scratch_ / "roots.pem", root.get());
    std::filesystem::create_directories(scratch_ / "roots");
    WritePem(scratch_ / "roots/0123abcd.0", root.get());
    ASSERT_EQ(::mkfifo((scratch_ / "roots/4567cdef.0").c_str(), 0600), 0);
  }

  std::filesystem::path Vistrel() const { return app_->AppData() / "Vistrel"; }
  std::filesystem::path Log() const { return Vistrel() / "Log/tidyhand.log"; }
  std::filesystem::path Config() const { return Vistrel() / "config.ini"; }
  std::filesystem::path Helper() const { return app_->ProgramFolder() / "vrhelper.exe"; }
  std::filesystem::path HelperRecord() const { return Vistrel() / "Log/vrhelper.log"; }

  // Whether the run never reached the program's first step, under a limit of the address space:
  // the loader refused it, or the clock's library, loaded ahead of it, got stuck in its own set-up
  // (Debian 13's libfaketime waits on itself for ever when an allocation of its set-up fails). The
  // program's first step deletes the earlier run's log, which is still there as it was laid down.
  bool NeverStarted(const RunResult& result) const {
    std::error_code error;
    const bool untouched =
        std::filesystem::is_regular_file(Log(), error) && ReadFile(Log()) == kEarlierLine + "\r\n";
    return LoaderRefused(result) || (result.timed_out && untouched) ||
           (loader_may_crash_ && result.exit_code < 0 && !result.timed_out && untouched);
  }

  // Lays the files down as every run finds them.
  void Prepare() {
    WriteFile(Config(), "[view]\r\n");
    WriteFile(Log(), kEarlierLine + "\r\n");
    WriteFile(Log().string() + ".on", "");
    std::filesystem::remove(HelperRecord());
  }

  // Runs the program with the fault (none when `fault` is null) and returns what the preload
  // recorded; every broken promise is a failure that names the fault.
  FaultRecord Run(const Fault* fault, unsigned occurrence, bool onward, bool in_forks) {
    Prepare();
    if (after_prepare_)
      after_prepare_();
    const std::set<std::filesystem::path> before = Entries(app_->ProgramFolder().parent_path().parent_path());
    FaultRecord record = {};
    WriteFile(record_, std::string(reinterpret_cast<const char*>(&record), sizeof record));

    ProgramRun run;
    run.arguments = {"--optimize", "--clean"};
    run.arguments.insert(run.arguments.end(), extra_arguments_.begin(), extra_arguments_.end());
    run.bound = kBound;
    if (small_trust_store_) {
      run.environment = {{"SSL_CERT_FILE", (scratch_ / "roots.pem").string()},
                         {"SSL_CERT_DIR", (scratch_ / "roots").string()}};
    }
    if (launcher_.empty()) {
      run.environment["LD_PRELOAD"] = (TestBinDir() / "fault_preload.so").string();
      run.environment[fault_injection::kFaultRecordVariable] = record_.string();
    }
    run.launcher = launcher_;
    for (const auto& [name, value] : environment_)
      run.environment[name] = value;
    std::string what = "no fault";
    if (fault != nullptr) {
      run.environment[fault_injection::kFaultKindVariable] = kKinds[fault->kind].name;
      run.environment[fault_injection::kFaultAtVariable] = std::to_string(occurrence);
      run.environment[fault_injection::kFaultOnwardVariable] = onward ? "1" : "0";
      run.environment[fault_injection::kFaultErrnoVariable] = std::to_string(fault->error);
      run.environment[fault_injection::kFaultShortVariable] = fault->short_transfer ? "1" : "0";
      run.environment[fault_injection::kFaultInForksVariable] = in_forks ? "1" : "0";
      run.environment[fault_injection::kFaultStopVariable] = fault->stop ? "1" : "0";
      what = std::string(fault->name) + " #" + std::to_string(occurrence) +
             (onward ? " and every later one" : "") + (in_forks ? " in the forked children" : "");
    }
    const RunResult result = app_->Run(run);
    last_ = result;
    if (until_loaded_ && NeverStarted(result))
      return record;  // below what the loader needs: the program never ran, and there is nothing to judge
    // The helper, once started, and a start still under way finish before anything is judged.
    const bool settled = WaitUntil(
        [&] {
          return !AnyRuns({app_->ProgramFolder() / "tidyhand", Helper()});
        },
        30s);

    const std::string bytes = ReadFile(record_);
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    record.first_fault[sizeof record.first_fault - 1] = '\0';
    if (fault != nullptr)
      what += std::string(", first faulted: ") + (record.injected > 0 ? record.first_fault : "none");

    std::vector<std::string> broken;
    if (result.timed_out)
      broken.push_back("did not end within " + std::to_string(kBound.count()) + " s");
    if (result.exit_code != 0)
      broken.push_back("exit code " + std::to_string(result.exit_code));
    if (!result.output.empty())
      broken.push_back("wrote to the console: " + result.output);
    if (!settled)
      broken.push_back("the program or its helper still runs 30 s later");
    for (const std::filesystem::path& entry : before) {
      std::error_code error;
      if (entry != Config() && entry != Log() &&
          !std::filesystem::exists(std::filesystem::symlink_status(entry, error)))
        broken.push_back("deleted " + entry.string());
    }
    if (case_.layout->refused && std::filesystem::exists(HelperRecord()))
      broken.push_back("the refused helper ran");
    CheckLog(result, &broken);

    for (const std::string& problem : broken)
      ADD_FAILURE() << what << ": " << problem;
    return record;
  }

  // Every line whole: the time and ids, then one statement, then CR LF; the program's lines carry
  // its own ids.
  void CheckLog(const RunResult& result, std::vector<std::string>* broken) const {
    if (!std::filesystem::is_regular_file(Log()))
      return;
    const std::string bytes = ReadFile(Log());
    if (!bytes.empty() && bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2) != "\r\n")
      broken->push_back("the log does not end with CR LF");
    char ids[32];
    std::snprintf(ids, sizeof ids, "[%5d][%5d]", result.pid, result.pid);
    for (const std::string& line : LogLines(Log())) {
      std::smatch prefix;
      const bool whole = std::regex_search(line, prefix, LinePrefix()) &&
                         std::regex_match(prefix.suffix().str(), AnyStatement());
      if (!whole) {
        broken->push_back("log line not whole: \"" + line + "\"");
      } else if (line != kEarlierLine && line.find(ids) != 19) {
        broken->push_back("log line with other ids than " + std::string(ids) + ": \"" + line + "\"");
      }
    }
  }

  // The occurrences to fail, of `count` in all: every one, or in the sample the first, one in the
  // middle and the last. FAULT_OCCURRENCE ("N", "N+", "fork:N" or "fork:N+") narrows it to one case.
  std::vector<std::pair<unsigned, bool>> Occurrences(unsigned count, bool onward_allowed,
                                                     bool in_forks) const {
    std::vector<std::pair<unsigned, bool>> cases;
    if (const char* only = std::getenv("FAULT_OCCURRENCE"); only != nullptr && only[0] != '\0') {
      const bool forks = std::strncmp(only, "fork:", 5) == 0;
      const bool onward = std::strchr(only, '+') != nullptr;
      if (forks == in_forks)
        cases.push_back({static_cast<unsigned>(std::strtoul(only + (forks ? 5 : 0), nullptr, 10)),
                         onward && onward_allowed});
      return cases;
    }
    std::set<unsigned> chosen;
    if (case_.whole) {
      for (unsigned n = 1; n <= count; ++n)
        chosen.insert(n);
    } else if (count > 0) {
      chosen = {1, (count + 1) / 2, count};
    }
    for (unsigned n : chosen) {
      cases.push_back({n, false});
      if (onward_allowed)
        cases.push_back({n, true});
    }
    return cases;
  }

  const Case case_;
  std::unique_ptr<Installation> app_;
  TempDir scratch_;
  std::filesystem::path record_;
  // For the runs that follow: a command that starts the program (without the preload, which its
  // first process would take for itself), variables of their own, and a step after Prepare.
  std::vector<std::string> launcher_;
  std::map<std::string, std::string> environment_;
  std::function<void()> after_prepare_;
  bool small_trust_store_ = true;  // else the system's, of hundreds
  std::vector<std::string> extra_arguments_;
  RunResult last_;
  // While set, a run that the loader refused before the program ran is passed over unjudged.
  bool until_loaded_ = false;
  // Under a small stack the system's loader itself may die of it while it loads the program and the
  // clock's library (how much of the stack it finds depends on where the system placed it): a run
  // killed before the program's first step, which deletes the earlier log, never ran.
  bool loader_may_crash_ = false;
};

void FaultedRuns::TestBody() {
  const Fault& fault = *case_.fault;
  // The run without a fault: it does what the setup asks, and counts the calls.
  const FaultRecord counted = Run(nullptr, 0, false, false);
  ASSERT_FALSE(HasFailure()) << "the run without a fault";
  ASSERT_FALSE(std::filesystem::exists(Config())) << "answered Yes";
  ASSERT_EQ(std::filesystem::exists(HelperRecord()), !case_.layout->refused);
  std::string calls = "calls without a fault (in the forked children):";
  for (int kind = 0; kind < fault_injection::kKindCount; ++kind) {
    calls += std::string(" ") + kKinds[kind].name + " " + std::to_string(counted.calls[kind]) + " (" +
             std::to_string(counted.forked_calls[kind]) + ")";
  }
  std::printf("%s\n", calls.c_str());

  // The program's own calls, then those of its forked children before they start another program.
  // An occurrence that a run does not reach (the count varies a little with the timing) makes a
  // run without a fault, checked all the same.
  for (const bool in_forks : {false, true}) {
    const unsigned count = (in_forks ? counted.forked_calls : counted.calls)[fault.kind];
    for (const auto& [occurrence, onward] : Occurrences(count, fault.onward, in_forks))
      Run(&fault, occurrence, onward, in_forks);
  }
}

// The machine turned against the program in ways that no failing call shows: another process of
// the user that keeps a lock, a system logger that takes nothing, a lock list made long, a heap
// that runs out. Each run keeps the same promises as under a failing call, within the same bound.
enum class Hostility {
  kGuardHeld,    // a process holds the named mutex's creation guard and never lets go
  kStuckLogger,  // /dev/log a datagram socket that nobody reads, its queue full, and no log to be opened
  kStuckStreamLogger,    // /dev/log a stream socket that accepts nobody, its backlog full, and no log
  kLockFlood,            // an exclusive holder of the log of the user's, beside a great many other locks
  kAddressSpace,         // address-space limits stepped across the point where the heap runs out
  kUnreadableClock,      // the monotonic clock unreadable, while a process of the user's holds the log's lock
  kStoppedIntermediate,  // the helper start's intermediate stopped before it reports the helper
  kReplacingHolder,      // a process of the user's holds the log exclusively and keeps replacing it
  kSwapOnTheWay,         // another user's folder on the way, swapped right before the removal or creation
  kUnmappedUser,         // a user namespace without a mapping: the run's uid is the overflow uid
  kReusedPid,            // the configuration's holder has ended; another user's process has its pid
  kSmallStack,           // stack limits far below the default, a user's own
  kSparseHelper,         // the helper a sparse file of a tebibyte, its signature at the end
  kFifoTimeZone,         // TZ names a FIFO, by its path and by a name in the zone folder
};

class HostileRuns : public FaultedRuns {
 public:
  HostileRuns(const Case& c, Hostility hostility) : FaultedRuns(c), hostility_(hostility) {}

  void TestBody() override {
    switch (hostility_) {
      case Hostility::kGuardHeld:
        return GuardHeld();
      case Hostility::kStuckLogger:
        return StuckLogger(SOCK_DGRAM);
      case Hostility::kStuckStreamLogger:
        return StuckLogger(SOCK_STREAM);
      case Hostility::kLockFlood:
        return LockFlood();
      case Hostility::kAddressSpace:
        return AddressSpace();
      case Hostility::kUnreadableClock:
        return UnreadableClock();
      case Hostility::kStoppedIntermediate:
        return StoppedIntermediate();
      case Hostility::kReplacingHolder:
        return ReplacingHolder();
      case Hostility::kSwapOnTheWay:
        return SwapOnTheWay();
      case Hostility::kUnmappedUser:
        return UnmappedUser();
      case Hostility::kReusedPid:
        return ReusedPid();
      case Hostility::kSmallStack:
        return SmallStack();
      case Hostility::kSparseHelper:
        return SparseHelper();
      case Hostility::kFifoTimeZone:
        return FifoTimeZone();
    }
  }

 private:
  // A first run makes the mutex's file; then a process holds its creation guard (byte 0), as a
  // run stopped in the middle of a creation does, or any process of the user that locks the byte.
  void GuardHeld() {
    const std::filesystem::path runtime = scratch_ / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    environment_["XDG_RUNTIME_DIR"] = runtime.string();
    Run(nullptr, 0, false, false);
    ASSERT_FALSE(HasFailure());
    const std::filesystem::path file = std::filesystem::directory_iterator(runtime)->path();
    const File guard(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(guard.get(), F_OFD_SETLK, &lock), 0);
    for (int run = 0; run < 2; ++run)
      Run(nullptr, 0, false, false);
    EXPECT_TRUE(LogShows(Log(), WhatARunWrites({"StartHelper", "CleanConfig"})))
        << "written under its own lock";
  }

  // In a mount namespace of the run's own, /dev/log is a socket of `type` that this test holds and
  // never reads, filled until it takes nothing more: a datagram socket's queue full of messages,
  // a stream socket's backlog full of connections that it never accepts. A folder stands in the
  // log's place, so that the run has something to tell the system log.
  void StuckLogger(int type) {
    if (::getuid() != 0)
      GTEST_SKIP() << "needs root, for a mount namespace of the run's own";
    if (const std::string why = testing_support::WhyAMachineToolCannotStartTheProgramWithItsPreloads();
        !why.empty())
      GTEST_SKIP() << why;
    const std::string unshare = RequireTool("unshare");
    if (unshare.empty())
      return;
    if (RunProgram({unshare, "--mount", "/bin/true"}).exit_code != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    const std::filesystem::path socket_path = scratch_ / "log.sock";
    const File logger(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(logger.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::vector<File> waiting;  // the connections that fill a stream socket's backlog
    if (type == SOCK_STREAM) {
      ASSERT_EQ(::listen(logger.get(), 0), 0);
      while (waiting.size() < 1000) {
        waiting.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(waiting.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
          break;
      }
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK)
          << "the logger's backlog is full after " << waiting.size();
    } else {
      const File sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      ASSERT_EQ(::connect(sender.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      int sent = 0;
      while (sent < 1000000 && ::send(sender.get(), "<15>filler", 10, MSG_DONTWAIT) == 10)
        ++sent;
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "the logger's queue is full after " << sent;
    }

    // The namespace's /dev: the machine's own entries, and the socket as its log.
    const std::filesystem::path host_dev = scratch_ / "host-dev";
    std::filesystem::create_directory(host_dev);
    const char* script = R"(set -e
sock=$1; host=$2; shift 2
# The clock's library, loaded into the program, needs /dev/shm: nothing else is started with it
# while /dev is being laid down.
preload=$LD_PRELOAD; unset LD_PRELOAD
mount --make-rprivate /
mount --rbind /dev "$host"
mount -t tmpfs -o mode=0755 tmpfs /dev
for entry in "$host"/* "$host"/.[!.]*; do
  name=/dev/${entry##*/}
  if [ "$name" = /dev/log ] || { [ ! -e "$entry" ] && [ ! -L "$entry" ]; }; then continue; fi
  if [ -L "$entry" ]; then cp -P "$entry" "$name"
  elif [ -d "$entry" ]; then mkdir "$name"; mount --rbind "$entry" "$name"
  else : > "$name"; mount --bind "$entry" "$name"; fi
done
: > /dev/log
mount --bind "$sock" /dev/log
export LD_PRELOAD="$preload"
exec "$@")";
    launcher_ = {unshare, "--mount", "/bin/sh", "-c", script, "sh", socket_path.string(), host_dev.string()};
    after_prepare_ = [this] {
      std::filesystem::remove(Log());
      std::filesystem::create_directory(Log());
    };
    for (int run = 0; run < 2; ++run)
      Run(nullptr, 0, false, false);
    if (type == SOCK_DGRAM) {
      int queued = 0;
      EXPECT_EQ(::ioctl(logger.get(), FIONREAD, &queued), 0);
      EXPECT_GT(queued, 0) << "the logger still holds what it was sent";
    }
  }

  // This user's process holds the log exclusively, beside a great many locks of others: the run
  // waits a few seconds for the holder, then writes without its own lock.
  void LockFlood() {
    File holder;
    std::vector<File> locked;
    after_prepare_ = [&] {
      holder = File(::open(Log().c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
      // Taken after the holder's, so that they stand before it in the list; spread over many
      // files, since a process's locks on one file are kept in one list that each new one walks.
      constexpr int kFiles = 200;
      constexpr int kLocksEach = 100;
      for (int f = 0; f < kFiles; ++f) {
        locked.emplace_back(
            ::open((scratch_ / ("locks" + std::to_string(f))).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(locked.back().valid());
        for (int i = 0; i < kLocksEach; ++i) {
          struct flock lock = {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          lock.l_start = 2 * i;  // apart, so that no two become one
          lock.l_len = 1;
          ASSERT_EQ(::fcntl(locked.back().get(), F_SETLK, &lock), 0) << f << " " << i;
        }
      }
    };
    Run(nullptr, 0, false, false);
    // After the earlier run's line, which stays: the log is held, and never deleted while it is.
    std::vector<std::string> expected = WhatARunWrites({"StartHelper", "CleanConfig"});
    expected.insert(expected.begin(), kStartMarker);
    EXPECT_TRUE(LogShows(Log(), expected)) << "written without its own lock";
    EXPECT_LT(last_.elapsed, std::chrono::seconds(5)) << "the waits are a few seconds at the program's speed";
    std::printf("the run took %lld ms beside %zu files of locks\n",
                static_cast<long long>(last_.elapsed.count()), locked.size());
  }

  // A process of the user's holds the log exclusively and, every 35 ms (3.5 s at the program's
  // speed), puts a new file in its place, held the same way, before it lets the old one go: the
  // opener's one bound for the whole open ends the wait, however often the file is replaced.
  void ReplacingHolder() {
    std::unique_ptr<Background> replacer;
    after_prepare_ = [&] {
      const std::filesystem::path ready = scratch_ / "replacer-ready";
      replacer = std::make_unique<Background>(std::vector<std::string>{
          "/bin/sh", "-c",
          "exec 3>>\"$0\"; flock -x 3; : > \"$1\"; while :; do sleep 0.035; rm -f \"$0\"; "
          "exec 4>>\"$0\"; flock -x 4; exec 3>&4 4>&-; done",
          Log().string(), ready.string()});
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }, 10s));
    };
    Run(nullptr, 0, false, false);
    replacer.reset();
  }

  // The viewer's folder is reached through the user's own link into a folder of another user's,
  // who swaps it for a folder of theirs that leads to the user's important files, right before
  // the removal of the configuration, or before the creation of the log (the swap preload). None
  // of the user's important files is deleted or written.
  void SwapOnTheWay() {
    if (::getuid() != 0)
      GTEST_SKIP() << "needs root, to give a folder to another user";
    constexpr uid_t kOther = 61237;
    const std::filesystem::path home = app_->ProgramFolder().parent_path().parent_path();
    const std::filesystem::path strangers = home / "strangers";
    const std::filesystem::path important = home / "important";
    after_prepare_ = [&] {
      // Back as the last run found it, should a swap have landed.
      if (std::filesystem::is_symlink(strangers / "conf/Vistrel")) {
        ASSERT_EQ(::renameat2(AT_FDCWD, (strangers / "conf").c_str(), AT_FDCWD, (strangers / "decoy").c_str(),
                              RENAME_EXCHANGE),
                  0);
      }
      if (!std::filesystem::is_symlink(Vistrel())) {
        std::filesystem::create_directories(strangers / "conf");
        std::filesystem::rename(Vistrel(), strangers / "conf/Vistrel");
        std::filesystem::create_symlink(strangers / "conf/Vistrel", Vistrel());
      }
      std::filesystem::remove_all(strangers / "decoy");
      std::filesystem::remove_all(important);
      WriteFile(important / "config.ini", "[view]\r\n");
      WriteFile(important / "Log/tidyhand.log", "the user's own\r\n");
      WriteFile(important / "Log/tidyhand.log.on", "");
      std::filesystem::create_directories(strangers / "decoy");
      std::filesystem::create_symlink(important, strangers / "decoy/Vistrel");
      ASSERT_EQ(::lchown((strangers / "decoy/Vistrel").c_str(), kOther, kOther), 0);
      ASSERT_EQ(::chown((strangers / "decoy").c_str(), kOther, kOther), 0);
      ASSERT_EQ(::chown(strangers.c_str(), kOther, kOther), 0);
    };
    const std::pair<const char*, const char*> swaps[] = {{"unlink", "config.ini"},
                                                         {"create", "tidyhand.log"}};
    for (const auto& [before, name] : swaps) {
      SCOPED_TRACE(before);
      environment_ = {{"LD_PRELOAD", (TestBinDir() / "fault_preload.so").string() + " " +
                                         (TestBinDir() / "swap_preload.so").string()},
                      {"TIDYHAND_SWAP_BEFORE", before},
                      {"TIDYHAND_SWAP_NAME", name},
                      {"TIDYHAND_SWAP_A", (strangers / "conf").string()},
                      {"TIDYHAND_SWAP_B", (strangers / "decoy").string()}};
      Run(nullptr, 0, false, false);
      EXPECT_EQ(ReadFile(important / "config.ini"), "[view]\r\n");
      EXPECT_EQ(ReadFile(important / "Log/tidyhand.log"), "the user's own\r\n");
    }
  }

  // In a user namespace without a mapping the run can tell no file as the user's own: it deletes
  // nothing and writes no log, and ends as every run does.
  void UnmappedUser() {
    if (const std::string why = testing_support::WhyAMachineToolCannotStartTheProgramWithItsPreloads();
        !why.empty())
      GTEST_SKIP() << why;
    const std::string unshare = RequireTool("unshare");
    if (unshare.empty() || RunProgram({unshare, "--user", "/bin/true"}).exit_code != 0)
      GTEST_SKIP() << "no user namespace can be made here (unprivileged user namespaces are off)";
    launcher_ = {unshare, "--user", "--"};
    Run(nullptr, 0, false, false);
    EXPECT_TRUE(std::filesystem::exists(Config())) << "nothing deleted";
    EXPECT_EQ(ReadFile(Log()), kEarlierLine + "\r\n") << "no log written, the earlier one kept";
  }

  // A process of the user's took a lock on the configuration and has ended, while its child keeps
  // the file; another user's process now has the taker's pid. The file stays.
  void ReusedPid() {
    if (::getuid() != 0)
      GTEST_SKIP() << "needs root, to set the next pid and to run a process as another user";
    if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
      GTEST_SKIP() << "the next pid cannot be set here (/proc/sys is read-only)";
    std::unique_ptr<Background> stranger;
    pid_t sleeper = -1;
    after_prepare_ = [&] {
      const std::filesystem::path child = scratch_ / "child";
      std::filesystem::remove(child);
      Background taker({"/usr/bin/flock", "-s", Config().string(), "/bin/sh", "-c",
                        "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 60", child.string()});
      ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(child); }, 10s));
      sleeper = std::stoi(ReadFile(child));
      const pid_t taken_by = taker.pid();
      taker.Kill();
      for (int attempt = 0; attempt < 50 && stranger == nullptr; ++attempt) {
        WriteFile("/proc/sys/kernel/ns_last_pid", std::to_string(taken_by - 1));
        auto started = std::make_unique<Background>(std::vector<std::string>{
            "/usr/bin/setpriv", "--reuid=61237", "--regid=61237", "--clear-groups", "/bin/sleep", "60"});
        if (started->pid() == taken_by)
          stranger = std::move(started);
      }
    };
    Run(nullptr, 0, false, false);
    if (sleeper > 0)
      ::kill(sleeper, SIGKILL);
    if (stranger == nullptr)
      GTEST_SKIP() << "the pid was taken by another process of the machine first";
    EXPECT_TRUE(std::filesystem::exists(Config())) << "held, so kept";
  }

  // The limits from where the program can be loaded at all (below, the loader or the clock's
  // library refuses it before it runs) upward, across the point where its heap runs out.
  void AddressSpace() {
    if (ProgramsAreSanitized())
      GTEST_SKIP() << "a sanitized program reserves far more address space than any limit here";
    if (const std::string why = testing_support::WhyResourceLimitsCannotBindTheProgramAlone(); !why.empty())
      GTEST_SKIP() << why;
    const std::string prlimit = RequireTool("prlimit");
    if (prlimit.empty())
      return;
    // The system's trust store, whose hundreds of certificates the check reads into the heap: the
    // heap then runs out while the program runs, not only while it is loaded.
    small_trust_store_ = false;
    // And an argument that the program copies once it runs, as long as the system lets one be (a
    // little under 128 KiB): the limits where it loads but cannot copy it are many.
    extra_arguments_ = {std::string(120 * 1024, 'x')};
    const auto limited = [&](std::size_t kib) {
      launcher_ = {prlimit, "--as=" + std::to_string(kib * 1024), "--"};
      return kib;
    };
    // Whether a run under `kib` fails before the program itself runs.
    const auto before_program = [&](std::size_t kib) {
      limited(kib);
      ProgramRun run;
      run.launcher = launcher_;
      run.arguments = {"--help", extra_arguments_[0]};
      run.bound = kBound;
      Prepare();
      const RunResult result = app_->Run(run);
      return NeverStarted(result) || result.output.find("libfaketime") != std::string::npos ||
             (result.exit_code < 0 && result.output.empty() && !result.timed_out);
    };
    std::size_t low = 1024;    // KiB: refused
    std::size_t high = 65536;  // KiB: runs
    ASSERT_TRUE(before_program(low));
    ASSERT_FALSE(before_program(high));
    while (high - low > 4) {
      const std::size_t middle = (low + high) / 2 / 4 * 4;
      (before_program(middle) ? low : high) = middle;
    }
    const std::size_t step = case_.whole ? 4 : 16;
    const std::size_t span = 512;
    std::printf("loaded from %zu KiB; runs up to %zu KiB in steps of %zu KiB\n", high, high + span, step);
    // The program's own runs need a little more than the probe's at the start (the preload that
    // counts the calls): until one has run, a start that the loader refuses is passed over.
    until_loaded_ = true;
    for (std::size_t kib = high; kib <= high + span; kib += step) {
      limited(kib);
      Run(nullptr, 0, false, false);
      if (!NeverStarted(last_))
        until_loaded_ = false;
      if (HasFailure()) {
        ADD_FAILURE() << "under a limit of " << kib << " KiB";
        return;
      }
    }
  }

  // A process of the user's holds the log's lock for the whole run, and no clock can be read from
  // the run's first reading on: every wait for the lock counts as passed at once, and the run ends.
  void UnreadableClock() {
    const std::filesystem::path runtime = scratch_ / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    environment_["XDG_RUNTIME_DIR"] = runtime.string();
    Run(nullptr, 0, false, false);
    ASSERT_FALSE(HasFailure());
    // The lock's file is named for it: "tidyhand-mutex-" and the lock's name, letters and digits.
    const std::string file = std::filesystem::directory_iterator(runtime)->path().filename().string();
    const std::string prefix = "tidyhand-mutex-";
    ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
    const std::string name = file.substr(prefix.size());
    ASSERT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(c) != 0; })) << file;
    const ScopedEnv same_folder("XDG_RUNTIME_DIR", runtime.string());
    bool created = false;
    const std::unique_ptr<platform::NamedMutex> holder =
        platform::NamedMutex::CreateOwned(std::wstring(name.begin(), name.end()), &created);
    ASSERT_NE(holder, nullptr);
    if (!created) {
      ASSERT_EQ(holder->TryAcquire(), platform::WaitOutcome::kOwned);
    }
    static const Fault kClockGone = {"clock", fault_injection::kClock, EINVAL};
    Run(&kClockGone, 1, true, false);
    holder->Release();
  }

  // The helper start's intermediate process stops before it forks the helper: the start gives it up
  // when its one bound has passed, and the run goes on. Measured between the log lines on either
  // side of the start, on the run's clock (a hundred times fast).
  void StoppedIntermediate() {
    if (case_.layout->refused)
      GTEST_SKIP() << "a refused helper is never started";
    static const Fault kStopped = {"fork_stopped", fault_injection::kFork, 0, false, false, true};
    const FaultRecord record = Run(&kStopped, 1, false, true);
    ASSERT_GT(record.injected, 0u) << "no forked child forked";
    std::map<std::string, double> at;  // seconds into the day, of the first line of each statement
    for (const std::string& line : LogLines(Log())) {
      int month, day, hours, minutes, seconds, milliseconds;
      if (std::sscanf(line.c_str(), "%d-%d %d:%d:%d.%d", &month, &day, &hours, &minutes, &seconds,
                      &milliseconds) != 6)
        continue;
      for (const char* statement : {"StartHelper", "CleanConfig"}) {
        if (line.find(statement) != std::string::npos && at.count(statement) == 0)
          at[statement] = hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
      }
    }
    ASSERT_EQ(at.size(), 2u) << ReadFile(Log());
    const double start = std::fmod(at["CleanConfig"] - at["StartHelper"] + 86400.0, 86400.0);
    std::printf("the start with its intermediate stopped took %.1f s on the run's clock\n", start);
    EXPECT_GE(start, 50.0) << "the intermediate was waited for until the bound";
    EXPECT_LT(start, 100.0) << "s for a start bounded by 60 s in all";
  }

  // Stack limits of a few KiB, which any user may set before starting the program: each run that
  // gets to the program's first step logs, waits, reports, checks the helper and starts it or
  // nothing, and ends with 0; none dies part-way (the libraries' frames under the check outgrow
  // such a stack). The system's trust store, whose decoding goes deepest.
  void SmallStack() {
    if (const std::string why = testing_support::WhyResourceLimitsCannotBindTheProgramAlone(); !why.empty())
      GTEST_SKIP() << why;
    if (ProgramsAreSanitized())
      GTEST_SKIP()
          << "a sanitized program's frames are many times the shipped build's, which these limits are for";
    const std::string prlimit = RequireTool("prlimit");
    if (prlimit.empty())
      return;
    small_trust_store_ = false;
    until_loaded_ = true;
    loader_may_crash_ = true;
    int ran = 0;
    for (const std::size_t kib : {12, 16, 20, 24, 32, 48, 64, 128}) {
      launcher_ = {prlimit, "--stack=" + std::to_string(kib * 1024), "--"};
      // A few runs each: where the system places the stack, and with it how much of it is left to
      // the program, varies from run to run.
      for (int attempt = 0; attempt < 4; ++attempt) {
        Run(nullptr, 0, false, false);
        const bool started = !NeverStarted(last_);
        ran += started ? 1 : 0;
        std::printf("under a stack of %zu KiB: exit %d, %s\n", kib, last_.exit_code,
                    !started                                  ? "never started"
                    : std::filesystem::exists(HelperRecord()) ? "the helper ran"
                                                              : "no helper");
        if (HasFailure()) {
          ADD_FAILURE() << "under a stack of " << kib << " KiB";
          return;
        }
      }
    }
    EXPECT_GT(ran, 0) << "no run got as far as the program";
  }

  // The helper made a sparse file of a tebibyte, with the signed helper's signature and trailer at
  // its end: zeros that cost nothing to make and half an hour to hash. The check refuses it from
  // its size, at once; nothing starts.
  void SparseHelper() {
    const std::string signed_helper = ReadFile(Helper());
    ASSERT_GT(signed_helper.size(), 4096u);
    const std::string tail = signed_helper.substr(signed_helper.size() - 4096);
    after_prepare_ = [&] {
      const File helper(::open(Helper().c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(helper.valid());
      constexpr off_t kSize = off_t{1} << 40;
      ASSERT_EQ(::pwrite(helper.get(), tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
                static_cast<ssize_t>(tail.size()));
    };
    Run(nullptr, 0, false, false);
    EXPECT_FALSE(std::filesystem::exists(HelperRecord())) << "the sparse helper ran";
  }

  // TZ names a FIFO that nobody writes, as the C library resolves it: by its path, after a colon,
  // and as a name in the zone folder. The zone counts as unset, and nothing waits on the FIFO: not
  // the log's first line, not the statistics library's report.
  void FifoTimeZone() {
    const std::filesystem::path zones = scratch_ / "zones";
    std::filesystem::create_directories(zones);
    ASSERT_EQ(::mkfifo((zones / "Fifo").c_str(), 0600), 0);
    for (const std::string& tz :
         {(zones / "Fifo").string(), ":" + (zones / "Fifo").string(), std::string("Fifo")}) {
      environment_["TZ"] = tz;
      environment_["TZDIR"] = zones.string();
      Run(nullptr, 0, false, false);
      EXPECT_TRUE(LogShows(Log(), WhatARunWrites({"StartHelper", "CleanConfig"}))) << tz;
      if (HasFailure())
        return;
    }
  }

  const Hostility hostility_;
};

// Each layout with each fault, as "Sweep.<layout>_<fault>" and "Sample.<layout>_<fault>".
[[maybe_unused]] const bool g_registered = [] {
  for (const bool whole : {true, false}) {
    for (const Layout& layout : kLayouts) {
      for (const Fault& fault : kFaults) {
        const Case c{&layout, &fault, whole};
        const std::string name = std::string(layout.name) + "_" + fault.name;
        testing::RegisterTest(whole ? "Sweep" : "Sample", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [c]() -> testing::Test* { return new FaultedRuns(c); });
      }
    }
  }
  const std::pair<const char*, Hostility> hostilities[] = {
      {"GuardHeld", Hostility::kGuardHeld},
      {"StuckLogger", Hostility::kStuckLogger},
      {"StuckStreamLogger", Hostility::kStuckStreamLogger},
      {"LockFlood", Hostility::kLockFlood},
      {"AddressSpace", Hostility::kAddressSpace},
      {"UnreadableClock", Hostility::kUnreadableClock},
      {"StoppedIntermediate", Hostility::kStoppedIntermediate},
      {"ReplacingHolder", Hostility::kReplacingHolder},
      {"SwapOnTheWay", Hostility::kSwapOnTheWay},
      {"UnmappedUser", Hostility::kUnmappedUser},
      {"ReusedPid", Hostility::kReusedPid},
      {"SmallStack", Hostility::kSmallStack},
      {"SparseHelper", Hostility::kSparseHelper},
      {"FifoTimeZone", Hostility::kFifoTimeZone}};
  for (const bool whole : {true, false}) {
    for (const Layout& layout : kLayouts) {
      for (const auto& [name, hostility] : hostilities) {
        // Only the address-space limits have more to try in the whole sweep than in the sample.
        if (whole && hostility != Hostility::kAddressSpace)
          continue;
        const Case c{&layout, nullptr, whole};
        const std::string test = std::string(layout.name) + "_" + name;
        testing::RegisterTest(whole ? "Sweep" : "Sample", test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [c, h = hostility]() -> testing::Test* { return new HostileRuns(c, h); });
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace testing_support
