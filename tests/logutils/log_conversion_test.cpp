// The appender when the conversion to the code page fails, which on Linux it never does by itself:
// the program is linked with a stand-in in the conversion's place (--wrap), which fails while a
// test asks it to and otherwise hands every call on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "logutils/log_appender.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_support.h"

namespace {

using LogUtils::LogAppender;

// The conversion fails while this is set.
std::atomic<bool> g_conversion_fails{false};

}  // namespace

extern "C" int __real__ZN8platform10WideToAnsiEPKwiPci(const wchar_t* text, int size, char* out,
                                                       int capacity);
extern "C" int __wrap__ZN8platform10WideToAnsiEPKwiPci(const wchar_t* text, int size, char* out,
                                                       int capacity) {
  if (g_conversion_fails)
    return 0;
  return __real__ZN8platform10WideToAnsiEPKwiPci(text, size, out, capacity);
}

namespace {

// A text that cannot be converted to the code page leaves its line empty, prefix and all: CR LF
// alone is queued, with a label or without, and in room that earlier, longer lines left behind.
TEST(LogAppenderConversion, AFailedConversionQueuesCrLfAlone) {
  testing_support::TempDir dir;
  testing_support::SetClock({2026, 2, 28, 14, 5, 9, 42});
  for (const wchar_t* label : {L"", L"ui"}) {
    const auto path = dir / (*label == L'\0' ? "plain.log" : "labelled.log");
    LogAppender appender(path.wstring().c_str(), label, 0);
    appender.Write(std::wstring(300, L't'), LogAppender::kWriteIfFree);
    g_conversion_fails = true;
    appender.Write(L"\u00e9t\u00e9", LogAppender::kWriteIfFree);
    g_conversion_fails = false;
    appender.Write(L"after", LogAppender::kWriteIfFree);
    const auto lines = testing_support::LogLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "") << "nothing of the line but its CR LF";
    EXPECT_TRUE(lines[2].ends_with("after"));
  }
}

}  // namespace
