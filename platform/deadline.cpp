/*
 * Builds deadlines on MonotonicMilliseconds, keeping -1 as the mark of an unreadable clock, so
 * that Left then reports 0.
 */
#include "platform/deadline.h"

namespace platform {

Deadline::Deadline(std::uint32_t milliseconds) {
  const std::int64_t now = MonotonicMilliseconds();
  end_ = now < 0 ? -1 : now + milliseconds;
}

std::uint32_t Deadline::Left() const {
  const std::int64_t now = MonotonicMilliseconds();
  if (end_ < 0 || now < 0 || now >= end_)
    return 0;
  return static_cast<std::uint32_t>(end_ - now);
}

}  // namespace platform
