// The Debian package as a user installs it: dpkg -i, the installed program run end to end from its
// installed place (the helper it starts is the installed, signed one), then dpkg --purge, after
// which nothing of the package is left on the machine. And every program and library in it built
// as hardened as the distribution builds its own, by Debian's hardening-check, and without one tag
// of lintian's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_log.h"
#include "tests/support/test_support.h"
#include "tests/support/tools.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::RequireTool;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SplitLines;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::filesystem::path kPackages = TIDYHAND_PACKAGE_DIR;

// The one package that the fixture made.
std::filesystem::path ThePackage() {
  std::vector<std::filesystem::path> packages;
  for (const auto& entry : std::filesystem::directory_iterator(kPackages)) {
    if (entry.path().extension() == ".deb")
      packages.push_back(entry.path());
  }
  EXPECT_EQ(packages.size(), 1u) << "one package in " << kPackages;
  return packages.empty() ? std::filesystem::path() : packages[0];
}

bool IsElf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  return in && std::equal(magic, magic + 4,
                          "\x7f"
                          "ELF");
}

bool Installed() {
  const RunResult query = RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "tidyhand"});
  return query.output.find("install ok installed") != std::string::npos;
}

// The paths the package holds, as dpkg lists them ("/." and folders the system has anyway left out).
std::vector<std::filesystem::path> PackageFiles(const std::filesystem::path& package) {
  std::vector<std::filesystem::path> files;
  const RunResult names =
      RunProgram({"/bin/sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -t", package.string()});
  for (std::string name : SplitLines(names.output)) {
    if (name.rfind("./", 0) == 0)
      name.erase(0, 1);
    if (name.empty() || name == "/" || name.back() == '/')
      continue;
    files.emplace_back(name);
  }
  return files;
}

TEST(DebianPackage, InstallsRunsItsOwnSignedHelperAndLeavesNothingWhenPurged) {
  if (::getuid() != 0)
    GTEST_SKIP() << "installing a package needs root";
  if (Installed())
    GTEST_SKIP() << "tidyhand is installed on this machine already, and is left as it is";
  const std::filesystem::path package = ThePackage();
  ASSERT_FALSE(package.empty());
  const std::vector<std::filesystem::path> files = PackageFiles(package);
  ASSERT_FALSE(files.empty());

  const RunResult install = RunProgram({"/usr/bin/dpkg", "-i", package.string()});
  ASSERT_EQ(install.exit_code, 0) << install.output;
  struct Purge {
    ~Purge() { RunProgram({"/usr/bin/dpkg", "--purge", "tidyhand"}); }
  } purge_on_every_way_out;

  EXPECT_EQ(std::filesystem::read_symlink("/usr/bin/tidyhand"), "../lib/vistrel/tidyhand");
  for (const char* companion : {"/usr/lib/vistrel/kitbase.dll", "/usr/lib/vistrel/vrhelper.exe"})
    EXPECT_TRUE(std::filesystem::is_regular_file(companion)) << companion;
  const RunResult verify = RunProgram({"/usr/bin/tidysign", "verify", "/usr/lib/vistrel/vrhelper.exe"});
  EXPECT_EQ(verify.exit_code, 0) << verify.output;

  // The installed program, started as a user starts it, in a throwaway home.
  TempDir home;
  const std::filesystem::path log = home / ".config/Vistrel/Log/tidyhand.log";
  WriteFile(log.string() + ".on", "");
  RunOptions options;
  options.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
  options.unset = {"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"};
  options.cwd = home.path();
  options.fast_clock = true;
  const RunResult run = RunProgram({"/usr/bin/tidyhand", "--optimize"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::filesystem::path helper_log = home / ".config/Vistrel/Log/vrhelper.log";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(helper_log); }, 10s))
      << "the installed helper ran";
  EXPECT_TRUE(testing_support::LogShows(log, testing_support::WhatARunWrites({"StartHelper"})));
  EXPECT_NE(ReadFile(home / ".config/Vistrel/stat/events.jsonl").find("\"action\":\"run\""),
            std::string::npos)
      << "the installed statistics library recorded the run";

  const RunResult removed = RunProgram({"/usr/bin/dpkg", "--purge", "tidyhand"});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_FALSE(Installed());
  for (const std::filesystem::path& file : files)
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << file << " is left";
  for (const char* folder : {"/usr/lib/vistrel", "/usr/share/doc/tidyhand"})
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " is left";
}

