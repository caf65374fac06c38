// The statistics session in-process. The library is loaded by the test before the client looks,
// so the client finds it among the loaded modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/module.h"
#include "stat/stat_client.h"
#include "tests/stat/recorded_calls.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::Calls;
using testing_support::ReadFile;
using testing_support::Recorded;
using testing_support::TempDir;

class StatSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(platform::LoadModule(testing_support::RecordingLibrary("all").wstring().c_str()), nullptr);
  }
  Calls Take() {
    Calls calls = Recorded(record_);
    std::filesystem::remove(record_);
    return calls;
  }
  TempDir dir_;
  std::filesystem::path record_ = dir_ / "record";
  testing_support::ScopedEnv env_{"STAT_RECORD", record_.string()};
};

TEST_F(StatSessionTest, OpenAndCloseRearmEachOther) {
  CloseStatSession();
  EXPECT_EQ(Take(), Calls{}) << "a close without a session calls nothing";
  OpenStatSession();
  OpenStatSession();
  EXPECT_EQ(Take(), Calls{"all StartStat"}) << "a second open without a close does nothing";
  CloseStatSession();
  CloseStatSession();
  EXPECT_EQ(Take(), Calls{"all WaitStatComplete 2000"});
  OpenStatSession();
  CloseStatSession();
  EXPECT_EQ(Take(), (Calls{"all StartStat", "all WaitStatComplete 2000"}));
}

// Only a library named in full is loaded: a bare or relative name would be searched for (the
// current folder and PATH among the places), and whatever is found there is nobody's choice.
TEST_F(StatSessionTest, ALibraryIsLoadedOnlyByItsFullName) {
  const std::filesystem::path library = testing_support::RecordingLibrary("all");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(library.parent_path());
  const std::wstring bare = library.filename().wstring();
  const std::wstring relative = (std::filesystem::path(".") / library.filename()).wstring();
  const platform::ModuleHandle by_bare_name = platform::LoadModule(bare.c_str());
  const platform::ModuleHandle by_relative_name = platform::LoadModule(relative.c_str());
  std::filesystem::current_path(before);
  EXPECT_EQ(by_bare_name, nullptr) << "found in the current folder, or loaded already by that name";
  EXPECT_EQ(by_relative_name, nullptr);
  EXPECT_EQ(platform::LoadModule(L""), nullptr);
  const platform::ModuleHandle loaded = platform::LoadModule(library.wstring().c_str());
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(platform::FindLoadedModule(library.filename().wstring().c_str()), loaded)
      << "found by its file name";
}

TEST_F(StatSessionTest, EventsNeedBothNames) {
  SendStatEvent(L"", L"run");
  SendStatEvent(L"tyhand", L"");
  EXPECT_EQ(Take(), Calls{});
  SendStatEvent(L"tyhand", L"run");
  EXPECT_EQ(Take(), Calls{"all SendStatUrl tyhand run"});
}

}  // namespace
