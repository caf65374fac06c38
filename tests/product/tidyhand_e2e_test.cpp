// The real program as a separate process, in a throwaway home, with a stand-in zenity first on
// PATH that records what it was asked and answers by its exit status (throwaway_home.h): what only
// Linux can show the program. The scenarios that mean the same on every platform are in
// scenarios.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/run_log.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"
#include "tests/support/tools.h"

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

  // Whether RunAsUser finds setpriv and faketime; without either the test is skipped (or fails,
  // where the test script installed them) and returns.
  static bool CanRunAsUser() {
    const bool setpriv = !testing_support::RequireTool("setpriv").empty();
    const bool faketime = !testing_support::RequireTool("faketime").empty();
    return setpriv && faketime;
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
    std::vector<std::string> words = {testing_support::FindTool("setpriv"), "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid), "--clear-groups"};
    if (fast_clock) {
      words.insert(words.end(), {testing_support::FindTool("faketime"), "-f", "+0 x100"});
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
  if (!CanRunAsUser())
    return;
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
  if (!CanRunAsUser())
    return;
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
  if (!CanRunAsUser())
    return;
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

// Another user swaps a folder of theirs on the way to the viewer's files (reached through the
// user's own link) right before the removal, or before the log's creation: a folder of theirs that
// leads to the user's important files. Nothing of the user's is deleted or written, and the run
// goes on without its log.
TEST_F(TidyhandRun, ASwapOnTheWayRightBeforeTheUseDeletesAndWritesNothing) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to give a folder to another user";
  constexpr uid_t kOther = 61237;
  const std::filesystem::path strangers = home_ / "strangers";
  const std::filesystem::path important = home_ / "important";
  const struct Case {
    const char* before;
    const char* name;
  } cases[] = {{"unlink", "config.ini"}, {"create", "tidyhand.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::filesystem::remove_all(strangers);
    std::filesystem::remove_all(important);
    std::filesystem::remove_all(home_ / ".config");
    WriteFile(important / "config.ini", "[view]\n");
    WriteFile(important / "Log/tidyhand.log", "the user's own\n");
    WriteFile(important / "Log/tidyhand.log.on", "");
    WriteFile(strangers / "conf/Vistrel/config.ini", "[view]\n");
    WriteFile(strangers / "conf/Vistrel/Log/tidyhand.log.on", "");
    std::filesystem::create_directories(strangers / "decoy");
    std::filesystem::create_symlink(important, strangers / "decoy/Vistrel");
    ASSERT_EQ(::lchown((strangers / "decoy/Vistrel").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown((strangers / "decoy").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(strangers.c_str(), kOther, kOther), 0);
    std::filesystem::create_symlink(strangers / "conf", home_ / ".config");
    Answer(0);
    RunOptions options = Options();
    options.env["LD_PRELOAD"] = (testing_support::TestBinDir() / "swap_preload.so").string();
    options.env["ASAN_OPTIONS"] = testing_support::SanitizerOptionsWithPreload();
    options.env["TIDYHAND_SWAP_BEFORE"] = c.before;
    options.env["TIDYHAND_SWAP_NAME"] = c.name;
    options.env["TIDYHAND_SWAP_A"] = (strangers / "conf").string();
    options.env["TIDYHAND_SWAP_B"] = (strangers / "decoy").string();
    const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ReadFile(important / "config.ini"), "[view]\n");
    EXPECT_EQ(ReadFile(important / "Log/tidyhand.log"), "the user's own\n");
  }
}

// In a user namespace without a mapping (as sandboxes and container tools start programs), the
// run's own uid is the overflow uid, which every file of an unmapped owner shows as its owner: no
// file can be told as the user's own. Nothing is deleted, no log is written, no library is loaded,
// and the run ends as every run does.
TEST_F(TidyhandRun, InAUserNamespaceWithoutAMappingNothingIsTrusted) {
  if (testing_support::RunProgram({"/usr/bin/unshare", "--user", "/bin/true"}).exit_code != 0)
    GTEST_SKIP() << "no user namespace can be made here (unprivileged user namespaces are off)";
  WriteFile(vistrel_ / "config.ini", "[view]\n");
  WriteFile(log_.string() + ".on", "");
  const std::filesystem::path installed = InstalledForEveryone();
  Answer(0);
  const RunResult run = testing_support::RunProgram(
      {"/usr/bin/unshare", "--user", "--", (installed / "tidyhand").string(), "--clean"}, Options());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFile(vistrel_ / "config.ini"), "[view]\n");
  EXPECT_FALSE(std::filesystem::exists(log_));
  EXPECT_FALSE(std::filesystem::exists(vistrel_ / "stat")) << "no library wrote its records";
}

// The user's own install under a umask of 002, with a group of the user's own, run by an ordinary
// account: the install, the home and the viewer's files are open to that group for writing, which
// is the user's alone. The way checks through, the library is loaded, the log is written and the
// configuration is reset.
TEST_F(TidyhandRun, AUsersOwnInstallUnderUmask002WithAPrivateGroupWorks) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to run the program as an account of its own";
  if (const std::string why = testing_support::WhyOtherUsersCannotRunHere(); !why.empty())
    GTEST_SKIP() << why;
  if (testing_support::RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"})
          .exit_code != 0)
    GTEST_SKIP() << "no mount namespace can be made here, to lay an account list over the system's";
  constexpr uid_t kUser = 61238;
  const std::string id = std::to_string(kUser);
  const std::filesystem::path lock_folder = "/tmp/tidyhand-" + id;
  std::filesystem::remove_all(lock_folder);
  // The account and its group, in lists of the run's own laid over the system's.
  WriteFile(home_ / "passwd", ReadFile("/etc/passwd") + "walker:x:" + id + ":" + id +
                                  "::" + home_.path().string() + ":/bin/sh\n");
  WriteFile(home_ / "group", ReadFile("/etc/group") + "walker:x:" + id + ":\n");
  const std::filesystem::path app = home_ / "app";
  std::filesystem::create_directories(app);
  for (const char* name : {"tidyhand", "kitbase.dll"})
    std::filesystem::copy_file(testing_support::BinDir() / name, app / name);
  WriteFile(vistrel_ / "config.ini", "[view]\n");
  WriteFile(log_.string() + ".on", "");
  GiveHomeTo(kUser);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    const mode_t mode = (info.st_mode & 0111) != 0 ? 0775 : 0664;
    ASSERT_TRUE(S_ISLNK(info.st_mode) || ::chmod(entry.path().c_str(), mode) == 0);
  }
  ASSERT_EQ(::chmod(home_.path().c_str(), 0775), 0);
  Answer(0);
  RunOptions options = Options(false);
  options.unset = {"XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  options.env["ASAN_OPTIONS"] = testing_support::SanitizerOptionsWithPreload();
  const RunResult run = testing_support::RunProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
       "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" /etc/group && umask 002 && exec "
       "/usr/bin/setpriv --reuid=" +
           id + " --regid=" + id + " --clear-groups /usr/bin/faketime -f '+0 x100' \"$2\" --clean",
       (home_ / "passwd").string(), (home_ / "group").string(), (app / "tidyhand").string()},
      options);
  std::filesystem::remove_all(lock_folder);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(std::filesystem::exists(vistrel_ / "config.ini")) << "the reset was done";
  EXPECT_TRUE(LogShows(log_, WhatARunWrites({"CleanConfig"})));
  EXPECT_NE(ReadFile(vistrel_ / "stat/events.jsonl").find("\"action\":\"run\""), std::string::npos)
      << "the library was loaded";
  struct stat log;
  ASSERT_EQ(::stat(log_.c_str(), &log), 0);
  EXPECT_EQ(log.st_mode & 0777, 0600u) << "the log is the user's alone";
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
  const std::string prlimit = testing_support::RequireTool("prlimit");
  if (prlimit.empty())
    return;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + (c.log_on ? ", log on" : ", log off"));
    std::filesystem::remove_all(vistrel_);
    std::filesystem::remove(home_ / "asked");
    if (c.log_on)
      WriteFile(log_.string() + ".on", "");
    const RunResult run =
        testing_support::RunProgram({prlimit, c.limit, program_.string(), "--clean"}, Options());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(home_ / "asked")) << "the reset still asked";
    if (!c.log_on)
      continue;
    const std::string log = ReadFile(log_);
    EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << log;
    EXPECT_TRUE(LogShowsPartOf(log_, WhatARunWrites({"CleanConfig"})));
  }
}

