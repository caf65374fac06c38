/*
 * Tests the log statement. LogStream opens each statement with a tag, the source line
 * right-aligned in four columns and the source file's stem, then adds narrow code-page text, wide
 * text and formatted values in order. SourceFile and StatementSite can form the stem and the whole
 * opening beforehand, at compile time when used as constexpr, and the tests check that this agrees
 * with the opening formed per statement. The logger tests check the level threshold, a single
 * instance shared by concurrent first calls, and that LOGUTILS_INFO evaluates its argument only
 * when its level is on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "logutils/logger.h"
#include "logutils/logger_impl.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_support.h"

namespace {

// Text outside ASCII that the system's code page holds, in the code page and as wide text.
std::pair<std::string, std::wstring> CodePageText() {
  // Tries each candidate in turn and takes the first whose conversion is non-empty, starts with a
  // non-ASCII byte and converts back to the same wide text. This works under whatever code page
  // the system has; the pair is empty when no candidate passes.
  for (const std::wstring wide : {L"配置", L"日志", L"é"}) {
    char narrow[16];
    const int size = platform::WideToAnsi(wide.data(), static_cast<int>(wide.size()), narrow, sizeof narrow);
    wchar_t back[16];
    const int count = platform::AnsiToWide(narrow, size, back, 16);
    if (size > 0 && static_cast<unsigned char>(narrow[0]) >= 0x80 && std::wstring(back, count) == wide) {
      return {std::string(narrow, size), wide};
    }
  }
  return {};
}

// Builds one statement with the tag [I] and reads it back as wide text.
std::wstring Statement(const char* source_path, int line, const char* text) {
  LogUtils::LogStream stream("[I]", source_path, line);
  stream << text;
  return stream.str();
}

TEST(LogStream, FormsTagLineAndStem) {
  struct Case {
    const char* source_path;
    int line;
    const wchar_t* statement;
  } cases[] = {
      {"d:\\src\\tidyhand.src", 78, L"[I][  78][tidyhand] run"},
      {"/work/product/tidyhand/tidyhand.cpp", 78, L"[I][  78][tidyhand] run"},
      {"d:/src\\tidyhand.cpp", 5, L"[I][   5][tidyhand] run"},
      {"d:\\src\\tidyhand.src", 12345, L"[I][12345][tidyhand] run"},
      {"tidyhand.cpp", 78, L"[I][  78] run"},       // no separator
      {"d:\\src\\tidyhand", 78, L"[I][  78] run"},  // no dot
      {"d:\\src\\.src", 78, L"[I][  78] run"},      // nothing between them
      {"d:\\a.b\\file", 78, L"[I][  78] run"},      // the dot before the separator
      {nullptr, 78, L"[I][  78] run"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Statement(c.source_path, c.line, "run"), c.statement)
        << (c.source_path ? c.source_path : "null");
    LogUtils::LogStream stream("[I]", LogUtils::SourceFile(c.source_path), c.line);
    stream << "run";
    EXPECT_EQ(stream.str(), c.statement) << "the source's stem found beforehand";
    LogUtils::LogStream formed(LogUtils::StatementSite("[I]", LogUtils::SourceFile(c.source_path), c.line));
    formed << "run";
    EXPECT_EQ(formed.str(), c.statement) << "the opening formed beforehand";
  }
  // static_assert makes these checks at compile time, so a SourceFile or StatementSite that
  // stopped being constexpr would fail the build.
  static_assert(LogUtils::SourceFile("./product/tidyhand/tidyhand.cpp").stem_size() == 8,
                "the statement form finds the stem when it is compiled");
  constexpr LogUtils::StatementSite site("[I]", LogUtils::SourceFile("./product/tidyhand/tidyhand.cpp"), 78);
  static_assert(site.widened() && std::wstring_view(site.wide(), site.wide_size()) == L"[I][  78][tidyhand] ",
                "the statement form forms its opening when it is compiled");
}

// The opening formed beforehand and the one formed with the statement agree on every tag, line and
// stem, also where one is not plain ASCII or does not fit.
TEST(LogStream, AnOpeningFormedBeforehandReadsAsOneFormedWithTheStatement) {
  const std::string narrow = CodePageText().first;
  ASSERT_FALSE(narrow.empty());
  const std::string code_page_stem = "d:\\src\\" + narrow + ".cpp";
  const std::string long_stem = "d:\\" + std::string(200, 's') + ".cpp";
  const std::string code_page_tag = "[" + narrow + "]";
  const std::string long_tag(40, 't');
  struct Case {
    const char* tag;
    const char* source_path;
    int line;
  } cases[] = {
      {"[I]", "d:\\src\\tidyhand.cpp", 78},
      {"[I]", "d:\\src\\tidyhand.cpp", -12},
      {"[I]", "d:\\src\\tidyhand.cpp", 2147483647},
      {"[I]", code_page_stem.c_str(), 7},
      {"[I]", long_stem.c_str(), 1},
      {code_page_tag.c_str(), "a\\t.cpp", 1},
      {long_tag.c_str(), "a\\t.cpp", 1},
      {"0123456789abcdef", long_stem.c_str(), 1},
      {nullptr, "a\\t.cpp", 1},
      {"", nullptr, 0},
  };
  // The cases cover a negative line, the largest int, a code-page tag or stem, a tag or stem too
  // long, a null tag and a null path, each formed both ways.
  for (const Case& c : cases) {
    LogUtils::LogStream with(c.tag, c.source_path, c.line);
    with << "x";
    const LogUtils::StatementSite site(c.tag, LogUtils::SourceFile(c.source_path), c.line);
    LogUtils::LogStream beforehand(site);
    beforehand << "x";
    EXPECT_EQ(beforehand.str(), with.str())
        << (c.tag ? c.tag : "null") << " " << (c.source_path ? c.source_path : "null");
  }
}

TEST(LogStream, InsertsNarrowTextFromTheCodePage) {
  // A null text is written as (null); an empty one adds nothing after the opening's trailing
  // space.
  EXPECT_EQ(Statement("a\\t.cpp", 1, nullptr), L"[I][   1][t] (null)");
  EXPECT_EQ(Statement("a\\t.cpp", 1, ""), L"[I][   1][t] ");
  const auto [narrow, wide] = CodePageText();
  ASSERT_FALSE(narrow.empty());
  EXPECT_EQ(Statement("a\\t.cpp", 1, narrow.c_str()), L"[I][   1][t] " + wide);
  const std::string stem_path = "d:\\src\\" + narrow + ".cpp";
  EXPECT_EQ(Statement(stem_path.c_str(), 7, "run"), L"[I][   7][" + wide + L"] run")
      << "a stem in the code page";
  LogUtils::LogStream stream("[I]", "a\\t.cpp", 1);
  // Wide and narrow text mix in one statement in the order inserted.
  stream << L"wide " << "narrow";
  EXPECT_EQ(stream.str(), L"[I][   1][t] wide narrow");
}

// Text goes into the statement directly, values through the wide stream's formatting: both keep
// their order, a width pads wide text as the stream does, and the next statement on the thread
// starts with the default formatting again.
TEST(LogStream, ValuesAndTextKeepTheirOrderAndFormattingEndsWithTheStatement) {
  {
    LogUtils::LogStream stream("[I]", "a\\t.cpp", 1);
    // std::hex stays on for later integers in the statement but does not change 1.5. setw(4) with
    // fill '.' pads only the next item, so "w" becomes ...w and "x" follows unpadded.
    stream << "n=" << 42 << L" hex " << std::hex << 255 << std::setw(4) << std::setfill(L'.') << L"w" << "x"
           << 1.5;
    EXPECT_EQ(stream.str(), L"[I][   1][t] n=42 hex ff...wx1.5");
  }
  LogUtils::LogStream stream("[I]", "a\\t.cpp", 1);
  // A new statement starts in decimal with no width carried over, so 255 is written as is and 7 is
  // padded to three columns.
  stream << 255 << std::setw(3) << 7;
  EXPECT_EQ(stream.str(), L"[I][   1][t] 255  7");
}

TEST(LogStream, AStemTooLongForThePrefixBufferIsCut) {
  const std::string path = "d:\\" + std::string(200, 's') + ".cpp";
  const std::wstring statement = Statement(path.c_str(), 1, "x");
  EXPECT_EQ(statement.substr(0, 9), L"[I][   1]");
  // The stem of 200 s characters is cut so that the opening after the tag is 99 characters, the
  // 100-unit prefix buffer less its terminator.
  EXPECT_EQ(statement.size(), 3 + 99 + 1) << "tag, the 99 characters of the prefix, the text";
}

TEST(Logger, IsEnabledComparesWithTheThreshold) {
  testing_support::TempDir dir;
  LogUtils::LoggerImpl logger;
  // Before Start, level 1 is off and level 3 is on.
  EXPECT_FALSE(logger.IsEnabled(1));
  EXPECT_TRUE(logger.IsEnabled(3));
  // The switch file must exist for Start to log under kLogOnlyWithSwitchFile. Once started, levels
  // 0 and 1 are on and -1 stays off.
  testing_support::WriteFile(LogUtils::SwitchFilePath((dir / "t.log").wstring()), "");
  logger.Start((dir / "t.log").wstring().c_str(), LogUtils::kNoLabel, LogUtils::kLogOnlyWithSwitchFile,
               LogUtils::kKeepLog, LogUtils::LoggerImpl::kDefaultMaxSize);
  EXPECT_TRUE(logger.IsEnabled(0));
  EXPECT_TRUE(logger.IsEnabled(1));
  EXPECT_FALSE(logger.IsEnabled(-1));
}

TEST(Logger, ConcurrentFirstCallsShareOneInstance) {
  std::vector<LogUtils::Logger*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = LogUtils::GetLogger(); });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(std::set<LogUtils::Logger*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_NE(seen[0], nullptr);
}

int g_evaluations = 0;
// Counts its calls, so a disabled statement can be seen not to evaluate its argument.
const char* CountedText() {
  ++g_evaluations;
  return "counted";
}

// The statement form against the process-wide logger: nothing is evaluated while level 1 is off,
// and once the switch file has started it, the statement reaches the file.
TEST(Logger, TheStatementFormEvaluatesNothingWhileOff) {
  // The process-wide logger has not been started, so level 1 is off and the argument is never
  // evaluated.
  LOGUTILS_INFO(CountedText());
  EXPECT_EQ(g_evaluations, 0);

  testing_support::TempDir dir;
  testing_support::WriteFile(LogUtils::SwitchFilePath((dir / "t.log").wstring()), "");
  LogUtils::InitLogger((dir / "t.log").wstring().c_str());
  // The line number of the next statement, which that statement carries in its opening.
  const int line = __LINE__ + 1;
  LOGUTILS_INFO(CountedText());
  EXPECT_EQ(g_evaluations, 1);
  const auto statements = testing_support::LogStatements(dir / "t.log");
  ASSERT_EQ(statements.size(), 2u);
  // InitLogger writes its start line before any statement.
  EXPECT_EQ(statements[0], "-------log start");
  char expected[64];
  std::snprintf(expected, sizeof expected, "[I][%4d][log_stream_test] counted", line);
  EXPECT_EQ(statements[1], expected);
  // Ends the process-wide logger started above.
  LogUtils::GetLogger()->End();
}

}  // namespace
