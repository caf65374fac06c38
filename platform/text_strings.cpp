/*
 * Builds whole-string conversions on the sized AnsiToWide and WideToAnsi, and encodes code points
 * as UTF-8 by arithmetic alone.
 */
#include <cwchar>

#include "platform/text.h"

// Whole strings, on every platform, built on the conversions of each; and the UTF-8 encoding,
// which is the same everywhere.
namespace platform {

std::string ToNarrow(const wchar_t* text) {
  if (text == nullptr)
    return {};
  const int size = static_cast<int>(std::wcslen(text));
  // A first call with no buffer measures the bytes needed; the second fills a string of exactly
  // that size, and a count of 0 leaves it empty.
  const int needed = WideToAnsi(text, size, nullptr, 0);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  if (needed > 0)
    WideToAnsi(text, size, narrow.data(), needed);
  return narrow;
}

std::wstring ToWide(const std::string& text) {
  // The room given is one wide character per byte; the string is then cut to the count written,
  // which leaves it empty when the conversion fails.
  std::wstring wide(text.size(), L'\0');
  if (text.empty())
    return wide;
  const int count =
      AnsiToWide(text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(count));
  return wide;
}

int EncodeUtf8(char32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  // Anything from U+10000 takes four bytes carrying 21 bits: U+1F600 gives F0 9F 98 80.
  out[0] = static_cast<char>(0xF0 | (value >> 18));
  out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

}  // namespace platform
