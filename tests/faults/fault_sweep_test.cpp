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
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/fault_report.h"
#include "tests/launch/certificates.h"
#include "tests/logutils/log_lines.h"
#include "tests/product/installation.h"
#include "tests/support/test_support.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using fault_injection::FaultRecord;
using fault_injection::Kind;
using fault_injection::kKinds;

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
const std::string kEarlierLine = "12-11 04:23:14.123 [    1][    1]-------log start";

// The statements this system writes, and nothing glued to them.
const std::regex& Statement() {
  static const std::regex statement(
      R"(-------log (start|end|full|full reset|reset|off|lev change|reload switch)|)"
      R"(-------log full reset failed\. -?\d+(:[^\r\n]*)?|)"
      R"(\[I\]\[ *\d+\]\[tidyhand\] (run|CleanConfig|StartHelper|SHGetFolderPath failed|GetModuleFileName failed))");
  return statement;
}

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
    const std::set<std::filesystem::path> before = Entries(app_->ProgramFolder().parent_path().parent_path());
    FaultRecord record = {};
    WriteFile(record_, std::string(reinterpret_cast<const char*>(&record), sizeof record));

    ProgramRun run;
    run.arguments = {"--optimize", "--clean"};
    run.bound = kBound;
    run.environment = {{"LD_PRELOAD", (TestBinDir() / "fault_preload.so").string()},
                       {fault_injection::kFaultRecordVariable, record_.string()},
                       {"SSL_CERT_FILE", (scratch_ / "roots.pem").string()},
                       {"SSL_CERT_DIR", (scratch_ / "roots").string()}};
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
    if (!std::filesystem::exists(Log()))
      return;
    const std::string bytes = ReadFile(Log());
    if (!bytes.empty() && bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2) != "\r\n")
      broken->push_back("the log does not end with CR LF");
    char ids[32];
    std::snprintf(ids, sizeof ids, "[%5d][%5d]", result.pid, result.pid);
    for (const std::string& line : LogLines(Log())) {
      std::smatch prefix;
      const bool whole = std::regex_search(line, prefix, LinePrefix()) &&
                         std::regex_match(prefix.suffix().str(), Statement());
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
  return true;
}();

}  // namespace
}  // namespace testing_support
