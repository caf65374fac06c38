// The local time as the program reads it.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The last second of 1969, whose count is -1, is a time like any other.
TEST(Clock, TheSecondBeforeTheEpochReadsAsItself) {
  testing_support::RunOptions options;
  options.fast_clock = true;
  options.env["FAKETIME"] = "1969-12-31 23:59:59";  // the clock stands still there
  options.env["TZ"] = "UTC";
  const auto run = testing_support::RunProgram(
      {testing_support::TestProgram("platform_probe").string(), "clock"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "12-31 23:59:59.000\n12-31 23:59:59.000\n");
}

}  // namespace