// The package unpacked as it ships, in a folder of its own.
class UnpackedPackage {
 public:
  UnpackedPackage() {
    const std::filesystem::path package = ThePackage();
    if (package.empty())
      return;
    const RunResult unpack =
        RunProgram({"/usr/bin/dpkg-deb", "-x", package.string(), folder_.path().string()});
    EXPECT_EQ(unpack.exit_code, 0) << unpack.output;
  }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // Its programs and libraries, by their installed names.
  std::vector<std::pair<std::string, std::filesystem::path>> ElfFiles() const {
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
      if (entry.is_regular_file() && !entry.is_symlink() && IsElf(entry.path()))
        files.emplace_back("/" + std::filesystem::relative(entry.path(), folder()).string(), entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  TempDir folder_;
};

// The package's architecture, as dpkg names it.
std::string PackageArchitecture() {
  const RunResult field = RunProgram({"/usr/bin/dpkg-deb", "-f", ThePackage().string(), "Architecture"});
  const std::vector<std::string> lines = SplitLines(field.output);
  return lines.empty() ? std::string() : lines[0];
}

// Every ELF file of the package passes hardening-check: no line of its report says "no", but for
// the ones hardening-check itself ignores (a library is no PIE), control-flow protection, and the
// branch protection of other processors. Control-flow protection is the x86 marking, which the
// linker keeps only when every object it links carries it, and the C library's start files carry
// it on neither Debian 12 nor 13 (nor do Debian's own programs): the next test reads the marking
// itself. Branch protection, in Debian 13's report, is the AArch64 marking (BTI, PAC), which no
// program of another processor carries.
TEST(DebianPackage, EveryProgramAndLibraryIsHardened) {
  // Debian's devscripts.
  const std::string hardening_check = RequireTool("hardening-check");
  if (hardening_check.empty())
    return;
  const UnpackedPackage unpacked;
  const bool aarch64 = PackageArchitecture() == "arm64";
  std::vector<std::string> checked;
  for (const auto& [name, file] : unpacked.ElfFiles()) {
    checked.push_back(name);
    const RunResult report = RunProgram({hardening_check, file.string()});
    EXPECT_NE(report.output.find("Stack protected:"), std::string::npos) << name << "\n" << report.output;
    for (const std::string& line : SplitLines(report.output)) {
      const std::size_t colon = line.find(": ");
      if (colon == std::string::npos || line.find("Control flow integrity") != std::string::npos ||
          (!aarch64 && line.find("Branch Protection") != std::string::npos)) {
        continue;
      }
      const std::string verdict = line.substr(colon + 2);
      if (verdict.rfind("no", 0) == 0 && verdict.find("(ignored)") == std::string::npos)
        ADD_FAILURE() << name << ":" << line;
    }
  }
  EXPECT_EQ(checked,
            (std::vector<std::string>{"/usr/bin/tidysign", "/usr/lib/vistrel/kitbase.dll",
                                      "/usr/lib/vistrel/tidyhand", "/usr/lib/vistrel/vrhelper.exe"}));
}

const char kControlFlowMarking[] = "x86 feature: IBT, SHSTK";

// What `readelf -n` shows of `file`, one entry per object: the archive's members one by one.
std::vector<std::pair<std::string, std::string>> Notes(const std::string& readelf,
                                                       const std::filesystem::path& file) {
  const RunResult notes = RunProgram({readelf, "-n", "--wide", file.string()});
  EXPECT_EQ(notes.exit_code, 0) << file << "\n" << notes.output;
  std::vector<std::pair<std::string, std::string>> objects;
  for (const std::string& line : SplitLines(notes.output)) {
    if (line.rfind("File: ", 0) == 0) {
      objects.emplace_back(line.substr(6), "");
    } else if (!line.empty()) {
      if (objects.empty())
        objects.emplace_back(file.string(), "");
      objects.back().second += line + "\n";
    }
  }
  if (objects.empty())
    objects.emplace_back(file.string(), "");
  return objects;
}

// The control-flow protection (-fcf-protection) marks every object that the build compiles for the
// package's programs and libraries, and every static library they are linked from; the linked files
// carry the marking whenever the C library's start files, which every link takes, carry it too.
TEST(DebianPackage, ControlFlowProtectionMarksEveryObjectOfOurs) {
  if (PackageArchitecture() != "amd64")
    GTEST_SKIP() << "the marking read here is that of x86-64";
  const std::string readelf = RequireTool("readelf");
  if (readelf.empty())
    return;
  const std::filesystem::path build = TIDYHAND_BUILD_DIR;
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"product", "logutils", "stat", "launch", "platform", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(build / folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".o")
        files.push_back(entry.path());
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(build / "lib")) {
    if (entry.is_regular_file() && entry.path().extension() == ".a")
      files.push_back(entry.path());
  }
  std::size_t objects = 0;
  for (const auto& file : files) {
    for (const auto& [object, notes] : Notes(readelf, file)) {
      ++objects;
      EXPECT_NE(notes.find(kControlFlowMarking), std::string::npos) << object << " lacks the marking";
    }
  }
  EXPECT_GT(objects, 20u) << "the build's objects were not found in " << build;

  std::vector<std::string> unmarked_start_files;
  for (const char* start_file : {"Scrt1.o", "crti.o", "crtbeginS.o", "crtendS.o", "crtn.o"}) {
    const RunResult found =
        RunProgram({TIDYHAND_CXX_COMPILER, std::string("-print-file-name=") + start_file});
    const std::vector<std::string> path = SplitLines(found.output);
    ASSERT_FALSE(path.empty()) << start_file;
    for (const auto& [object, notes] : Notes(readelf, path[0])) {
      if (notes.find(kControlFlowMarking) == std::string::npos)
        unmarked_start_files.push_back(object);
    }
  }
  if (unmarked_start_files.empty()) {
    const UnpackedPackage unpacked;
    for (const auto& [name, file] : unpacked.ElfFiles()) {
      EXPECT_NE(Notes(readelf, file).at(0).second.find(kControlFlowMarking), std::string::npos)
          << name << " lost the marking that every object it was linked from carries";
    }
  } else {
    std::string list;
    for (const std::string& object : unmarked_start_files)
      list += " " + object;
    std::printf("The C library's start files lack the marking, so the linked files do too:%s\n",
                list.c_str());
  }
}

// lintian finds nothing in the package, down to its informational tags (-I): no error, warning or
// hardening tag.
TEST(DebianPackage, LintianFindsNothing) {
  const std::string lintian = RequireTool("lintian");
  if (lintian.empty())
    return;
  const std::filesystem::path package = ThePackage();
  ASSERT_FALSE(package.empty());
  RunOptions options;
  options.timeout = 240s;
  const RunResult report =
      RunProgram({lintian, "-I", "--fail-on", "error,warning,info", package.string()}, options);
  EXPECT_EQ(report.exit_code, 0) << report.output;
}

// Nothing in the package names the folders it was built in: two builds of the same commit in two
// folders give the same package.
TEST(DebianPackage, NoProgramOrLibraryNamesTheFoldersItWasBuiltIn) {
  const UnpackedPackage unpacked;
  const std::vector<std::pair<std::string, std::filesystem::path>> files = unpacked.ElfFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& [name, file] : files) {
    const std::string bytes = ReadFile(file);
    for (const std::string folder : {TIDYHAND_SOURCE_DIR, TIDYHAND_BUILD_DIR})
      EXPECT_EQ(bytes.find(folder), std::string::npos) << name << " names " << folder;
  }
}

}  // namespace
