#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/module.h"
#include "stat/stat_client.h"
#include "tests/stat/recorded_calls.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_home.h"
#include "tests/support/tools.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Calls;
using testing_support::ReadFile;
using testing_support::Recorded;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::WriteFile;

// The real program, copied into a folder laid out per case, with the stand-in zenity recording
// into the same file as the library. Each call is recorded with the folder the library was
// loaded from. Here, what only Linux can show: who owns the library and may write to it. Where
// the library is looked for, and its calls, are scenarios of every platform (scenarios.cpp).
class StatRunTest : public testing::Test {
 protected:
  void SetUp() override {
    home_.AlsoRecordQuestionsIn(record_);
    std::filesystem::create_directories(app_ / "bin");
    std::filesystem::copy_file(testing_support::BinDir() / "tidyhand", app_ / "bin/tidyhand");
  }
  void Place(const std::string& variant, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(testing_support::RecordingLibrary(variant), folder / "kitbase.dll");
  }
  // Runs the program, started through `launcher` when one is given (its words go first).
  testing_support::RunResult Tidyhand(std::map<std::string, std::string> extra_env = {},
                                      std::vector<std::string> launcher = {}) {
    RunOptions options = home_.Options();
    options.env["STAT_RECORD"] = record_.string();
    options.env.merge(extra_env);
    options.cwd = home_ / "cwd";
    std::filesystem::create_directories(options.cwd);
    launcher.insert(launcher.end(), {(app_ / "bin/tidyhand").string(), "--clean"});
    return testing_support::RunProgram(launcher, options);
  }

  testing_support::ThrowawayHome home_;
  std::filesystem::path app_ = home_ / "app";
  std::filesystem::path record_ = home_ / "record";
};

// A library that someone else could have put beside the program, or changed, is not loaded: it
// counts as missing, and the run ends after the wait.
TEST_F(StatRunTest, ALibraryThatAnotherUserCouldHavePutThereIsMissing) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& library)> make;
  } cases[] = {
      {"writable by others",
       [](const std::filesystem::path& library) {
         std::filesystem::permissions(library, std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
       }},
      {"in a folder that others may write to",
       [](const std::filesystem::path& library) {
         std::filesystem::permissions(library.parent_path(), std::filesystem::perms::all);
       }},
      {"another user's",
       [](const std::filesystem::path& library) { ASSERT_EQ(::chown(library.c_str(), 61237, 61237), 0); }},
      // Open to its owner alone, but the owner is not the user: they could put any file there.
      {"in another user's folder",
       [](const std::filesystem::path& library) {
         ASSERT_EQ(::chown(library.parent_path().c_str(), 61237, 61237), 0);
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.what).find("another user's") != std::string::npos && ::getuid() != 0)
      continue;  // only root can give a file away
    SCOPED_TRACE(c.what);
    std::filesystem::remove(app_ / "bin/kitbase.dll");
    ASSERT_EQ(::chown((app_ / "bin").c_str(), ::getuid(), ::getgid()), 0);
    std::filesystem::permissions(app_ / "bin", std::filesystem::perms::owner_all);
    std::filesystem::remove(record_);
    Place("all", app_ / "bin");
    c.make(app_ / "bin/kitbase.dll");
    const auto run = Tidyhand();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(Recorded(record_), Calls{}) << "no library, no question, no close";
  }
}

