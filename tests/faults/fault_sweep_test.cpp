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
// creation guard, a stuck system logger, a flood of locks, address-space limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/faults/fault_report.h"
#include "tests/launch/certificates.h"
#include "tests/product/installation.h"
#include "tests/support/run_log.h"
#include "tests/support/test_support.h"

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
// half the bytes instead of failing.
struct Fault {
  const char* name;
  Kind kind;
  int error;
  bool onward = true;
  bool short_transfer = false;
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
bool AnyRuns(const std::vector<std::filesystem::path>& files) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code unreadable;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && std::find(files.begin(), files.end(), exe) != files.end())
      return true;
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
    return LoaderRefused(result) || (result.timed_out && std::filesystem::is_regular_file(Log(), error) &&
                                     ReadFile(Log()) == kEarlierLine + "\r\n");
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
  kGuardHeld,     // a process holds the named mutex's creation guard and never lets go
  kStuckLogger,   // /dev/log a socket that nobody reads, its queue full, and no log to be opened
  kLockFlood,     // an exclusive holder of the log of the user's, beside a great many other locks
  kAddressSpace,  // address-space limits stepped across the point where the heap runs out
};

class HostileRuns : public FaultedRuns {
 public:
  HostileRuns(const Case& c, Hostility hostility) : FaultedRuns(c), hostility_(hostility) {}

  void TestBody() override {
    switch (hostility_) {
      case Hostility::kGuardHeld:
        return GuardHeld();
      case Hostility::kStuckLogger:
        return StuckLogger();
      case Hostility::kLockFlood:
        return LockFlood();
      case Hostility::kAddressSpace:
        return AddressSpace();
    }
  }

 private:
  static std::string Program(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
      if (::access((std::string(folder) + name).c_str(), X_OK) == 0)
        return std::string(folder) + name;
    }
    return "";
  }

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

  // In a mount namespace of the run's own, /dev/log is a datagram socket that this test holds and
  // never reads, filled until it takes nothing more; and a folder stands in the log's place, so
  // that the run has something to tell the system log.
  void StuckLogger() {
    if (::getuid() != 0)
      GTEST_SKIP() << "needs root, for a mount namespace of the run's own";
    const std::string unshare = Program("unshare");
    if (unshare.empty() || RunProgram({unshare, "--mount", "/bin/true"}).exit_code != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    const std::filesystem::path socket_path = scratch_ / "log.sock";
    const File logger(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(logger.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const File sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(sender.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int sent = 0;
    while (sent < 1000000 && ::send(sender.get(), "<15>filler", 10, MSG_DONTWAIT) == 10)
      ++sent;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "the logger's queue is full after " << sent;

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
    int queued = 0;
    EXPECT_EQ(::ioctl(logger.get(), FIONREAD, &queued), 0);
    EXPECT_GT(queued, 0) << "the logger still holds what it was sent";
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

  // The limits from where the program can be loaded at all (below, the loader or the clock's
  // library refuses it before it runs) upward, across the point where its heap runs out.
  void AddressSpace() {
    if (!AllocationFailuresCanBeInjected())
      GTEST_SKIP() << "a sanitized program reserves far more address space than any limit here";
    if (const std::string why = testing_support::WhyResourceLimitsCannotBindTheProgramAlone(); !why.empty())
      GTEST_SKIP() << why;
    const std::string prlimit = Program("prlimit");
    if (prlimit.empty())
      GTEST_SKIP() << "no prlimit";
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
  const std::pair<const char*, Hostility> hostilities[] = {{"GuardHeld", Hostility::kGuardHeld},
                                                           {"StuckLogger", Hostility::kStuckLogger},
                                                           {"LockFlood", Hostility::kLockFlood},
                                                           {"AddressSpace", Hostility::kAddressSpace}};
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
