// A command line split into words as a Windows program splits its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/command_line.h"

namespace {

TEST(CommandLine, SplitsAsAWindowsProgramSeesIt) {
  using Words = std::vector<std::wstring>;
  struct Case {
    const wchar_t* line;
    Words words;
  } cases[] = {
      {L"\"/opt/my apps/vrhelper.exe\" ", {L"/opt/my apps/vrhelper.exe"}},
      {L"\"/opt/a\\\"b\" x", {L"/opt/a\\", L"b x"}},  // no backslash rule in the program name
      {L"/bin/prog a  b\tc", {L"/bin/prog", L"a", L"b", L"c"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},      // 2n+1 backslashes: n and a literal quote
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},  // 2n backslashes: n, and the quote closes
      {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},    // backslashes before anything else are literal
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},        // two quotes inside quotes: a literal one
      {L"p \"\"", {L"p", L""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::posix::SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace
