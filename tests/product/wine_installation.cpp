// The scenarios on Windows: the Windows build under Wine, in a prefix that ctest boots once for each
// architecture and lends to one scenario at a time (tests/CMakeLists.txt). The program folder is
// C:\Program Files\Vistrel Viewer; the user's application-data folder is the prefix's
// AppData\Roaming, or wherever the shell's folder settings in the registry point it.
//
// The program is a test build of tidyhand.exe that links the stand-ins the table of platform
// services in docs/design.md names for the Windows scenarios, each reading its answer from a file
// written here (the shipped tidyhand.exe runs for ProgramRun::as_shipped).
// The fast clock of the Linux runs cannot serve here: libfaketime does not reach the 64-bit time
// calls of the 32-bit Wine, and a Wine server that starts under it may spin.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launch/certificates.h"
#include "tests/product/installation.h"
#include "tests/support/tools.h"
#include "tests/support/wine_prefix.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

const char* const kShellFolders =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders)";
const char* const kDefaultAppData = R"(%USERPROFILE%\AppData\Roaming)";

struct Architecture {
  const char* platform;       // the test suite's name
  const char* build;          // the Windows build tree
  const char* loader;         // Wine's loader for its programs
  const char* prefix_folder;  // the name of its booted prefix in TIDYHAND_WINE_PREFIXES
};

const Architecture kArchitectures[] = {
    {"WindowsX64", TIDYHAND_WINDOWS_BUILD_DIR, "/usr/lib/wine/wine64", "x64"},
    {"WindowsX86", TIDYHAND_WINDOWS_X86_BUILD_DIR, "/usr/lib/wine/wine", "x86"},
};

class WineInstallation : public Installation {
 public:
  explicit WineInstallation(const Architecture& architecture)
      : build_(architecture.build),
        loader_(architecture.loader),
        prefix_(std::filesystem::path(TIDYHAND_WINE_PREFIXES) / architecture.prefix_folder) {}

  ~WineInstallation() override {
    if (std::filesystem::exists(MovedMarker()))
      RestoreAppData();
  }

  // Lays the installation out afresh, after whatever an earlier scenario left in the prefix.
  void SetUp() {
    const std::string loader = RequireTool(loader_);
    osslsigncode_ = RequireTool("osslsigncode");
    if (loader.empty() || osslsigncode_.empty())
      return;
    ASSERT_TRUE(std::filesystem::is_directory(prefix_.path() / "drive_c"))
        << prefix_.path() << " was not booted: ctest boots it in the fixture windows_scenarios_prefix";
    if (std::filesystem::exists(MovedMarker()))
      RestoreAppData();
    app_data_ = prefix_.Roaming();
    ASSERT_FALSE(app_data_.empty());
    std::filesystem::remove_all(app_data_ / "Vistrel");
    std::filesystem::remove_all(ProgramFolder());
    std::filesystem::remove(ProgramFolder().parent_path() / "kitbase.dll");
    std::filesystem::create_directories(ProgramFolder());
    std::filesystem::create_directories(Scratch());
    std::filesystem::copy_file(build_ / "tests/bin/scripted/tidyhand.exe", ProgramFolder() / "tidyhand.exe");
    PlaceStatisticsLibrary("all", ProgramFolder());
    record_ = work_ / "record";
    SetAnswer(Answer::kNo);
  }

  std::filesystem::path ProgramFolder() const override {
    return prefix_.path() / "drive_c/Program Files/Vistrel Viewer";
  }
  std::filesystem::path AppData() const override { return app_data_; }
  std::filesystem::path Scratch() const override { return work_ / "scratch"; }

  // Drive C: is the prefix's drive_c, Z: the host's root. A host name with a backslash in it has no
  // Windows name.
  std::string Shown(const std::filesystem::path& path) const override {
    const std::filesystem::path whole = std::filesystem::absolute(path).lexically_normal();
    EXPECT_EQ(whole.string().find('\\'), std::string::npos) << whole;
    const std::filesystem::path inside = whole.lexically_relative(prefix_.path() / "drive_c");
    std::string shown =
        !inside.empty() && *inside.begin() != ".." ? "C:/" + inside.string() : "Z:" + whole.string();
    for (char& c : shown) {
      if (c == '/')
        c = '\\';
    }
    return shown;
  }

  void PlaceStatisticsLibrary(const std::string& variant, const std::filesystem::path& folder) override {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(variant == "shipped" ? build_ / "bin/kitbase.dll"
                                                    : build_ / "tests/bin/stat" / variant / "kitbase.dll",
                               folder / "kitbase.dll", std::filesystem::copy_options::overwrite_existing);
  }

