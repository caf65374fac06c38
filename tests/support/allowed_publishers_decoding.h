// What the list of accepted publishers has decoded so far, for the list's tests: a program that
// links the library allowed_publishers_decoding in place of the list may ask.
#pragma once

#include <cstddef>

// Whether the name at `index` of the list has been decoded yet. Names are decoded only when a
// comparison first reaches them, and stay decoded. Asked on the thread that made the comparisons.
bool IsAllowedPublisherDecoded(std::size_t index);
