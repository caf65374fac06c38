// The real program as a separate process, in a throwaway home, with a stand-in zenity first on
// PATH that records what it was asked and answers by its exit status (throwaway_home.h): what only
// Linux can show the program. The scenarios that mean the same on every platform are in
// scenarios.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_log.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LogShows;
using testing_support::LogShowsPartOf;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::WhatARunWrites;
using testing_support::WriteFile;

class TidyhandRun : public testing::Test {
 protected:
  void Answer(int status) { home_.Answer(status); }
  RunOptions Options(bool fast = true) const { return home_.Options(fast); }
  std::vector<std::vector<std::string>> Asked() const { return home_.Asked(); }

  // Makes everything in the home the user `uid`'s, links included.
  void GiveHomeTo(uid_t uid) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
    ASSERT_EQ(::chown(home_.path().c_str(), uid, uid), 0);
  }

  // Runs `argv` in the home as the user `uid`, with no runtime folder and, for the program, the
  // clock sped up by the user's own faketime, whose shared state the user can open. The leak
  // checker's suppressions are read from the installed copy's folder, which the user can read.
  RunResult RunAsUser(uid_t uid, const std::vector<std::string>& argv, bool fast_clock) const {
    RunOptions options = Options(false);
    options.unset = {"XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    options.env["ASAN_OPTIONS"] =
        testing_support::SanitizerOptionsWithPreload();  // the sanitized build, preloaded
    if (const std::string leaks = testing_support::LeakCheckOptionsReadableIn(installed_.path());
        !leaks.empty())
      options.env["LSAN_OPTIONS"] = leaks;
    std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid), "--clear-groups"};
    if (fast_clock) {
      words.insert(words.end(), {"/usr/bin/faketime", "-f", "+0 x100"});
      options.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "0";  // the waits too, wherever the clock is read
    }
    words.insert(words.end(), argv.begin(), argv.end());
    return testing_support::RunProgram(words, options);
  }

  // The program and its companions copied into a folder of root's that every user may enter, as
  // an installation is: the build folder may lie where only its owner can reach it (root's home
  // on a fresh machine). Returns the copy's folder.
  std::filesystem::path InstalledForEveryone() {
    const std::filesystem::path folder = installed_.path();
    for (const char* name : {"tidyhand", "kitbase.dll", "vrhelper.exe"})
      std::filesystem::copy_file(testing_support::BinDir() / name, folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    return folder;
  }

  testing_support::ThrowawayHome home_;
  testing_support::TempDir installed_;
  std::filesystem::path program_ = testing_support::BinDir() / "tidyhand";
  std::filesystem::path vistrel_ = home_.Vistrel();
  std::filesystem::path log_ = vistrel_ / "Log/tidyhand.log";
};

// Names that Windows never shows the program, in the C locale: the run works on the files that are
// there, byte for byte, and never on a look-alike.
TEST_F(TidyhandRun, AnApplicationDataFolderOfAnyNameIsWorkedOnByteForByteInTheCLocale) {
  struct Case {
    std::string config_home;
    std::string look_alike;  // what the name became when a byte was replaced
  } cases[] = {
      {"cjk/张三", ""},
      {"d/\xFF", "d/\xEF\xBF\xBD"},
      {"e/\xC3", "e/\xEF\xBF\xBD"},
      {"q\"t\x01x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_home);
    const std::filesystem::path config_home = home_ / c.config_home;
    WriteFile(config_home / "Vistrel/config.ini", "[view]\n");
    WriteFile(config_home / "Vistrel/Log/tidyhand.log.on", "");
    if (!c.look_alike.empty())
      WriteFile(home_ / c.look_alike / "Vistrel/config.ini", "sibling");
    Answer(0);
    RunOptions options = Options();
    options.env["XDG_CONFIG_HOME"] = config_home.string();
    options.env["LC_ALL"] = "C";
    options.unset = {"WAYLAND_DISPLAY", "LANG", "LANGUAGE"};
    const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(config_home / "Vistrel/config.ini"));
    if (!c.look_alike.empty()) {
      EXPECT_EQ(ReadFile(home_ / c.look_alike / "Vistrel/config.ini"), "sibling");
    }
    EXPECT_NE(ReadFile(config_home / "Vistrel/stat/events.jsonl").find("\"action\":\"run\""),
              std::string::npos)
        << "the statistics library recorded the run";
    EXPECT_TRUE(LogShows(config_home / "Vistrel/Log/tidyhand.log", WhatARunWrites({"CleanConfig"})));
  }
}

