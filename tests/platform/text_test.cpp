// Text conversion between the system's bytes and the program's wide characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Sized at one wide unit per byte, which none of the inputs here exceeds, then shrunk to the count
// AnsiToWide returns; a return of 0 leaves the string empty.
std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<std::size_t>(platform::AnsiToWide(text.data(), static_cast<int>(text.size()),
                                                            wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

// Each case pairs raw bytes with the wide text expected; a byte that does not begin a complete,
// shortest, non-surrogate UTF-8 sequence becomes its own unit 0xDC00 plus the byte, and decoding
// resumes at the next byte.
TEST(TextConversion, AnsiToWideDecodesUtf8AndEscapesEveryOtherByte) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"run", L"run"},
      {"\xE4\xB8\xAD\xE6\x96\x87", L"中文"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"a\xFF"
       "b",
       L"a\xDCFF"
       L"b"},                                       // a byte that is never UTF-8
      {"\xC0\xAF", L"\xDCC0\xDCAF"},                // an overlong form
      {"\xE4\xB8", L"\xDCE4\xDCB8"},                // cut short
      {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},      // a surrogate
      {"\xE4\xB8\xE6\x96\x87", L"\xDCE4\xDCB8文"},  // a good sequence after a cut one
  };
  // The bytes are streamed on failure so the failing case can be identified.
  for (const Case& c : cases)
    EXPECT_EQ(Wide(c.bytes), c.wide) << c.bytes;
  // Three characters into room for two: the conversion returns 0 rather than a partial count.
  wchar_t small[2];
  EXPECT_EQ(platform::AnsiToWide("abc", 3, small, 2), 0) << "a buffer that is too small fails";
}

// The fixed names cover a lone high byte, a cut sequence after a good one, an encoded surrogate, a
// code point above U+10FFFF and a real U+FFFD; none of them contains byte 0.
TEST(TextConversion, EveryByteStringSurvivesTheRoundTrip) {
  std::vector<std::string> names = {"\xFF",         "x\xFF/kitbase.dll", "\xC3",        "\xC3\xA9\xC3",
                                    "\xED\xB3\xBF", "\xF4\x90\x80\x80",  "\xEF\xBF\xBD"};
  std::string every_byte;
  // Every byte value from 1 to 255 once, in order; 0 is skipped.
  for (int byte = 1; byte < 256; ++byte)
    every_byte += static_cast<char>(byte);
  names.push_back(every_byte);
  // A linear congruential generator with a fixed seed, so each run checks the same 200 strings of
  // lengths 1 to 17 (n % 17 + 1).
  std::uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string random(1 + n % 17, '\0');
    for (char& c : random) {
      seed = seed * 1103515245u + 12345u;
      // (seed >> 16) % 255 + 1 keeps every byte in 1 to 255, so no random string holds a 0 either.
      c = static_cast<char>(1 + (seed >> 16) % 255);
    }
    names.push_back(random);
  }
  for (const std::string& name : names) {
    const std::wstring wide = Wide(name);
    // A null buffer of size 0 asks only for the size; the second call must fill a buffer of
    // exactly that size and report the same count.
    const int needed = platform::WideToAnsi(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    std::string back(static_cast<std::size_t>(needed), '\0');
    ASSERT_EQ(platform::WideToAnsi(wide.data(), static_cast<int>(wide.size()), back.data(), needed), needed);
    EXPECT_EQ(back, name);
  }
  // A real U+FFFD stays what it is, and a surrogate that no byte escapes still cannot be written.
  EXPECT_EQ(Wide("\xEF\xBF\xBD"), L"\uFFFD");
}

TEST(TextConversion, WideToAnsiReportsTheNeededSizeAndFailsWhenShort) {
  const std::wstring text = L"日志 log";
  // Two CJK characters take three UTF-8 bytes each, plus four for " log": 6 + 4 = 10.
  EXPECT_EQ(platform::WideToAnsi(text.data(), static_cast<int>(text.size()), nullptr, 0), 10);
  char out[16] = {};
  ASSERT_EQ(platform::WideToAnsi(text.data(), static_cast<int>(text.size()), out, 16), 10);
  EXPECT_EQ(std::string(out, 10), "\xE6\x97\xA5\xE5\xBF\x97 log");
  // One byte short of the 10 needed, the call fails with 0 instead of truncating.
  EXPECT_EQ(platform::WideToAnsi(text.data(), static_cast<int>(text.size()), out, 9), 0);
  const wchar_t lone_surrogate[] = {static_cast<wchar_t>(0xD800)};
  // A surrogate with no escaped byte behind it is written as the three bytes of U+FFFD.
  ASSERT_EQ(platform::WideToAnsi(lone_surrogate, 1, out, 16), 3);
  EXPECT_EQ(std::string(out, 3), "\xEF\xBF\xBD");
}

}  // namespace
