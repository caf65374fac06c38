// "--optimize" end to end, in what only Linux can show the program: a path too long to be had, a
// folder whose name holds a quote, and the descriptors, session and signals the helper inherits.
// The scenarios that mean the same on every platform are in scenarios.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/launch/certificates.h"
#include "tests/support/run_log.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"
#include "tools/tidysign/signing.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class OptimizeRun : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(app_);
    for (const char* file : {"tidyhand", "kitbase.dll"})
      std::filesystem::copy_file(BinDir() / file, app_ / file);
    WriteFile(log_.string() + ".on", "");
  }

  // The reference helper, signed at build time under an accepted name, put at `where`.
  std::filesystem::path PlaceHelper(const std::filesystem::path& where) {
    std::filesystem::create_directories(where.parent_path());
    std::filesystem::copy_file(BinDir() / "vrhelper.exe", where,
                               std::filesystem::copy_options::overwrite_existing);
    return where;
  }

  // Re-signs `file` under `name`, as tidysign signs; with `issuer`, by a certificate that it issued
  // and that the signature does not carry.
  void Resign(const std::filesystem::path& file, const std::string& name, X509* issuer = nullptr,
              EVP_PKEY* issuer_key = nullptr) {
    Key key = MakeKey();
    Cert certificate = MakeCert(Named(name), key.get(), issuer, issuer_key);
    tidysign::SignOptions options;
    options.signers.push_back({certificate.get(), key.get()});
    ASSERT_EQ(tidysign::SignFile(file, options), "");
  }

  RunOptions Options() const {
    RunOptions options = home_.Options();
    options.env["DUMP_FILE"] = dump_.string();
    return options;
  }

  RunResult Tidyhand(const std::vector<std::string>& args, const std::filesystem::path& folder = {}) {
    std::vector<std::string> argv = {((folder.empty() ? app_ : folder) / "tidyhand").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Options());
  }

  // The dumping test child, signed under an accepted name, as the helper at `where`: it records
  // its arguments, descriptors, session and signals in dump_.
  void PlaceDumpingHelper(const std::filesystem::path& where) {
    std::filesystem::copy_file(TestProgram("argv_dump"), where);
    Resign(where, "Vistrel Code Signing");
    std::filesystem::permissions(where, std::filesystem::perms::owner_all);
  }

  std::vector<std::string> Dump() const {
    return std::filesystem::exists(dump_) ? SplitLines(ReadFile(dump_)) : std::vector<std::string>{};
  }

  // The helper's lines, once `count` have arrived (it runs on after the program has ended).
  std::vector<std::string> HelperRuns(std::size_t count) const {
    WaitUntil(
        [&] {
          return std::filesystem::exists(helper_log_) && SplitLines(ReadFile(helper_log_)).size() >= count;
        },
        count == 0 ? 500ms : 30s);
    return std::filesystem::exists(helper_log_) ? SplitLines(ReadFile(helper_log_))
                                                : std::vector<std::string>{};
  }

  ThrowawayHome home_;
  std::filesystem::path app_ = home_ / "Program Files/Vistrel Viewer";
  std::filesystem::path log_ = home_ / ".config/Vistrel/Log/tidyhand.log";
  std::filesystem::path helper_log_ = home_ / ".config/Vistrel/Log/vrhelper.log";
  std::filesystem::path dump_ = home_ / "dump";
};

// A program whose own path is too long for the system to give: its folder is unknown, and the helper
// is not looked for wherever the program was started instead. (The statistics library, preloaded,
// is found loaded already; beside the program it could not be found either.)
TEST_F(OptimizeRun, WithoutItsOwnFolderTheProgramStartsNoHelperFromTheCurrentFolder) {
  std::filesystem::path deep = home_.path();
  for (const char letter : {'a', 'b', 'c'})
    deep /= std::string(100, letter);
  std::filesystem::create_directories(deep);
  for (const char* file : {"tidyhand", "kitbase.dll"})
    std::filesystem::copy_file(BinDir() / file, deep / file);
  PlaceHelper(home_ / "vrhelper.exe");  // signed, in the current folder
  RunOptions options = Options();
  options.env["LD_PRELOAD"] = (deep / "kitbase.dll").string();
  const RunResult run = RunProgram({(deep / "tidyhand").string(), "--optimize"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(LogShows(log_, WhatARunWrites({"StartHelper", "GetModuleFileName failed"})));
  EXPECT_TRUE(HelperRuns(0).empty());
}

TEST_F(OptimizeRun, AFolderWhoseNameHoldsAQuoteStartsNothing) {
  // The command line "\"<home>/q/x\"y/vrhelper.exe\" " names <home>/q/x as its program: an
  // unsigned program there must never start, and neither does the checked helper.
  const auto folder = home_ / "q/x\"y";
  std::filesystem::create_directories(folder);
  for (const char* file : {"tidyhand", "kitbase.dll"})
    std::filesystem::copy_file(BinDir() / file, folder / file);
  PlaceHelper(folder / "vrhelper.exe");
  std::filesystem::copy_file(TestProgram("argv_dump"), home_ / "q/x");
  ASSERT_EQ(Tidyhand({"--optimize"}, folder).exit_code, 0);
  EXPECT_TRUE(LogShows(log_, WhatARunWrites({"StartHelper"})));
  EXPECT_TRUE(HelperRuns(0).empty());
  EXPECT_TRUE(Dump().empty()) << "the program the quote would name ran";
}

TEST_F(OptimizeRun, TheHelperIsAStrangerToTheCallerAndOutlivesIt) {
  PlaceDumpingHelper(app_ / "vrhelper.exe");
  const auto hold = home_ / "hold";
  WriteFile(hold, "");
  RunOptions options = Options();
  options.env["HOLD_FILE"] = hold.string();
  options.timeout = std::chrono::milliseconds(30000);
  // The program's output is a pipe that is read to its end, and it runs with interrupts and
  // hang-ups ignored: the pipe ends with the program, and the helper keeps nothing of either.
  const auto run = RunProgram(
      {"/bin/sh", "-c", "trap '' HUP INT; \"$0\" --optimize | cat", (app_ / "tidyhand").string()}, options);
  EXPECT_FALSE(run.timed_out) << "the pipe waited for the helper";
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_TRUE(WaitUntil([&] { return Dump().size() >= 4 && Dump().back().rfind("image ", 0) == 0; }, 10s));

  const std::vector<std::string> dump = Dump();
  std::vector<std::string> fds;
  std::string session, ignored, blocked;
  for (const std::string& line : dump) {
    // The fast clock's library, loaded into the helper with the environment, opens its own.
    if (line.rfind("fd ", 0) == 0 && line.find("/dev/shm/faketime") == std::string::npos)
      fds.push_back(line.substr(3));
    if (line.rfind("session ", 0) == 0)
      session = line.substr(8);
    if (line.rfind("sigign ", 0) == 0)
      ignored = line.substr(7);
    if (line.rfind("sigblk ", 0) == 0)
      blocked = line.substr(7);
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  EXPECT_EQ(session, "own");
  EXPECT_EQ(ignored, "0000000000000000");
  EXPECT_EQ(blocked, "0000000000000000");
  EXPECT_EQ(dump.front(), "arg " + (app_ / "vrhelper.exe").string());
  EXPECT_EQ(std::count(dump.begin(), dump.end(), "done"), 0) << "the helper still runs";

  std::filesystem::remove(hold);
  EXPECT_TRUE(WaitUntil([&] { return !Dump().empty() && Dump().back() == "done"; }, 10s));
}

// With every allocation failing inside one step of the check, a helper that the check refuses never
// starts, and the program still ends with 0. The helper carries an accepted name, but its issuer is
// neither in the signature nor trusted: it is refused for its chain alone. A helper that passes is
// refused too when the chain's verification cannot run, which shows the failures reach the program.
// Whether any allocation failed is counted, not assumed: a step that hands its work on by a jump
// keeps no frame on the stack (X509_verify_cert does so from OpenSSL 3.5 on), nothing fails while
// it runs, and such a run must then go as one without failures. The issuer's lookup keeps its frame
// on every version, so failures always reach the verification of the accepted helper's chain.
TEST_F(OptimizeRun, NoHelperStartsOnACheckThatRanOutOfMemory) {
  if (const std::string why = WhyAllocationFailuresCannotBeInjected(); !why.empty())
    GTEST_SKIP() << why;
  Key root_key = MakeKey();
  CertSpec root_spec = Named("Unknown Root");
  root_spec.ca = true;
  Cert root = MakeCert(root_spec, root_key.get());
  PlaceHelper(home_ / "unchained/vrhelper.exe");
  Resign(home_ / "unchained/vrhelper.exe", "Vistrel Software Co., Ltd.", root.get(), root_key.get());
  PlaceHelper(home_ / "accepted/vrhelper.exe");

  const struct {
    const char* helper;
    const char* failing;
  } cases[] = {
      {"unchained", "X509_STORE_CTX_get1_issuer"}, {"unchained", "X509_verify_cert"},
      {"unchained", "X509_STORE_load_file"},       {"unchained", "CMS_verify"},
      {"unchained", "d2i_CMS_ContentInfo"},        {"accepted", "X509_verify_cert"},
      {"accepted", "X509_STORE_CTX_get1_issuer"},
  };
  const auto failed_allocations = home_ / "failed-allocations";
  std::vector<std::string> refused_for_failures;
  for (const auto& c : cases) {
    const std::string what = std::string(c.helper) + ", " + c.failing;
    // The name is freed first: a helper that an earlier case started may still be running from the
    // file, which cannot then be written in place ("Text file busy").
    std::filesystem::remove(app_ / "vrhelper.exe");
    std::filesystem::copy_file(home_ / c.helper / "vrhelper.exe", app_ / "vrhelper.exe");
    std::filesystem::remove(failed_allocations);
    std::filesystem::remove(helper_log_);
    const RunResult run = RunProgram({(app_ / "tidyhand").string(), "--optimize"},
                                     WithAllocationsFailingIn(Options(), c.failing, failed_allocations));
    EXPECT_EQ(run.exit_code, 0) << what << ": " << run.output;
    EXPECT_TRUE(LogShows(log_, WhatARunWrites({"StartHelper"}))) << what;
    const std::size_t failed =
        std::filesystem::exists(failed_allocations) ? std::filesystem::file_size(failed_allocations) : 0;
    if (failed > 0) {
      // Whatever OpenSSL then reports, the check cannot have run in full: nothing may start.
      EXPECT_TRUE(HelperRuns(0).empty())
          << c.helper << " started although " << failed << " allocations failed in " << c.failing;
      refused_for_failures.push_back(c.helper);
    } else {
      // Nothing failed: the check ran as it always does, and decides as it always does.
      const bool accepted = std::string(c.helper) == "accepted";
      EXPECT_EQ(HelperRuns(accepted ? 1 : 0).size(), accepted ? 1u : 0u)
          << what << ": no allocation failed, and the check did not decide as without failures";
      std::printf("%s: no allocation failed (no frame of it on the stack)\n", what.c_str());
    }
  }
  // Each helper was refused for failures that reached the check at least once.
  for (const char* helper : {"unchained", "accepted"}) {
    EXPECT_NE(std::find(refused_for_failures.begin(), refused_for_failures.end(), helper),
              refused_for_failures.end())
        << "no case made an allocation fail in the check of the " << helper << " helper";
  }
}

}  // namespace