  // Signed with osslsigncode, with an RSA key: Wine's verification knows no elliptic curves.
  void PlaceHelper(const std::filesystem::path& where, const std::string& publisher) override {
    std::filesystem::create_directories(where.parent_path());
    std::filesystem::remove(where);
    const std::filesystem::path helper = build_ / "bin/vrhelper.exe";
    if (publisher.empty()) {
      std::filesystem::copy_file(helper, where);
      return;
    }
    Key key = MakeRsaKey();
    Cert certificate = MakeCert(Named(publisher), key.get());
    WritePem(work_ / "cert.pem", certificate.get());
    WritePem(work_ / "key.pem", key.get());
    const RunResult signed_run = RunProgram({osslsigncode_, "sign", "-certs", (work_ / "cert.pem").string(),
                                             "-key", (work_ / "key.pem").string(), "-h", "sha256", "-in",
                                             helper.string(), "-out", where.string()});
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.output;
  }

  // The shell's folder setting for the user's AppData, as a user whose profile lies elsewhere has
  // it. A marker in the prefix says that it was moved, so that the next installation puts it back
  // even after a scenario that did not end.
  void MoveAppData(const std::filesystem::path& folder) override {
    std::filesystem::create_directories(folder);
    WriteFile(MovedMarker(), "");
    SetShellFolder("REG_SZ", Shown(folder));
    app_data_ = folder;
  }

  void SetRelativeAppData(const std::string& name) override {
    std::string shown = name;
    for (char& c : shown) {
      if (c == '/')
        c = '\\';
    }
    WriteFile(MovedMarker(), "");
    SetShellFolder("REG_SZ", shown);
  }

  void SetAnswer(Answer answer) override {
    WriteFile(work_ / "answer", answer == Answer::kYes ? "6" : answer == Answer::kNo ? "7" : "0");
  }

  std::vector<Question> Asked() const override {
    const std::filesystem::path record = work_ / "asked";
    const std::vector<std::string> lines =
        std::filesystem::exists(record) ? SplitLines(ReadFile(record)) : std::vector<std::string>{};
    std::vector<Question> asked;
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
      EXPECT_EQ(lines[i + 2], "--end--");
      asked.push_back({lines[i], lines[i + 1]});
    }
    return asked;
  }

  RunResult Run(const ProgramRun& run) override {
    RunOptions options = Options();
    options.cwd = Scratch();
    options.timeout = 120s;
    options.env["STAT_RECORD"] = Shown(record_);
    options.env["QUESTION_RECORD"] = Shown(work_ / "asked");
    options.env["QUESTION_ANSWER"] = Shown(work_ / "answer");
    options.env["QUESTION_EVENTS"] = Shown(record_);
    if (!run.search_folder.empty())
      options.env["WINEPATH"] = Shown(run.search_folder);
    const std::filesystem::path program = ProgramFolder() / "tidyhand.exe";
    // The program is put in place as a new file, never written over: a Wine process that an
    // earlier run left ending may still map the old one.
    const auto put = [&](const std::filesystem::path& from) {
      std::filesystem::remove(program);
      std::filesystem::copy_file(from, program);
    };
    if (run.as_shipped)
      put(build_ / "bin/tidyhand.exe");
    std::vector<std::string> argv = {loader_, Shown(program)};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    RunResult result = RunProgram(argv, options);
    if (run.as_shipped)
      put(build_ / "tests/bin/scripted/tidyhand.exe");
    return result;
  }

  // The Windows ids are Wine's own, which the host does not see.
  std::optional<std::string> LogIds(const RunResult&) const override { return std::nullopt; }

  std::chrono::milliseconds HelperSettles() const override { return 3s; }

 private:
  // Wine names the host's files in the character set of the host's locale: a UTF-8 one, so that
  // every Windows name has a host name.
  RunOptions Options() const {
    RunOptions options = prefix_.Options();
    options.env["LC_ALL"] = "C.UTF-8";
    return options;
  }

  std::filesystem::path MovedMarker() const { return prefix_.path() / "app-data-moved"; }

  void SetShellFolder(const char* type, const std::string& value) {
    const RunResult set = RunProgram(
        {loader_, "reg", "add", kShellFolders, "/v", "AppData", "/t", type, "/d", value, "/f"}, Options());
    ASSERT_EQ(set.exit_code, 0) << set.output;
  }

  void RestoreAppData() {
    SetShellFolder("REG_EXPAND_SZ", kDefaultAppData);
    std::filesystem::remove(MovedMarker());
  }

  std::filesystem::path build_;
  std::string loader_;
  std::string osslsigncode_;
  WinePrefix prefix_;
  TempDir work_;
  std::filesystem::path app_data_;
};

}  // namespace

std::vector<std::string> ScenarioPlatforms() {
  std::vector<std::string> platforms;
  for (const Architecture& architecture : kArchitectures) {
    if (std::string(architecture.build) != "")
      platforms.push_back(architecture.platform);
  }
  return platforms;
}

std::unique_ptr<Installation> Install(const std::string& platform) {
  for (const Architecture& architecture : kArchitectures) {
    if (platform == architecture.platform) {
      auto installation = std::make_unique<WineInstallation>(architecture);
      installation->SetUp();
      return installation;
    }
  }
  ADD_FAILURE() << "no Windows build for " << platform;
  return nullptr;
}

}  // namespace testing_support
