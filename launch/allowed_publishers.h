// The built-in list of accepted publishers, in its fixed order, and the look-up in it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kAllowedPublisherCount = 23;

// 1 when `name` is exactly one of the accepted publishers' display names, else 0.
std::int32_t IsAllowedPublisher(const wchar_t* name);