// The folder is a link, given through XDG_CONFIG_HOME: the link itself is never taken for a file of
// the viewer's. (A folder of that length is a scenario of every platform.)
TEST_F(TidyhandRun, AnApplicationDataFolderTooLongForItsFilesKeepsEverythingAndItself) {
  const std::filesystem::path real = home_ / "real";
  WriteFile(real / "Vistrel/config.ini", "[view]\n");
  WriteFile(real / "Vistrel/Log/tidyhand.log", "an earlier run\r\n");
  WriteFile(real / "Vistrel/Log/tidyhand.log.on", "");
  // A link whose name fits the path limit, but leaves no room for "/Vistrel/config.ini".
  const std::size_t length = 245;
  const std::filesystem::path link = home_ / std::string(length - home_.path().string().size() - 1, 'l');
  ASSERT_EQ(link.string().size(), length);
  std::filesystem::create_directory_symlink(real, link);
  Answer(0);
  RunOptions options = Options();
  options.env["XDG_CONFIG_HOME"] = link.string();
  const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the folder's link is never deleted";
  EXPECT_EQ(ReadFile(real / "Vistrel/config.ini"), "[view]\n");
  EXPECT_EQ(ReadFile(real / "Vistrel/Log/tidyhand.log"), "an earlier run\r\n");
}

TEST_F(TidyhandRun, WithoutAnyHomeNothingInTheCurrentFolderIsTouched) {
  const std::filesystem::path cwd = home_ / "cwd";
  WriteFile(cwd / "Vistrel/Log/tidyhand.log", "not ours\r\n");
  WriteFile(cwd / "Vistrel/Log/tidyhand.log.on", "");
  WriteFile(cwd / "Vistrel/config.ini", "[view]\n");
  Answer(0);
  RunOptions options = Options();
  options.env.erase("HOME");
  options.unset = {"HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY"};
  options.cwd = cwd;
  const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(ReadFile(cwd / "Vistrel/Log/tidyhand.log"), "not ours\r\n");
  EXPECT_EQ(ReadFile(cwd / "Vistrel/config.ini"), "[view]\n");
}

// Another local user made /tmp/tidyhand-<uid> first, and there is no runtime folder: the lock is
// taken in the next place of the chain, and the log is written all the same.
TEST_F(TidyhandRun, AFolderForTheLockThatAnotherUserMadeFirstStillGivesAWrittenLog) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to run the program as a user of its own";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  constexpr uid_t kUser = 61234;
  const std::filesystem::path planted = "/tmp/tidyhand-" + std::to_string(kUser);
  std::filesystem::remove_all(planted);
  std::filesystem::create_directory(planted);  // root's, and left open to nobody
  WriteFile(log_.string() + ".on", "");
  GiveHomeTo(kUser);
  const std::filesystem::path installed = InstalledForEveryone();
  const RunResult run = RunAsUser(kUser, {(installed / "tidyhand").string(), "--clean"}, true);
  std::filesystem::remove_all(planted);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(LogShows(log_, WhatARunWrites({"CleanConfig"})));
  EXPECT_TRUE(std::filesystem::is_directory(home_ / ".config/tidyhand")) << "where the lock went";
}

// Links in the place of the files that the program and its companions append to, where the run
// cannot remove them: the log's folder is open to nobody for writing. Nothing is written through a
// link, the run goes on without those files, and every link stays as it was.
TEST_F(TidyhandRun, NothingIsAppendedThroughALinkInTheLogsOrTheStatisticsPlace) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to run the programs as a user of their own, whom a folder's mode binds";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  constexpr uid_t kUser = 61235;
  const std::filesystem::path lock_folder = "/tmp/tidyhand-" + std::to_string(kUser);
  std::filesystem::remove_all(lock_folder);
  const std::filesystem::path bashrc = home_ / ".bashrc";
  const std::filesystem::path profile = home_ / ".profile";
  WriteFile(bashrc, "# the user's own\n");
  WriteFile(profile, "# the user's own\n");
  WriteFile(log_.string() + ".on", "");
  const struct {
    std::filesystem::path link;
    std::filesystem::path target;
  } links[] = {
      {log_, bashrc},
      {vistrel_ / "Log/vrhelper.log", bashrc},
      {vistrel_ / "stat/events.jsonl", profile},
  };
  for (const auto& link : links) {
    std::filesystem::create_directories(link.link.parent_path());
    std::filesystem::create_symlink(link.target, link.link);
  }
  GiveHomeTo(kUser);
  std::filesystem::permissions(log_.parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const std::filesystem::path installed = InstalledForEveryone();
  const RunResult run = RunAsUser(kUser, {(installed / "tidyhand").string()}, true);
  // The helper on its own, as the program starts it.
  const RunResult helper = RunAsUser(kUser, {(installed / "vrhelper.exe").string()}, false);
  std::filesystem::remove_all(lock_folder);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(helper.exit_code, 0) << helper.output;
  EXPECT_EQ(Asked().size(), 1u) << "the run went on";
  EXPECT_EQ(ReadFile(bashrc), "# the user's own\n");
  EXPECT_EQ(ReadFile(profile), "# the user's own\n");
  for (const auto& link : links)
    EXPECT_EQ(std::filesystem::read_symlink(link.link), link.target) << link.link;
}

