// Plain ASCII between narrow and wide text, on the spot. Every ANSI code page writes the characters
// below 0x80 byte for byte, so text made of them alone needs no conversion by the system; these
// loops copy it and tell whether it was such text. Written so that the compiler turns them into
// vector instructions (the library is built with -ftree-vectorize): the pointers never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LogUtils {

namespace ascii_detail {

// The loops themselves; each returns every character's bits or-ed together.
inline unsigned char Widen(const char* __restrict text, std::size_t size, wchar_t* __restrict out) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    any |= byte;
    out[i] = static_cast<wchar_t>(byte);
  }
  return any;
}

inline std::uint32_t Narrow(const wchar_t* __restrict text, std::size_t size, char* __restrict out) {
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    any |= unit;
    out[i] = static_cast<char>(unit);
  }
  return any;
}

// Text of 16 characters or more goes as whole vectors: the loop takes the multiple of 16 below its
// length, and the last 16 characters are taken once more where they overlap what went before,
// leaving nothing for the loop's character-at-a-time remainder.
constexpr std::size_t kVector = 16;

}  // namespace ascii_detail

// Widens `size` bytes of `text` into `out`. True when every byte was ASCII; otherwise `out` holds
// nothing of use and the text needs the system's conversion.
inline bool WidenAscii(const char* __restrict text, std::size_t size, wchar_t* __restrict out) {
  using namespace ascii_detail;
  if (size < kVector)
    return Widen(text, size, out) < 0x80;
  const std::size_t whole = size & ~(kVector - 1);
  unsigned char any = Widen(text, whole, out);
  if (whole != size)
    any |= Widen(text + size - kVector, kVector, out + size - kVector);
  return any < 0x80;
}

// Narrows `size` units of `text` into `out`. True when every unit was ASCII; otherwise `out` holds
// nothing of use and the text needs the system's conversion.
inline bool NarrowAscii(const wchar_t* __restrict text, std::size_t size, char* __restrict out) {
  using namespace ascii_detail;
  if (size < kVector)
    return Narrow(text, size, out) < 0x80;
  const std::size_t whole = size & ~(kVector - 1);
  std::uint32_t any = Narrow(text, whole, out);
  if (whole != size)
    any |= Narrow(text + size - kVector, kVector, out + size - kVector);
  return any < 0x80;
}

}  // namespace LogUtils
