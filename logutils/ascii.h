// Plain ASCII between narrow and wide text, on the spot. Every ANSI code page writes the characters
// below 0x80 byte for byte, so text made of them alone needs no conversion by the system; these
// loops copy it and tell whether it was such text. Written so that the compiler turns them into
// vector instructions (the library is built with -ftree-vectorize): the pointers never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LogUtils {

// Widens `size` bytes of `text` into `out`. True when every byte was ASCII; otherwise `out` holds
// nothing of use and the text needs the system's conversion.
inline bool WidenAscii(const char* __restrict text, std::size_t size, wchar_t* __restrict out) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    any |= byte;
    out[i] = static_cast<wchar_t>(byte);
  }
  return any < 0x80;
}

// Narrows `size` units of `text` into `out`. True when every unit was ASCII; otherwise `out` holds
// nothing of use and the text needs the system's conversion.
inline bool NarrowAscii(const wchar_t* __restrict text, std::size_t size, char* __restrict out) {
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    any |= unit;
    out[i] = static_cast<char>(unit);
  }
  return any < 0x80;
}

}  // namespace LogUtils