// A time zone that names a FIFO, by any of the names the C library resolves: the library would open
// it at the first conversion and wait for a writer for ever, the log's first line with the log
// on, the statistics library's report with it off. The zone counts as unset, and the run ends.
TEST_F(TidyhandRun, ATimeZoneThatNamesAFifoHoldsNothingUp) {
  const std::filesystem::path zones = home_ / "zones";
  std::filesystem::create_directories(zones);
  ASSERT_EQ(::mkfifo((zones / "Fifo").c_str(), 0600), 0);
  const std::string fifo = (zones / "Fifo").string();
  struct Case {
    const char* what;
    std::string tz;
    bool in_zone_folder;  // TZDIR names the folder
  } cases[] = {
      {"a path", fifo, false},
      {"a path after a colon", ":" + fifo, false},
      {"a name in the zone folder", "Fifo", true},
      {"a name in the zone folder after a colon", ":Fifo", true},
  };
  for (const Case& c : cases) {
    for (const bool log_on : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (log_on ? ", log on" : ", log off"));
      std::filesystem::remove_all(vistrel_);
      if (log_on)
        WriteFile(log_.string() + ".on", "");
      RunOptions options = Options();
      options.timeout = 30s;
      options.env["TZ"] = c.tz;
      if (c.in_zone_folder)
        options.env["TZDIR"] = zones.string();
      const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_TRUE(run.output.empty()) << run.output;
      if (log_on) {
        EXPECT_TRUE(LogShows(log_, WhatARunWrites({"CleanConfig"})));
      } else {
        EXPECT_TRUE(testing_support::LogStatements(log_).empty());
      }
    }
  }
}

