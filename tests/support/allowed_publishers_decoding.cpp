// The list of accepted publishers exactly as the program compiles it, compiled once more here
// together with a look at the names it has decoded. The program's own list carries nothing for
// its tests.
#include "launch/allowed_publishers.cpp"  // NOLINT(bugprone-suspicious-include)
#include "tests/support/allowed_publishers_decoding.h"

namespace {

// A decoded name is told by its first unit, which decoding sets: no accepted name is empty.
consteval bool EveryNameHasAUnit() {
  for (std::size_t index = 0; index < kAllowedPublisherCount; ++index) {
    if (kEncoded[index].length == 0 || kEncoded[index].units[0] == Key(index, 0))
      return false;
  }
  return true;
}
static_assert(EveryNameHasAUnit(), "an accepted name is empty or starts with a NUL");

}  // namespace

bool IsAllowedPublisherDecoded(std::size_t index) {
  return index < kAllowedPublisherCount && g_decoded[index].text[0] != L'\0';
}
