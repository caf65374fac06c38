/*
 * Tests the log appender. Each Write forms a line of time, process and thread ids, an optional
 * bracketed label and the text, ending in CR LF. It appends that line to the file under a named
 * mutex derived from the path, or queues it while the mutex is busy. SetUp fixes the clock so
 * times are predictable. The nested Holder takes the same mutex on a thread of its own, so a test
 * can make it busy and free it in a chosen order. Each test checks the file's contents together
 * with Write's return value: the file size, or a negative count after failed opens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "logutils/log_appender.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"

namespace {

using LogUtils::LogAppender;
using testing_support::ReadFile;

// Forms the ids part of a line as the appender is expected to: the process id, then the thread id,
// each right-aligned in five columns within brackets. It reads the calling thread's id, so it must
// be called on the thread that wrote the line.
std::string Ids() {
  char ids[64];
  std::snprintf(ids, sizeof ids, "[%5d][%5d]", static_cast<int>(platform::CurrentProcessId()),
                static_cast<int>(platform::CurrentThreadId()));
  return ids;
}

class LogAppenderTest : public testing::Test {
 protected:
  // Months count from zero here, so month 2 is written as 03: the reading gives 03-28 14:05:09.042
  // in every expected line that keeps it.
  void SetUp() override { testing_support::SetClock({2026, 2, 28, 14, 5, 9, 42}); }
  std::wstring Path() const { return log_.wstring(); }

  // Holds the appender's mutex from another thread until released.
  class Holder {
   public:
    // Returns only after the thread reports the mutex held, so the caller can rely on a busy mutex
    // from its next line on.
    explicit Holder(const std::wstring& path) {
      // The mutex is taken and released on this one thread. Its name comes from MutexNameFor, so
      // it is the mutex the appender uses for the same path.
      thread_ = std::thread([this, name = LogAppender::MutexNameFor(path)] {
        bool created = false;
        auto mutex = platform::NamedMutex::CreateOwned(name, &created);
        // A newly created mutex is held as owned. An existing one must be acquired, which waits
        // for any current holder.
        if (!created)
          mutex->Acquire();
        held_ = true;
        // Spins rather than sleeps, so the release follows a call to Release promptly.
        while (!release_)
          std::this_thread::yield();
        mutex->Release();
      });
      while (!held_)
        std::this_thread::yield();
    }
    ~Holder() { Release(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further.
    void Release() {
      release_ = true;
      if (thread_.joinable())
        thread_.join();
    }

   private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
  };

  testing_support::TempDir dir_;
  // Declared after dir_, so the temporary folder exists when this path is formed from it.
  std::filesystem::path log_ = dir_ / "a.log";
};

TEST_F(LogAppenderTest, LinesCarryTimeIdsOptionalLabelAndCrLf) {
  {
    // The third argument 0 keeps any existing file. The empty label leaves no bracket between the
    // ids and the text.
    LogAppender appender(Path().c_str(), L"", 0);
    const std::int32_t size = appender.Write(L"-------log start", LogAppender::kWriteIfFree);
    const std::string line = "03-28 14:05:09.042 " + Ids() + "-------log start\r\n";
    EXPECT_EQ(ReadFile(log_), line);
    // Write returns the file's size once its line is in. The file was new, so that size equals the
    // length of this one line.
    EXPECT_EQ(size, static_cast<std::int32_t>(line.size()));
    appender.Write(L"", LogAppender::kWriteIfFree);
    EXPECT_EQ(ReadFile(log_), line + "03-28 14:05:09.042 " + Ids() + "\r\n")
        << "an empty text is still a line";
  }
  {
    // Month 11 counted from zero is written as 12, and 7 ms is padded to 007.
    testing_support::SetClock({2026, 11, 1, 0, 0, 0, 7});
    LogAppender appender((dir_ / "b.log").wstring().c_str(), L"ui", 0);
    appender.Write(L"text", LogAppender::kWriteIfFree);
    EXPECT_EQ(ReadFile(dir_ / "b.log"), "12-01 00:00:00.007 " + Ids() + "[ui]text\r\n");
  }
}

TEST_F(LogAppenderTest, ALabelTooLongForThePrefixIsCutToFit) {
  LogAppender appender(Path().c_str(), std::wstring(120, L'L').c_str(), 0);
  appender.Write(L"text", LogAppender::kWriteIfFree);
  const std::string line = ReadFile(log_);
  const std::size_t text_at = line.find("]text\r\n");
  ASSERT_NE(text_at, std::string::npos);
  // A 120-character label cannot fit, so the part before text is cut to 99 bytes, leaving the
  // 100th unit for the terminator. The closing bracket is still written before the text.
  EXPECT_EQ(text_at + 1, 99u) << "the prefix fills its 100-unit buffer, terminator included";
}

// Whatever the clock reads, each field is written as "%02d" writes it, whole when it has more
// digits, and the line around it stays whole: with and without a label, before a text of any length.
TEST_F(LogAppenderTest, AClockFieldOutOfItsRangeIsWrittenWhole) {
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  constexpr int kLow = -2147483647 - 1;
  constexpr int kHigh = 2147483647;
  const platform::LocalTime readings[] = {
      {2026, 11, 31, 23, 59, 60, 999},
      {2026, 99, 100, 100, 100, 100, 1000},
      {2026, -2, -1, -1, -1, -1, -1},
      {2026, kHigh - 1, kHigh, kHigh, kHigh, kHigh, kHigh},
      {2026, kLow, kLow, kLow, kLow, kLow, kLow},
      {2026, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh},  // the month after it wraps round
  };
  const std::wstring texts[] = {L"", L"x", std::wstring(100, L't'), L"\u00e9"};
  int file = 0;
  for (const platform::LocalTime& now : readings) {
    testing_support::SetClock(now);
    char time[128];
    // The one is added in unsigned arithmetic so that kHigh does not overflow an int. Converted
    // back, kHigh plus one wraps to the smallest int, which is what the test expects printed for
    // that reading.
    const int month = static_cast<int>(static_cast<unsigned>(now.month) + 1u);
    std::snprintf(time, sizeof time, "%02d-%02d %02d:%02d:%02d.%03d ", month, now.day, now.hour, now.minute,
                  now.second, now.millisecond);
    for (const wchar_t* label : {L"", L"ui"}) {
      for (const std::wstring& text : texts) {
        // Each case gets a file of its own, so LogLines sees exactly one line.
        const auto path = dir_ / ("c" + std::to_string(file++) + ".log");
        LogAppender appender(path.wstring().c_str(), label, 0);
        appender.Write(text, LogAppender::kWriteIfFree);
        const auto lines = testing_support::LogLines(path);
        ASSERT_EQ(lines.size(), 1u) << time;
        const std::string& line = lines[0];
        EXPECT_EQ(line.substr(0, std::strlen(time)), time);
        // The buffer gives four bytes per wide unit and is then cut to the length WideToAnsi
        // reports, which yields the text as the appender converts it.
        std::string narrow(text.size() * 4, '\0');
        narrow.resize(static_cast<std::size_t>(platform::WideToAnsi(
            text.data(), static_cast<int>(text.size()), narrow.data(), static_cast<int>(narrow.size()))));
        const std::size_t ids_at = std::strlen(time);
        EXPECT_EQ(line.substr(ids_at, Ids().size()), Ids()) << time;
        if (*label == L'\0') {
          EXPECT_EQ(line.substr(ids_at + Ids().size()), narrow) << time;
        } else {
          // The label, as much of it as the 100-unit prefix leaves room for, in its brackets.
          const std::string rest = line.substr(ids_at + Ids().size());
          // The rest must be at least two bytes longer than the text, for the brackets, which stay
          // even when the label is cut.
          ASSERT_GE(rest.size(), narrow.size() + 2) << time;
          EXPECT_EQ(rest.front(), '[') << time;
          EXPECT_EQ(rest.substr(rest.size() - narrow.size() - 1), "]" + narrow) << time;
          // LogLines leaves off the CR LF, so everything beyond the text is prefix, and the prefix
          // may not pass the 99 bytes that a 100-unit buffer holds.
          EXPECT_LE(line.size() - narrow.size(), 99u) << time;
        }
      }
    }
  }
}

// A thread's first line is formed in room of its own, made for it: the time and ids, at their
// longest, fit there beside the shortest text, and nothing is written past it. (On the thread of
// the other tests the room was left large by earlier, longer lines.)
TEST_F(LogAppenderTest, AThreadsFirstLineHasRoomForTheLongestTimeAndIds) {
  constexpr int kLow = -2147483647 - 1;
  const platform::LocalTime readings[] = {
      {2026, 2, 28, 14, 5, 9, 42},
      {2026, kLow, kLow, kLow, kLow, kLow, kLow},
  };
  int file = 0;
  for (const platform::LocalTime& now : readings) {
    testing_support::SetClock(now);
    for (const std::wstring& text : {std::wstring(), std::wstring(L"x")}) {
      const auto path = dir_ / ("first" + std::to_string(file++) + ".log");
      LogAppender appender(path.wstring().c_str(), L"", 0);
      std::string ids;
      // A new thread has an id of its own and formatting room not yet used by any line. For that
      // reason ids is also read on that thread.
      std::thread fresh([&] {
        appender.Write(text, LogAppender::kWriteIfFree);
        ids = Ids();
      });
      fresh.join();
      char time[128];
      std::snprintf(time, sizeof time, "%02d-%02d %02d:%02d:%02d.%03d ",
                    static_cast<int>(static_cast<unsigned>(now.month) + 1u), now.day, now.hour, now.minute,
                    now.second, now.millisecond);
      // The texts are ASCII, so copying each wide unit into a char gives their bytes.
      EXPECT_EQ(ReadFile(path), time + ids + std::string(text.begin(), text.end()) + "\r\n");
    }
  }
}

// In a UTF-8 code page every one of these characters takes three bytes.
TEST_F(LogAppenderTest, ChineseTextNeedsMoreThanTwoBytesACharacterAndIsKept) {
  const std::wstring text = L"配置已重置：日志正常";
  LogAppender appender(Path().c_str(), L"", 0);
  appender.Write(text, LogAppender::kWriteIfFree);
  // Room of four bytes per character. In a UTF-8 code page these ten characters, the full-width
  // colon included, take 30 bytes.
  std::string expected(text.size() * 4, '\0');
  expected.resize(static_cast<std::size_t>(platform::WideToAnsi(
      text.data(), static_cast<int>(text.size()), expected.data(), static_cast<int>(expected.size()))));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(testing_support::LogStatements(log_), std::vector<std::string>{expected});
}

TEST_F(LogAppenderTest, WhileTheMutexIsBusyLinesWaitInOrderWithTheirOwnTimes) {
  LogAppender appender(Path().c_str(), L"", 0);
  appender.Write(L"one", LogAppender::kWriteIfFree);
  // The size of the file once "one" is in, which Write should keep returning while its next line
  // waits.
  const std::int32_t size = static_cast<std::int32_t>(std::filesystem::file_size(log_));
  {
    Holder holder(Path());
    testing_support::SetClock({2026, 2, 28, 14, 5, 10, 1});
    // The mutex is busy, so the line is only queued: the file does not grow, and Write returns the
    // size already there.
    EXPECT_EQ(appender.Write(L"two", LogAppender::kWriteIfFree), size);
    EXPECT_EQ(std::filesystem::file_size(log_), static_cast<std::uintmax_t>(size));
  }
  testing_support::SetClock({2026, 2, 28, 14, 5, 11, 2});
  // With the mutex free, this Write flushes the queued "two" ahead of "three". "two" keeps its own
  // time, 10.001, not the 11.002 at which it was flushed.
  appender.Write(L"three", LogAppender::kWriteIfFree);
  const auto lines = testing_support::LogLines(log_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "03-28 14:05:10.001 " + Ids() + "two");
  EXPECT_EQ(lines[2], "03-28 14:05:11.002 " + Ids() + "three");
}

TEST_F(LogAppenderTest, WaitingWriteBlocksUntilTheMutexIsFree) {
  LogAppender appender(Path().c_str(), L"", 0);
  // Kept on the heap so the releasing thread can reach it. The unique_ptr's destructor calls
  // Release again at the end, which then does nothing.
  auto holder = std::make_unique<Holder>(Path());
  std::thread release([&] {
    // The sleep gives Write time to begin waiting before the mutex is freed.
    testing_support::SleepFor(std::chrono::milliseconds(100));
    holder->Release();
  });
  // kWaitForLock blocks here until the thread above frees the mutex, instead of queueing the line.
  appender.Write(L"waited", LogAppender::kWaitForLock);
  release.join();
  EXPECT_EQ(testing_support::LogStatements(log_), std::vector<std::string>{"waited"});
}

// Write queues its line through the virtual Append, so that an appender derived from this one sees
// the line of every Write and decides what is queued.
TEST_F(LogAppenderTest, WriteQueuesItsLineThroughAppend) {
  class Bracketing : public LogAppender {
   public:
    using LogAppender::LogAppender;
    // Records the text and passes it to the base wrapped in angle brackets, so the file shows that
    // the base's Append was reached.
    void Append(const std::wstring& text) override {
      seen.push_back(text);
      LogAppender::Append(L"<" + text + L">");
    }
    std::vector<std::wstring> seen;
  };
  Bracketing appender(Path().c_str(), L"", 0);
  appender.Write(L"one", LogAppender::kWriteIfFree);
  appender.Write(L"two", LogAppender::kWaitForLock);
  EXPECT_EQ(appender.seen, (std::vector<std::wstring>{L"one", L"two"}));
  EXPECT_EQ(testing_support::LogStatements(log_), (std::vector<std::string>{"<one>", "<two>"}));
}

TEST_F(LogAppenderTest, AppendedLinesGoWithClear) {
  LogAppender appender(Path().c_str(), L"", 0);
  // Queues a line without touching the file. The Clear below drops it, so it never appears.
  appender.Append(L"never written");
  // Clear returns 0 when there is no file to delete and 1 when it deleted one.
  EXPECT_EQ(appender.Clear(), 0) << "no file to delete";
  const std::int32_t size = appender.Write(L"kept", LogAppender::kWriteIfFree);
  EXPECT_EQ(ReadFile(log_), "03-28 14:05:09.042 " + Ids() + "kept\r\n");
  EXPECT_EQ(size, static_cast<std::int32_t>(ReadFile(log_).size())) << "counted from the new file";
  EXPECT_EQ(appender.Clear(), 1);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(LogAppenderTest, AFailedOpenCountsMinusOneAndALineLess) {
  LogAppender appender((dir_ / "missing" / "a.log").wstring().c_str(), L"", 0);
  // The folder is missing, so every open fails. The expected values read as -1 less the number of
  // lines lost so far: -2 after one line, -3 after two.
  EXPECT_EQ(appender.Write(L"one", LogAppender::kWriteIfFree), -2);
  EXPECT_EQ(appender.Write(L"two", LogAppender::kWriteIfFree), -3);
  {
    Holder holder((dir_ / "missing" / "a.log").wstring());
    // While the mutex is busy the line is only queued, so the count of lost lines does not change
    // yet.
    EXPECT_EQ(appender.Write(L"three", LogAppender::kWriteIfFree), -3) << "queued, not taken";
  }
  // The queued "three" and this "four" both fail to open, so two more lines are lost: -1 less 4
  // gives -5.
  EXPECT_EQ(appender.Write(L"four", LogAppender::kWriteIfFree), -5);
  LogAppender fresh((dir_ / "missing2" / "a.log").wstring().c_str(), L"", 0);
  Holder holder((dir_ / "missing2" / "a.log").wstring());
  // A first write that was only queued returns -1, with no line lost yet.
  EXPECT_EQ(fresh.Write(L"one", LogAppender::kWriteIfFree), -1);
}

TEST_F(LogAppenderTest, TheCreatorDeletesAnExistingFileOnlyWhenAsked) {
  testing_support::WriteFile(log_, "old\r\n");
  {
    // This appender's scope ends before the next one is made, so the next one creates the mutex
    // anew.
    LogAppender keeps(Path().c_str(), L"", 0);
    EXPECT_TRUE(std::filesystem::exists(log_));
  }
  // The third argument 1 asks the mutex's creator to delete an existing file.
  LogAppender deletes(Path().c_str(), L"", 1);
  EXPECT_FALSE(std::filesystem::exists(log_));
  testing_support::WriteFile(log_, "old\r\n");
  // deletes is still alive, so the mutex already exists. This appender is therefore not its
  // creator and keeps the file although it asks.
  LogAppender opens(Path().c_str(), L"", 1);
  EXPECT_TRUE(std::filesystem::exists(log_)) << "the mutex existed: not the creator";
}

TEST_F(LogAppenderTest, MutexNamesKeepLettersAndDigitsOnly) {
  // ASCII letters are upper-cased and digits kept, while separators, punctuation and the Chinese
  // characters are dropped, so both spellings name one mutex.
  EXPECT_EQ(LogAppender::MutexNameFor(L"C:\\Data\\Log\\run-1.log"), L"CDATALOGRUN1LOG");
  EXPECT_EQ(LogAppender::MutexNameFor(L"c:/data/LOG/日志 run_1.log"), L"CDATALOGRUN1LOG");
  // A path with none of them gives an empty name.
  EXPECT_EQ(LogAppender::MutexNameFor(L"\\\\.-_"), L"");
}

TEST_F(LogAppenderTest, APathWithoutLettersOrDigitsStillLogsUnderAPrivateLock) {
  std::filesystem::create_directory(dir_ / "--");
  const std::filesystem::path odd = dir_ / "--" / "_";
  // Relative to the test folder, so that nothing of the path names a shared mutex.
  {
    testing_support::ScopedCurrentFolder in(dir_ / "--");
    // The relative path "_" gives an empty mutex name, yet the appender must still lock and write.
    // It is destroyed inside this scope, while "_" still resolves to the test folder.
    LogAppender appender(L"_", L"", 1);
    appender.Write(L"private", LogAppender::kWriteIfFree);
  }
  EXPECT_EQ(testing_support::LogStatements(odd), std::vector<std::string>{"private"});
}

TEST_F(LogAppenderTest, AtItsBoundTheQueueWaitsForTheMutexAndLosesNothing) {
  LogAppender appender(Path().c_str(), L"", 0);
  appender.Write(L"first", LogAppender::kWriteIfFree);
  const auto text = [](wchar_t letter) { return std::wstring(1000, letter); };
  // One queued line is the prefix, 1000 characters of text and CR LF; fits is how many such lines
  // stay within kQueueLimitBytes.
  const std::size_t line_size = ("03-28 14:05:09.042 " + Ids()).size() + 1000 + 2;
  const std::size_t fits = LogAppender::kQueueLimitBytes / line_size;
  std::atomic<bool> written{false};
  {
    Holder holder(Path());
    for (std::size_t i = 0; i < fits; ++i)
      appender.Write(text(L'q'), LogAppender::kWriteIfFree);  // queued: the mutex is busy
    // Append queues past the bound without waiting, so the next Write finds the queue full.
    appender.Append(text(L'a'));                              // past the bound, queued all the same
    std::thread writer([&] {
      appender.Write(text(L'w'), LogAppender::kWriteIfFree);  // at the bound: waits for the mutex
      written = true;
    });
    // 200 ms for the writer to reach its wait; a Write that did not wait would have set written by
    // now.
    testing_support::SleepFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(written) << "a write at the bound waits while the mutex is busy";
    holder.Release();
    writer.join();
  }
  EXPECT_TRUE(written);
  appender.Write(text(L'l'), LogAppender::kWriteIfFree);
  const auto statements = testing_support::LogStatements(log_);
  // The statements are "first", the fits lines of q, then a, w and l, in the order queued: nothing
  // is dropped at the bound.
  ASSERT_EQ(statements.size(), 1 + fits + 3);
  EXPECT_EQ(statements.front(), "first");
  EXPECT_EQ(statements[fits], std::string(1000, 'q'));
  EXPECT_EQ(statements[fits + 1], std::string(1000, 'a'));
  EXPECT_EQ(statements[fits + 2], std::string(1000, 'w'));
  EXPECT_EQ(statements.back(), std::string(1000, 'l'));
}

TEST_F(LogAppenderTest, AnAbandonedMutexIsTakenAndReleased) {
  // Skipped where the platform would not report the dead owner, since the test needs the mutex
  // left abandoned.
  if (const std::string why = testing_support::WhyADeadLockOwnerGoesUnreported(); !why.empty())
    GTEST_SKIP() << why;
  LogAppender appender(Path().c_str(), L"", 0);
  bool created = false;
  auto other_handle = platform::NamedMutex::CreateOwned(LogAppender::MutexNameFor(Path()), &created);
  // The appender already made this mutex, so this handle opens the existing one.
  ASSERT_FALSE(created);
  // The thread acquires the mutex and ends without releasing it, which leaves the mutex abandoned.
  std::thread([&] { other_handle->Acquire(); }).join();  // its owner ends without releasing it
  appender.Write(L"after the owner ended", LogAppender::kWriteIfFree);
  // The second write succeeding shows that the first released the mutex it took over from the dead
  // owner.
  appender.Write(L"and again", LogAppender::kWriteIfFree);
  EXPECT_EQ(testing_support::LogStatements(log_),
            (std::vector<std::string>{"after the owner ended", "and again"}));
}

}  // namespace