// Every way into the language's termination ends the run at once with exit code 0, nothing on the
// console and one line to the system log that says what is known: an allocation failure under way
// is told as such; anything else, an allocation failure whose own exception could not be made
// among it, as "terminate".
TEST_F(TidyhandRun, EveryWayIntoTerminationEndsWithZeroAndOneLineToTheSystemLog) {
  if (testing_support::ProgramsAreSanitized())
    GTEST_SKIP() << "a sanitized program keeps its own allocator";
  // The system log as the program reaches it: a datagram socket of the test's own.
  const std::filesystem::path socket_path = home_ / "log.sock";
  const platform::File owned_logger(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int logger = owned_logger.get();
  ASSERT_GE(logger, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(logger, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto received = [logger] {
    std::vector<std::string> messages;
    char message[2048];
    for (ssize_t got; (got = ::recv(logger, message, sizeof message, MSG_DONTWAIT)) >= 0;)
      messages.emplace_back(message, static_cast<std::size_t>(got));
    return messages;
  };

  struct Case {
    const char* how;
    const char* said;
  } cases[] = {
      {"bad_alloc", "tidyhand ended: out of memory"},
      {"other", "tidyhand ended: terminate"},
      {"none", "tidyhand ended: terminate"},
      {"unmade", "tidyhand ended: terminate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Answer(0);
    RunOptions options = Options();
    options.timeout = 30s;
    options.env["LD_PRELOAD"] = (testing_support::TestBinDir() / "terminating_preload.so").string();
    options.env["TERMINATING_HOW"] = c.how;
    options.env["TERMINATING_SYSTEM_LOG"] = socket_path.string();
    const RunResult run = testing_support::RunProgram({program_.string(), "--clean"}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(Asked().empty()) << "ended at its wait, before anything was asked";
    const std::vector<std::string> messages = received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "<15>tidyhand[" + std::to_string(run.pid) + "]: " + c.said);
  }
}

}  // namespace