// Another user put a link on the way to the viewer's files (their folder was open to others for
// writing): the user's run follows it neither to delete nor to write, whatever file of the user's
// it leads to, and goes on without its log.
TEST_F(TidyhandRun, NothingIsDeletedOrWrittenThroughAnotherUsersLinkOnTheWay) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to run the program as a user of its own and make another's link";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  constexpr uid_t kUser = 61236;
  constexpr uid_t kOther = 61237;
  const std::filesystem::path lock_folder = "/tmp/tidyhand-" + std::to_string(kUser);
  const std::filesystem::path important = home_ / "important";
  const struct {
    const char* name;
    std::filesystem::path link;         // made by the other user
    std::filesystem::path real_folder;  // the user's own, on the way to the link
  } cases[] = {
      {"the viewer's folder", vistrel_, {}},
      {"the log's folder", vistrel_ / "Log", vistrel_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(vistrel_);
    std::filesystem::remove_all(important);
    std::filesystem::remove_all(lock_folder);
    WriteFile(important / "config.ini", "[view]\n");
    WriteFile(important / "tidyhand.log", "the user's own\n");
    WriteFile(important / "tidyhand.log.on", "");
    WriteFile(important / "Log/tidyhand.log", "the user's own\n");
    WriteFile(important / "Log/tidyhand.log.on", "");
    std::filesystem::create_directories(c.link.parent_path());
    std::filesystem::create_symlink(important, c.link);
    GiveHomeTo(kUser);
    ASSERT_EQ(::lchown(c.link.c_str(), kOther, kOther), 0);
    Answer(0);
    const RunResult run = RunAsUser(kUser, {(InstalledForEveryone() / "tidyhand").string(), "--clean"}, true);
    std::filesystem::remove_all(lock_folder);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadFile(important / "config.ini"), "[view]\n");
    EXPECT_EQ(ReadFile(important / "tidyhand.log"), "the user's own\n");
    EXPECT_EQ(ReadFile(important / "Log/tidyhand.log"), "the user's own\n");
  }
}

// The runtime folder is on a full file system, with the log on and off: the lock goes to the next
// place in the chain, and the run does all it has to do.
TEST_F(TidyhandRun, ARuntimeFolderOnAFullFileSystemStillGivesAWholeRun) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to mount a small file system";
  testing_support::ScopedTmpfs runtime(home_ / "runtime", "size=64k,mode=0700");
  ASSERT_TRUE(runtime.mounted());
  runtime.Fill();
  RunOptions options = Options();
  options.env["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
  for (const bool log_on : {false, true}) {
    SCOPED_TRACE(log_on ? "log on" : "log off");
    if (log_on)
      WriteFile(log_.string() + ".on", "");
    WriteFile(vistrel_ / "config.ini", "[view]\n");
    Answer(0);
    const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(vistrel_ / "config.ini")) << "the reset was done";
    if (log_on) {
      EXPECT_TRUE(LogShows(log_, WhatARunWrites({"CleanConfig"})));
    } else {
      EXPECT_TRUE(testing_support::LogStatements(log_).empty());
    }
  }
}

// Under a file-size limit a write past it fails, the log's or the statistics library's, and ends
// nothing: the run goes on to its command and exits with 0, and the log holds whole lines only.
TEST_F(TidyhandRun, AFileSizeLimitEndsNothingAndTearsNoLine) {
  struct Case {
    const char* limit;
    bool log_on;
  } cases[] = {
      {"--fsize=150", false},  // the statistics library's event is the first write past it
      {"--fsize=150", true},
      {"--fsize=200", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + (c.log_on ? ", log on" : ", log off"));
    std::filesystem::remove_all(vistrel_);
    std::filesystem::remove(home_ / "asked");
    if (c.log_on)
      WriteFile(log_.string() + ".on", "");
    const RunResult run =
        testing_support::RunProgram({"/usr/bin/prlimit", c.limit, program_.string(), "--clean"}, Options());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(home_ / "asked")) << "the reset still asked";
    if (!c.log_on)
      continue;
    const std::string log = ReadFile(log_);
    EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << log;
    EXPECT_TRUE(LogShowsPartOf(log_, WhatARunWrites({"CleanConfig"})));
  }
}

}  // namespace
