/*
 * Tests LoggerImpl against a log file in a temporary folder. The fixture starts the logger, logs
 * statements from one fixed source position, and reads the file back through LogStatements. It
 * reads the threshold by asking IsEnabled about each level. The tests pin the marker lines the
 * logger writes at start, end, level changes, reset and a full file, and how the ".on" switch file
 * and the text commands move the threshold.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logutils/logger_impl.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::LogStatements;
using Lines = std::vector<std::string>;

// Each test gets a fresh folder and a fresh logger, so no file, switch file or level carries over
// from one test to the next.
class LoggerImplTest : public testing::Test {
 protected:
  std::wstring Path() const { return log_.wstring(); }
  // The switch file as users name it, not as the logger computes it: these tests pin its name.
  void SwitchOn() const { testing_support::WriteFile(log_.string() + ".on", ""); }
  void SwitchOff() const { std::filesystem::remove(log_.string() + ".on"); }
  // By default the file is kept and limited to the logger's own default size; the size tests pass
  // small limits such as 60 or 150 bytes.
  void Start(int enable, int fresh_log = LogUtils::kKeepLog,
             int max_size = LogUtils::LoggerImpl::kDefaultMaxSize) {
    logger_.Start(Path().c_str(), LogUtils::kNoLabel, enable, fresh_log, max_size);
  }
  void Log(const std::string& text) {
    LogUtils::LogStream statement("[I]", "src\\unit.cpp", 7);
    statement << text.c_str();
    logger_.Log(statement);
  }
  // The lowest level that passes the threshold.
  int Threshold() {
    // Levels are tried upwards from -1 and the first enabled one is returned. For example, if only
    // levels 3 and 4 pass, the result is 3; if none of -1 to 4 passes, the result is 5.
    for (int level = -1; level <= 4; ++level) {
      if (logger_.IsEnabled(level))
        return level;
    }
    return 5;
  }
  Lines Statements() const { return LogStatements(log_); }

  // The order of these members matters. log_ is built from dir_, so dir_ must come first. Members
  // are destroyed in reverse order, so logger_ ends before the folder holding its file is removed.
  testing_support::TempDir dir_;
  std::filesystem::path log_ = dir_ / "unit.log";
  LogUtils::LoggerImpl logger_;
};

TEST_F(LoggerImplTest, StartWithoutSwitchFileCreatesNoFile) {
  Start(LogUtils::kLogOnlyWithSwitchFile);
  EXPECT_EQ(Threshold(), 3);
  logger_.End();
  // Without the switch file, a reload leaves the threshold at 3 and still creates no file.
  logger_.Command(L"--reload_log_switch");
  EXPECT_EQ(Threshold(), 3);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(LoggerImplTest, SwitchFileStartsEverythingAndTheStartMarkerPrecedesTheFirstStatement) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile);
  EXPECT_EQ(Threshold(), 0);
  EXPECT_FALSE(std::filesystem::exists(log_)) << "the marker is only queued";
  Log("first");
  EXPECT_EQ(Statements(), (Lines{"-------log start", "[I][   7][unit] first"}));
  logger_.SetLevel(3);
  EXPECT_EQ(Threshold(), 3) << "not locked with enable 0";
}

TEST_F(LoggerImplTest, EnableWithTheSwitchFileLocksTheLevelButEndStillStops) {
  SwitchOn();
  Start(LogUtils::kLogEnabled);
  EXPECT_EQ(Threshold(), 0);
  // The level is locked here, so this command leaves the threshold at 0.
  logger_.Command(L"--set_log_lev=3");
  EXPECT_EQ(Threshold(), 0);
  logger_.End();
  EXPECT_EQ(Threshold(), 3);
  EXPECT_EQ(Statements(), (Lines{"-------log start", "-------log end"})) << "no marker from the locked level";
}

TEST_F(LoggerImplTest, EnableWithoutSwitchFileSetsLevelOne) {
  Start(LogUtils::kLogEnabled);
  EXPECT_EQ(Threshold(), 1);
  logger_.End();
  EXPECT_EQ(Statements(), (Lines{"-------log start", "-------log end"}));
}

TEST_F(LoggerImplTest, SetLevelMarksChangesThatTouchLevelOne) {
  struct Case {
    int from;
    int to;
    std::optional<std::string> marker;
  } cases[] = {
      {0, 3, "-------log off"},        {2, 3, std::nullopt},
      {0, 2, "-------log lev change"}, {3, 0, "-------log lev change"},
      {1, 1, "-------log lev change"}, {3, 2, std::nullopt},
  };
  // Start without a switch file creates no file, so the first marker is what creates it. That is
  // why the counts below check that the file exists.
  Start(LogUtils::kLogOnlyWithSwitchFile);
  // All cases run on one logger, one after another. SetLevel(c.from) may itself write a marker, so
  // the line count is taken after it. A marker appears exactly when from or to is at most 1.
  for (const Case& c : cases) {
    logger_.SetLevel(c.from);
    const std::size_t before = std::filesystem::exists(log_) ? Statements().size() : 0;
    logger_.SetLevel(c.to);
    EXPECT_EQ(Threshold(), c.to);
    const Lines after = std::filesystem::exists(log_) ? Statements() : Lines{};
    if (c.marker) {
      ASSERT_EQ(after.size(), before + 1) << c.from << " -> " << c.to;
      EXPECT_EQ(after.back(), *c.marker);
    } else {
      EXPECT_EQ(after.size(), before) << c.from << " -> " << c.to;
    }
  }
}

TEST_F(LoggerImplTest, WithoutAppenderOnlyTheThresholdChanges) {
  logger_.SetLevel(0);
  EXPECT_EQ(Threshold(), 0);
  logger_.End();
  logger_.Reset();
  Log("nowhere");
  EXPECT_EQ(Threshold(), 0) << "End without an appender does nothing";
}

TEST_F(LoggerImplTest, CommandsAreCaseInsensitiveSubstringsTriedInOrder) {
  struct Case {
    const wchar_t* command;
    int threshold;
  } cases[] = {
      {L"--SET_LOG_LEV=2", 2},
      {L"x --set_log_lev=10 y", 1},
      {L"--set_log_lev=4", 3},
      {L"--set_log_lev=3 --set_log_lev=0", 0},
      {nullptr, 3},
      {L"--reload_log_switch --set_log_lev=1", 1},
  };
  for (const Case& c : cases) {
    // A new logger for each case, so each threshold comes from that command alone. The null case
    // shows that the default threshold is 3.
    LogUtils::LoggerImpl logger;
    logger.Command(c.command);
    int threshold = 5;
    // Levels are scanned downwards, so the last enabled level kept is the lowest one, the same
    // answer Threshold gives.
    for (int level = 4; level >= -1; --level) {
      if (logger.IsEnabled(level))
        threshold = level;
    }
    EXPECT_EQ(threshold, c.threshold) << (c.command ? std::filesystem::path(c.command).string() : "null");
  }
}

TEST_F(LoggerImplTest, ReloadFollowsTheSwitchFileWhateverStartWasGiven) {
  SwitchOn();
  Start(LogUtils::kLogEnabled);
  SwitchOff();
  // Turning the switch off through a reload lowers logging to 3 and writes no marker. Turning it
  // back on writes "log reload switch".
  logger_.Command(L"--reload_log_switch");
  EXPECT_EQ(Threshold(), 3);
  SwitchOn();
  logger_.Command(L"--RELOAD_LOG_SWITCH");
  EXPECT_EQ(Threshold(), 0);
  Log("after");
  EXPECT_EQ(Statements(), (Lines{"-------log start", "-------log reload switch", "[I][   7][unit] after"}));
}

TEST_F(LoggerImplTest, ResetEmptiesTheFileAndStartsItWithItsMarker) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile);
  Log("before");
  // Reset deletes the file at once. The reset marker only reaches the new file with the next
  // statement.
  logger_.Reset();
  EXPECT_FALSE(std::filesystem::exists(log_));
  Log("after");
  EXPECT_EQ(Statements(), (Lines{"-------log reset", "[I][   7][unit] after"}));
}

TEST_F(LoggerImplTest, FullFileWithFreshLogStopsStatements) {
  SwitchOn();
  // A 60-byte limit is crossed by the first statement. With a fresh log, that statement stays,
  // "log full" follows it, and logging drops to 3.
  Start(LogUtils::kLogOnlyWithSwitchFile, LogUtils::kFreshLog, 60);
  Log("pushes the file past its limit");
  EXPECT_EQ(Statements(),
            (Lines{"-------log start", "[I][   7][unit] pushes the file past its limit", "-------log full"}));
  EXPECT_EQ(Threshold(), 3);
}

TEST_F(LoggerImplTest, FullFileWithoutFreshLogStartsOverAndGoesOn) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile, LogUtils::kKeepLog, 150);
  // A 200-character statement crosses the 150-byte limit. Without a fresh log, the file is deleted
  // along with it, and the level stays at 0.
  Log(std::string(200, 'x'));
  EXPECT_FALSE(std::filesystem::exists(log_)) << "the statement that crossed the limit went with the file";
  EXPECT_EQ(Threshold(), 0);
  Log("next");
  EXPECT_EQ(Statements(), (Lines{"-------log full reset", "[I][   7][unit] next"}));
}

TEST_F(LoggerImplTest, FullFileThatCannotBeDeletedSaysWhyAndStops) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile, LogUtils::kKeepLog, 150);
  Log("short");
  int error = 0;
  {
    // The blocker's error number is kept so that it can be compared with the one the failure
    // marker reports.
    testing_support::DeletionBlocker blocker(log_);
    error = blocker.error();
    Log(std::string(200, 'x'));
  }
  EXPECT_EQ(Threshold(), 3);
  logger_.SetLevel(1);  // a Write that brings the queued failure marker out
  const Lines statements = Statements();
  ASSERT_GE(statements.size(), 2u);
  // The error number, a colon and the system's message for it, on one line.
  const std::string marker = statements[statements.size() - 2];
  // For example, if the error is 16, the marker begins "-------log full reset failed. 16:".
  const std::string start = "-------log full reset failed. " + std::to_string(error) + ":";
  EXPECT_EQ(marker.substr(0, start.size()), start) << marker;
  EXPECT_GT(marker.size(), start.size() + 5) << "with the system's words";
  EXPECT_EQ(marker.find('\r'), std::string::npos);
  EXPECT_EQ(statements.back(), "-------log lev change");
}

TEST_F(LoggerImplTest, ASizeEqualToTheLimitIsNotFull) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile);
  Log("measure");
  const auto size = static_cast<int>(std::filesystem::file_size(log_));

  // The limit is set first to the measured size, then to one byte less. Only the smaller limit
  // ends the file with "log full", so a file is full only when it is larger than the limit.
  for (const auto& [max_size, full] : {std::pair{size, false}, std::pair{size - 1, true}}) {
    testing_support::TempDir dir;
    // Here the switch file is named by SwitchFilePath, as the logger computes it, in a new folder
    // for each limit.
    testing_support::WriteFile(LogUtils::SwitchFilePath((dir / "unit.log").wstring()), "");
    LogUtils::LoggerImpl logger;
    logger.Start((dir / "unit.log").wstring().c_str(), LogUtils::kNoLabel, LogUtils::kLogOnlyWithSwitchFile,
                 LogUtils::kFreshLog, max_size);
    LogUtils::LogStream statement("[I]", "src\\unit.cpp", 7);
    statement << "measure";
    logger.Log(statement);
    EXPECT_EQ(LogStatements(dir / "unit.log").back() == "-------log full", full) << max_size;
  }
}

TEST_F(LoggerImplTest, ASecondStartKeepsTheFirstFileButLooksAtTheNewSwitchFile) {
  SwitchOn();
  Start(LogUtils::kLogOnlyWithSwitchFile);
  testing_support::TempDir second;
  // The second Start keeps writing to the first file. Only the switch file it looks at moves to
  // the second path.
  logger_.Start((second / "second.log").wstring().c_str(), LogUtils::kNoLabel,
                LogUtils::kLogOnlyWithSwitchFile, LogUtils::kKeepLog, 1000);
  EXPECT_EQ(Threshold(), 3) << "the second path has no switch file";
  testing_support::WriteFile(LogUtils::SwitchFilePath((second / "second.log").wstring()), "");
  logger_.Command(L"--reload_log_switch");
  EXPECT_EQ(Threshold(), 0);
  Log("still the first file");
  EXPECT_FALSE(std::filesystem::exists(second / "second.log"));
  EXPECT_EQ(Statements().back(), "[I][   7][unit] still the first file");
}

}  // namespace
