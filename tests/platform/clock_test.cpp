// The local time as the program reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/posix/time_zone.h"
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

// The zone file as the C library resolves TZ, and which names count as no time zone at all.
TEST(Clock, ATimeZoneThatNamesNoRegularFileCountsAsUnset) {
  using platform::posix::TimeZoneFile;
  using platform::posix::TimeZoneNamesNoRegularFile;
  EXPECT_EQ(TimeZoneFile(nullptr, nullptr), "");
  EXPECT_EQ(TimeZoneFile("", nullptr), "");
  EXPECT_EQ(TimeZoneFile(":", nullptr), "");
  EXPECT_EQ(TimeZoneFile("/z/Zone", "/elsewhere"), "/z/Zone");
  EXPECT_EQ(TimeZoneFile(":/z/Zone", nullptr), "/z/Zone");
  EXPECT_EQ(TimeZoneFile("Europe/Paris", nullptr), "/usr/share/zoneinfo/Europe/Paris");
  EXPECT_EQ(TimeZoneFile(":Europe/Paris", ""), "/usr/share/zoneinfo/Europe/Paris");
  EXPECT_EQ(TimeZoneFile("Zone", "/z"), "/z/Zone");

  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "Folder");
  testing_support::WriteFile(dir / "Regular", "TZif");
  const std::string folder = dir.path().string();
  struct Case {
    std::string tz;
    const char* tzdir;
    bool dropped;
  } cases[] = {
      {folder + "/Fifo", nullptr, true},     {":" + folder + "/Fifo", nullptr, true},
      {"Fifo", folder.c_str(), true},        {":Fifo", folder.c_str(), true},
      {folder + "/Folder", nullptr, true},   {"/dev/null", nullptr, true},
      {folder + "/Regular", nullptr, false}, {"Regular", folder.c_str(), false},
      {"EST5EDT", folder.c_str(), false},  // no file of that name: a rule
      {"EST5EDT", nullptr, false},           {folder + "/Missing", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeZoneNamesNoRegularFile(c.tz.c_str(), c.tzdir), c.dropped) << c.tz;
}

// The clock read through a FIFO's name ends, in the default zone; a rule stays a rule.
TEST(Clock, ATimeZoneThatNamesAFifoIsReadAsUnsetAndARuleStays) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Fifo").c_str(), 0600), 0);
  const auto hour = [](const std::map<std::string, std::string>& env) {
    testing_support::RunOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    options.env = env;
    if (env.count("TZ") == 0)
      options.unset = {"TZ"};
    const auto run = testing_support::RunProgram(
        {testing_support::TestProgram("platform_probe").string(), "clock"}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    return run.output.size() > 8 ? std::atoi(run.output.substr(6, 2).c_str()) : -1;
  };
  const int utc = hour({{"TZ", "UTC"}});
  const int fifo = hour({{"TZ", (dir / "Fifo").string()}});
  const int colon_fifo = hour({{"TZ", ":" + (dir / "Fifo").string()}});
  const int folder_fifo = hour({{"TZ", "Fifo"}, {"TZDIR", dir.path().string()}});
  EXPECT_NE(fifo, -1);
  EXPECT_EQ(fifo, hour({})) << "read in the system's default zone";
  EXPECT_EQ(colon_fifo, fifo);
  EXPECT_EQ(folder_fifo, fifo);
  // EST5EDT names no file in a folder without one, and is read as a rule: five or four hours
  // behind UTC (checked twice, should the hour turn between the readings).
  const int eastern = hour({{"TZ", "EST5EDT"}, {"TZDIR", dir.path().string()}});
  const int behind = (utc - eastern + 24) % 24;
  EXPECT_TRUE(behind == 5 || behind == 4) << utc << " " << eastern;
}

}  // namespace
