// The maintenance commands in-process, with the question box answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "logutils/logger.h"
#include "platform/question_box.h"
#include "product/tidyhand/tidyhand.h"
#include "tests/support/run_log.h"
#include "tests/support/scripted_question_box.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::StatementsAre;
using testing_support::TempDir;
using testing_support::WhatTheCommandsWrite;
using Lines = std::vector<std::string>;

// The exact text and caption that the test's question box must record for the one question
// CleanConfig asks; they are compared whole, not translated.
const std::wstring kQuestion = L"是否重置用户配置？该操作将删除所有配置内容！";
const std::wstring kCaption = L"Vistrel看图";

// The process-wide logger writes to one file for the whole run; each test reads what it added.
class LogFile {
 public:
  // A function-local static, so the logger is set up once per test binary, by whichever test first
  // calls Get, and all later tests share its file.
  static LogFile& Get() {
    static LogFile log;
    return log;
  }
  // The statements written since the last call.
  Lines TakeStatements() {
    Lines all = testing_support::LogStatements(path_);
    // The min keeps the start inside the vector: if seen_ is 5 and the file now holds only 3
    // statements, the slice starts at end() and is empty instead of running before begin().
    Lines taken(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return taken;
  }

 private:
  LogFile() {
    testing_support::WriteFile(dir_ / "tidyhand.log.on", "");
    LogUtils::InitLogger(path_.wstring().c_str());
    // A level change writes at once, and takes the queued start marker with it.
    LogUtils::GetLogger()->Command(L"--set_log_lev=0");
    // Discards the setup's own statements so that seen_ counts them and the first test sees only
    // what it wrote.
    TakeStatements();
  }
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "tidyhand.log";
  std::size_t seen_ = 0;
};

class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from nothing: statements, recorded questions and the probe left by an
    // earlier test are all drained or cleared here.
    LogFile::Get().TakeStatements();
    testing_support::TakeAskedQuestions();
    testing_support::SetQuestionBoxProbe({});
  }
  void Answer(int answer) { testing_support::SetQuestionBoxAnswer(answer); }

  TempDir home_;
  // Declared after home_, so the folder exists before HOME points at it; members are built in
  // declaration order.
  ScopedEnv home_env_{"HOME", home_.path().string()};
  // XDG_CONFIG_HOME is unset so that the configuration folder follows HOME, as vistrel_ below
  // assumes.
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  std::filesystem::path vistrel_ = home_ / ".config/Vistrel";
  std::filesystem::path config_ = vistrel_ / "config.ini";
};

TEST_F(CommandsTest, YesDeletesOnlyTheConfigurationFile) {
  testing_support::WriteFile(config_, "[view]\n");
  testing_support::WriteFile(vistrel_ / "other.ini", "keep");
  testing_support::WriteFile(vistrel_ / "Log/tidyhand.log.on", "");
  Answer(platform::kAnswerYes);
  EXPECT_TRUE(CleanConfig());
  EXPECT_FALSE(std::filesystem::exists(config_));
  EXPECT_EQ(testing_support::ReadFile(vistrel_ / "other.ini"), "keep");
  EXPECT_TRUE(std::filesystem::exists(vistrel_ / "Log/tidyhand.log.on"));
  const auto asked = testing_support::TakeAskedQuestions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, kQuestion);
  EXPECT_EQ(asked[0].caption, kCaption);
  EXPECT_FALSE(CleanConfig()) << "the second Yes finds no file";
}

TEST_F(CommandsTest, AnythingButYesKeepsTheFile) {
  testing_support::WriteFile(config_, "[view]\n");
  // Any answer but kAnswerYes, including 0, must keep the file and still return true.
  for (int answer : {platform::kAnswerNo, 0}) {
    Answer(answer);
    EXPECT_TRUE(CleanConfig()) << answer;
    EXPECT_EQ(testing_support::ReadFile(config_), "[view]\n") << answer;
  }
}

TEST_F(CommandsTest, TheStatementIsWrittenBeforeTheBoxIsShown) {
  Lines at_ask;
  // The probe runs while the box is shown, so at_ask holds exactly the statements written before
  // that moment.
  testing_support::SetQuestionBoxProbe([&] { at_ask = LogFile::Get().TakeStatements(); });
  Answer(platform::kAnswerNo);
  CleanConfig();
  EXPECT_TRUE(StatementsAre(at_ask, WhatTheCommandsWrite({"CleanConfig"})));
}

TEST_F(CommandsTest, WithoutTheFolderNothingIsDeleted) {
  TempDir cwd;
  testing_support::WriteFile(cwd / "Vistrel/config.ini", "elsewhere");
  bool result;
  {
    // The block restores the current folder and HOME before the checks below run.
    testing_support::ScopedCurrentFolder in(cwd.path());
    ScopedEnv no_home("HOME", std::nullopt);
    Answer(platform::kAnswerYes);
    result = CleanConfig();
  }
  // With HOME unset the command fails rather than falling back to a Vistrel folder under the
  // current folder.
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::filesystem::exists(cwd / "Vistrel/config.ini"));
  EXPECT_TRUE(StatementsAre(LogFile::Get().TakeStatements(),
                            WhatTheCommandsWrite({"CleanConfig", "SHGetFolderPath failed"})));
}

TEST_F(CommandsTest, TheCommandLineRunsSwitchesInOrderAndIgnoresTheRest) {
  // Each case gives the arguments after the program name and the statements expected; no arguments
  // means CleanConfig, switches match case-insensitively and in order, and anything not exactly a
  // switch is skipped.
  struct Case {
    std::vector<std::string> args;
    Lines statements;
  } cases[] = {
      {{}, {"CleanConfig"}},
      {{"--CLEAN", "--clean"}, {"CleanConfig", "CleanConfig"}},
      {{"--optimize", "--clean"}, {"StartHelper", "CleanConfig"}},
      {{"--OpTiMiZe"}, {"StartHelper"}},
      {{"--clean=1", "-clean", "clean", "", "--cleanx", " --clean", "--clea", "--optimise"}, {}},
  };
  // No, so every CleanConfig in the cases leaves the home as it is.
  Answer(platform::kAnswerNo);
  for (const Case& c : cases) {
    // storage owns the strings that argv points into, so it must outlive the call; argv ends with
    // a null pointer, as main's does.
    std::vector<std::string> storage = {"tidyhand"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& arg : storage)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    RunCommands(static_cast<int>(storage.size()), argv.data());
    EXPECT_TRUE(StatementsAre(LogFile::Get().TakeStatements(), WhatTheCommandsWrite(c.statements)))
        << testing::PrintToString(c.args);
  }
}

TEST_F(CommandsTest, TheHelperIsLookedForOnlyBesideTheExecutable) {
  TempDir cwd;
  // A script that would leave a file named started if it ran; its absence shows a helper in the
  // current folder is never started.
  testing_support::WriteFile(cwd / "vrhelper.exe", "#!/bin/sh\ntouch started\n");
  std::filesystem::permissions(cwd / "vrhelper.exe", std::filesystem::perms::owner_all);
  bool started;
  {
    testing_support::ScopedCurrentFolder in(cwd.path());
    started = StartHelper();
  }
  EXPECT_FALSE(started);
  EXPECT_FALSE(std::filesystem::exists(cwd / "started"));
  EXPECT_EQ(GetModulePath(), (testing_support::TestBinDir() / "tidyhand_tests").wstring());
}

}  // namespace