// The library's folder is swapped for another right before the load, as someone who may rename
// in the folder above could swap it. Where that is another user's folder, no library at all is
// loaded: they could have swapped anything on the way. Where the way is the user's own, the library
// loaded is the one that was checked, wherever the swap moved it, never the one swapped in.
TEST_F(StatRunTest, ASwapBetweenTheCheckAndTheLoadNeverLoadsWhatWasSwappedIn) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to give folders to another user";
  const struct Case {
    const char* what;
    bool strangers_folder_above;
    Calls recorded;
  } cases[] = {
      {"another user's folder above the library's", true, Calls{}},
      // The checked library now lies in "decoy", and all its calls are made (the one swapped in
      // lacks WaitStatComplete).
      {"the user's own way",
       false,
       {"decoy StartStat", "decoy SendStatUrl tyhand run", "question", "decoy WaitStatComplete 2000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(app_ / "decoy");
    std::filesystem::remove(app_ / "bin/kitbase.dll");
    std::filesystem::remove(record_);
    Place("all", app_ / "bin");
    Place("no_wait", app_ / "decoy");
    ASSERT_EQ(::chown((app_ / "decoy").c_str(), 61237, 61237), 0);
    ASSERT_EQ(::chown((app_ / "decoy/kitbase.dll").c_str(), 61237, 61237), 0);
    const uid_t above = c.strangers_folder_above ? 61237 : ::getuid();
    ASSERT_EQ(::chown(app_.c_str(), above, above), 0);
    const auto run = Tidyhand({{"LD_PRELOAD", (testing_support::TestBinDir() / "swap_preload.so").string()},
                               {"ASAN_OPTIONS", testing_support::SanitizerOptionsWithPreload()},
                               {"TIDYHAND_SWAP_BEFORE", "dlopen"},
                               {"TIDYHAND_SWAP_A", (app_ / "bin").string()},
                               {"TIDYHAND_SWAP_B", (app_ / "decoy").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Recorded(record_), c.recorded);
    // Back in their places for the next case.
    if (std::filesystem::exists(app_ / "decoy/tidyhand")) {
      ASSERT_EQ(
          ::renameat2(AT_FDCWD, (app_ / "bin").c_str(), AT_FDCWD, (app_ / "decoy").c_str(), RENAME_EXCHANGE),
          0);
    }
    ASSERT_EQ(::chown(app_.c_str(), ::getuid(), ::getgid()), 0);
  }
}

// Where each user has a group of their own and a umask of 002, the program's folder and the library
// are open to that group for writing: the group is the user's alone, so the library is the user's
// own and is loaded. A group that is not the user's alone still makes it missing, and so does an
// access list that names another user: the group's write bit is then the list's mask, and the
// other user may write. Another member may be named by any of the system's sources: the list of
// groups, /etc/gshadow (read as root), or the lookup of the group alone, as a directory service
// that does not list its groups answers.
TEST_F(StatRunTest, AGroupWriteCountsAsTheUsersOwnOnlyForTheUsersPrivateGroup) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, whose own group is root's alone, to give files to another group";
  const struct passwd* daemon = ::getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  struct Case {
    const char* what;
    gid_t group;
    bool loaded;
    const char* listed_writer;  // a file to which another user may write by an access list
    const char* group_entry;    // an entry of the group list as the run sees it: root's own, or one more
    const char* gshadow_entry;  // root's entry of /etc/gshadow as the run sees it
    bool lookup_names_daemon;   // the group's lookup lists daemon, whom the list of groups does not show
  } cases[] = {
      {"the user's private group", 0, true, nullptr, nullptr, nullptr, false},
      {"another account's primary group", daemon->pw_gid, false, nullptr, nullptr, nullptr, false},
      {"the user's private group, another user listed on the library", 0, false, "bin/kitbase.dll", nullptr,
       nullptr, false},
      {"the user's private group, another user listed on the folder", 0, false, "bin", nullptr, nullptr,
       false},
      {"the user's private group, a group list of the run's own", 0, true, nullptr, "staff0:x:61240:daemon",
       nullptr, false},
      {"the user's group, with another member", 0, false, nullptr, "root:x:0:daemon", nullptr, false},
      {"the user's group, its number also another group's with a member", 0, false, nullptr,
       "staff0:x:0:daemon", nullptr, false},
      {"the user's private group, root alone in /etc/gshadow", 0, true, nullptr, nullptr, "root:*::root",
       false},
      {"the user's group, a member listed only in /etc/gshadow", 0, false, nullptr, nullptr, "root:*::daemon",
       false},
      {"the user's group, a member named only by its lookup", 0, false, nullptr, nullptr, nullptr, true},
  };
  // The cases with lists of their own need a mount namespace of the run's own.
  const std::string unshare = testing_support::RequireTool("unshare");
  if (unshare.empty())
    return;
  const bool own_mount_namespace =
      testing_support::RunProgram({unshare, "--mount", "--propagation", "private", "/bin/true"}).exit_code ==
      0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.group_entry != nullptr || c.gshadow_entry != nullptr) && !own_mount_namespace) {
      std::printf("left out, no mount namespace can be made here: %s\n", c.what);
      continue;
    }
    if (c.gshadow_entry != nullptr && !std::filesystem::exists("/etc/gshadow")) {
      std::printf("left out, no /etc/gshadow to lay another over: %s\n", c.what);
      continue;
    }
    // A folder of its own for each case: an access list stays with the folder it was given to.
    std::filesystem::remove_all(app_ / "bin");
    std::filesystem::create_directories(app_ / "bin");
    std::filesystem::copy_file(testing_support::BinDir() / "tidyhand", app_ / "bin/tidyhand");
    std::filesystem::remove(record_);
    Place("all", app_ / "bin");
    for (const std::filesystem::path& file : {app_ / "bin", app_ / "bin/kitbase.dll"}) {
      ASSERT_EQ(::chown(file.c_str(), 0, c.group), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0775), 0);
    }
    if (c.listed_writer != nullptr &&
        !testing_support::LetAnotherUserWrite(app_ / c.listed_writer, daemon->pw_uid))
      GTEST_SKIP() << "the file system keeps no access lists: " << std::strerror(errno);
    // The run sees lists of its own, each laid over the system's in a mount namespace of its own:
    // the system's with root's entry replaced, or with one more.
    std::vector<std::pair<std::string, const char*>> lists;
    if (c.group_entry != nullptr)
      lists.emplace_back("group", c.group_entry);
    if (c.gshadow_entry != nullptr)
      lists.emplace_back("gshadow", c.gshadow_entry);
    std::string binds;
    for (const auto& [name, entry] : lists) {
      const std::string system = "/etc/" + name;
      const bool replaces_root = std::string(entry).rfind("root:", 0) == 0;
      std::string text;
      for (const std::string& line : testing_support::SplitLines(ReadFile(system))) {
        if (!line.empty() && !(replaces_root && line.rfind("root:", 0) == 0))
          text += line + "\n";
      }
      WriteFile(home_ / name, text + entry + "\n");
      binds += "mount --bind '" + (home_ / name).string() + "' " + system + " && ";
    }
    std::vector<std::string> launcher;
    if (!lists.empty()) {
      launcher = {unshare,   "--mount", "--propagation",       "private", "--",
                  "/bin/sh", "-c",      binds + "exec \"$@\"", "sh"};
    }
    std::map<std::string, std::string> env;
    if (c.lookup_names_daemon) {
      env["LD_PRELOAD"] = (testing_support::TestBinDir() / "lookup_only_member.so").string();
      env["LOOKUP_ONLY_MEMBER"] = daemon->pw_name;
      env["ASAN_OPTIONS"] = testing_support::SanitizerOptionsWithPreload();
    }
    const auto run = Tidyhand(env, launcher);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    if (c.loaded) {
      EXPECT_EQ(Recorded(record_), (Calls{"bin StartStat", "bin SendStatUrl tyhand run", "question",
                                          "bin WaitStatComplete 2000"}));
    } else {
      EXPECT_EQ(Recorded(record_), Calls{}) << "no library, no question, no close";
    }
  }
}

