// ASCII between narrow and wide text: every length around the vector's width, with the one
// character outside ASCII at every place, the overlapping last block included.
#include "logutils/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, EveryLengthAndEveryPlaceOfACharacterOutsideAscii) {
  for (std::size_t size = 0; size <= 70; ++size) {
    // -1: all of it ASCII; otherwise the place of the one character that is not.
    for (long outside = -1; outside < static_cast<long>(size); ++outside) {
      std::string narrow;
      std::wstring wide;
      for (std::size_t i = 0; i < size; ++i) {
        const bool here = static_cast<long>(i) == outside;
        narrow += here ? '\xe9' : static_cast<char>(' ' + (i * 7) % 95);
        wide += here ? L'\u00e9' : static_cast<wchar_t>(L' ' + (i * 7) % 95);
      }
      // Units at the top of their range, which a conversion that looked only at the low byte would
      // take for ASCII.
      std::wstring high = wide;
      if (outside >= 0)
        high[static_cast<std::size_t>(outside)] = static_cast<wchar_t>(0x4100);
      const bool ascii = outside < 0;

      std::wstring widened(size, L'?');
      EXPECT_EQ(LogUtils::WidenAscii(narrow.data(), size, widened.data()), ascii) << size << " " << outside;
      std::string narrowed(size, '?');
      EXPECT_EQ(LogUtils::NarrowAscii(wide.data(), size, narrowed.data()), ascii) << size << " " << outside;
      EXPECT_EQ(LogUtils::NarrowAscii(high.data(), size, narrowed.data()), ascii) << size << " " << outside;
      if (ascii) {
        EXPECT_EQ(widened, wide) << size;
        EXPECT_EQ(narrowed, narrow) << size;
      }
    }
  }
}

}  // namespace
