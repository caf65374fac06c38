// Running a part of a platform test in a process of its own.
#pragma once

#include <unistd.h>

#include "platform/posix/spawn.h"

namespace testing_support {

// Runs `body` in a forked child and returns its exit code, so that a test can close what a child
// must not keep, become another user, or crash, without touching the test program.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(body());
  return platform::posix::WaitForExitCode(child);
}

}  // namespace testing_support