// A program whose folder leaves no room for the library's name beside it: no cut or bare name
// stands in for that name, and the library in the folder above is the one found.
TEST_F(StatRunTest, AProgramFolderWithoutRoomForTheLibrarysNameFindsTheOneAbove) {
  const std::filesystem::path above = home_ / "above";
  // "<folder>/tidyhand" (258 characters) fits the limit of 259, "<folder>/kitbase.dll" (261) does not.
  const std::filesystem::path folder = above / std::string(249 - above.string().size() - 1, 'f');
  ASSERT_EQ(folder.string().size(), 249u) << "the throwaway home's own path is too long for this";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(app_ / "bin/tidyhand", folder / "tidyhand");
  Place("all", above);
  RunOptions options = home_.Options();
  options.env["STAT_RECORD"] = record_.string();
  const auto run = testing_support::RunProgram({(folder / "tidyhand").string(), "--ignored"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Recorded(record_),
            (Calls{"above StartStat", "above SendStatUrl tyhand run", "above WaitStatComplete 2000"}));
}

// A library is loaded through the descriptor of the file that was checked, the name the system's
// loader then gives it. It is found by the file name it was asked for, and never by the
// descriptor's number.
TEST(LoadedThroughItsDescriptor, ALibraryGoesByItsFileNameOnly) {
  const std::filesystem::path library = testing_support::RecordingLibrary("all");
  const platform::ModuleHandle loaded = platform::LoadModule(library.wstring().c_str());
  ASSERT_NE(loaded, nullptr);
  Dl_info where = {};
  ASSERT_NE(::dladdr(platform::FindExport(loaded, "SendStatUrl"), &where), 0);
  const std::string descriptor = std::filesystem::path(where.dli_fname).filename().string();
  EXPECT_EQ(std::filesystem::path(where.dli_fname).parent_path(), "/proc/self/fd");
  EXPECT_EQ(platform::FindLoadedModule(library.filename().wstring().c_str()), loaded);
  EXPECT_EQ(platform::FindLoadedModule(std::wstring(descriptor.begin(), descriptor.end()).c_str()), nullptr);
}

// A library loaded already under another name (here a link's) is handed out as it is. The
// descriptor's name that the system's loader then adds to it must keep naming that library's file:
// a later load of another library, whose checked file gets the same number, loads that library.
TEST(LoadedThroughItsDescriptor, ALibraryLoadedAlreadyLeavesNoNameThatLaterNamesAnotherFile) {
  TempDir dir;
  const std::filesystem::path first = testing_support::RecordingLibrary("no_start");
  const std::filesystem::path second = testing_support::RecordingLibrary("no_send");
  std::filesystem::create_symlink(first, dir / "another_name.so");
  void* early = ::dlopen((dir / "another_name.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(early, nullptr) << ::dlerror();
  const platform::ModuleHandle loaded_first = platform::LoadModule(first.wstring().c_str());
  EXPECT_EQ(loaded_first, early);
  const platform::ModuleHandle loaded_second = platform::LoadModule(second.wstring().c_str());
  ASSERT_NE(loaded_second, nullptr);
  EXPECT_NE(loaded_second, loaded_first);
  // Only the first variant lacks StartStat.
  EXPECT_EQ(platform::FindExport(loaded_first, "StartStat"), nullptr);
  EXPECT_NE(platform::FindExport(loaded_second, "StartStat"), nullptr);
}

TEST(StatPreloaded, ALibraryLoadedAlreadyIsUsedWithoutLookingForFiles) {
  TempDir dir;
  RunOptions options;
  options.env = {{"STAT_RECORD", (dir / "record").string()}};
  const auto run = testing_support::RunProgram({(testing_support::TestBinDir() / "stat_preloader").string(),
                                                testing_support::RecordingLibrary("no_start").string()},
                                               options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Recorded(dir / "record"),
            (Calls{"no_start SendStatUrl tyhand run", "no_start WaitStatComplete 2000"}));
}

}  // namespace
