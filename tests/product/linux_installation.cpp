// The scenarios on Linux: the Linux build of the program, copied into "Program Files/Vistrel
// Viewer" of a throwaway home, run with the home's stand-in zenity answering and the clock a
// hundred times as fast; the helper signed in the Linux format, as tidysign signs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/openssl/signed_file.h"
#include "tests/launch/certificates.h"
#include "tests/product/installation.h"
#include "tests/stat/recorded_calls.h"
#include "tests/support/throwaway_home.h"
#include "tools/tidysign/signing.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// `bytes` of a signed program without the signature appended to it.
std::string Unsigned(const std::string& bytes) {
  // Returns `bytes` unchanged when they are shorter than a trailer or the trailer does not parse,
  // so an unsigned file passes through as it is.
  platform::openssl::SignedLayout layout;
  if (bytes.size() < platform::openssl::kTrailerSize ||
      !platform::openssl::ParseTrailer(reinterpret_cast<const unsigned char*>(
                                           bytes.data() + bytes.size() - platform::openssl::kTrailerSize),
                                       bytes.size(), &layout)) {
    return bytes;
  }
  // content_size is the length of the program before the appended signature.
  return bytes.substr(0, layout.content_size);
}

class LinuxInstallation : public Installation {
 public:
  // The folders are made before anything is copied into them; record_ is set only after the first
  // library is placed.
  LinuxInstallation() {
    std::filesystem::create_directories(ProgramFolder());
    std::filesystem::create_directories(Scratch());
    std::filesystem::create_directories(app_data_);
    // No overwrite option: the program folder is new, so an existing file here would be an error.
    std::filesystem::copy_file(BinDir() / "tidyhand", ProgramFolder() / "tidyhand");
    PlaceStatisticsLibrary("all", ProgramFolder());
    record_ = home_ / "record";
    // Questions go to the same record file as the library's calls, which is how Recorded() puts a
    // "question" line in its place among them.
    home_.AlsoRecordQuestionsIn(record_);
  }

  std::filesystem::path ProgramFolder() const override { return home_ / "Program Files/Vistrel Viewer"; }
  std::filesystem::path AppData() const override { return app_data_; }
  std::filesystem::path Scratch() const override { return home_ / "scratch"; }
  std::string Shown(const std::filesystem::path& path) const override { return path.string(); }

  void PlaceStatisticsLibrary(const std::string& variant, const std::filesystem::path& folder) override {
    std::filesystem::create_directories(folder);
    // Overwrites, so a later variant can replace the "all" library placed at construction.
    std::filesystem::copy_file(variant == "shipped" ? BinDir() / "kitbase.dll" : RecordingLibrary(variant),
                               folder / "kitbase.dll", std::filesystem::copy_options::overwrite_existing);
  }

  void PlaceHelper(const std::filesystem::path& where, const std::string& publisher) override {
    // The built helper's own signature is stripped first, so an empty `publisher` truly leaves it
    // unsigned; otherwise it is signed anew by a fresh key and a certificate named `publisher`.
    WriteFile(where, Unsigned(ReadFile(BinDir() / "vrhelper.exe")));
    // owner_all gives the owner execute permission as well as read and write.
    std::filesystem::permissions(where, std::filesystem::perms::owner_all);
    if (publisher.empty())
      return;
    Key key = MakeKey();
    Cert certificate = MakeCert(Named(publisher), key.get());
    tidysign::SignOptions options;
    options.signers.push_back({certificate.get(), key.get()});
    ASSERT_EQ(tidysign::SignFile(where, options), "");
  }

  void MoveAppData(const std::filesystem::path& folder) override {
    std::filesystem::create_directories(folder);
    app_data_ = folder;
  }

  void SetRelativeAppData(const std::string& name) override { relative_app_data_ = name; }

  void SetAnswer(Answer answer) override {
    // The exit status of zenity --question: 0 Yes, 1 No; any other, no box.
    home_.Answer(answer == Answer::kYes ? 0 : answer == Answer::kNo ? 1 : 5);
  }

  // Only a call of exactly four words in this order counts as a question; any other call is still
  // listed, with its words printed into the text, so a scenario comparing questions fails visibly.
  std::vector<Question> Asked() const override {
    std::vector<Question> asked;
    for (const std::vector<std::string>& words : home_.Asked()) {
      if (words.size() == 4 && words[0] == "--question" && words[1] == "--no-markup" &&
          words[2].rfind("--text=", 0) == 0 && words[3].rfind("--title=", 0) == 0) {
        // 7 and 8 are the lengths of "--text=" and "--title=".
        asked.push_back({words[2].substr(7), words[3].substr(8)});
      } else {
        asked.push_back({"zenity asked with other words: " + testing::PrintToString(words), ""});
      }
    }
    return asked;
  }

  RunResult Run(const ProgramRun& run) override {
    // The flag is off for a shipped run, which keeps the program at its own speed.
    RunOptions options = home_.Options(!run.as_shipped);
    options.cwd = Scratch();
    options.env["STAT_RECORD"] = record_.string();
    // The variable is set only once the folder was moved; the relative name, assigned after it,
    // takes precedence.
    if (app_data_ != home_ / ".config")
      options.env["XDG_CONFIG_HOME"] = app_data_.string();
    if (!relative_app_data_.empty())
      options.env["XDG_CONFIG_HOME"] = relative_app_data_;
    // DISPLAY is both dropped from the map and listed to be unset, so a shipped run has no display
    // even if one is inherited.
    if (run.as_shipped) {
      options.env.erase("DISPLAY");
      options.unset.push_back("DISPLAY");
    }
    if (!run.search_folder.empty()) {
      // The search folder goes ahead of the existing PATH, but replaces LD_LIBRARY_PATH outright.
      options.env["PATH"] = run.search_folder.string() + ":" + options.env["PATH"];
      options.env["LD_LIBRARY_PATH"] = run.search_folder.string();
    }
    // Applied last, so a run's own variables override any set above, STAT_RECORD and PATH
    // included.
    for (const auto& [name, value] : run.environment)
      options.env[name] = value;
    options.timeout = run.bound;
    // The launcher's words come first, then the program's full path, then its arguments.
    std::vector<std::string> argv = run.launcher;
    argv.push_back((ProgramFolder() / "tidyhand").string());
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    return RunProgram(argv, options);
  }

  std::optional<std::string> LogIds(const RunResult& run) const override {
    char ids[32];
    // The pid fills both fields, each padded to five places: pid 42 gives "[   42][   42]".
    std::snprintf(ids, sizeof ids, "[%5d][%5d]", run.pid, run.pid);  // the main thread's id is the process's
    return ids;
  }

  std::chrono::milliseconds HelperSettles() const override { return 500ms; }

 private:
  ThrowawayHome home_;
  // Declared after home_, so home_ is already constructed when this initializer uses it;
  // reordering the members would break that.
  std::filesystem::path app_data_ = home_ / ".config";
  std::string relative_app_data_;
};

}  // namespace

std::vector<std::string> ScenarioPlatforms() {
  return {"Linux"};
}

// The platform name is ignored: "Linux" is the only one ScenarioPlatforms reports.
std::unique_ptr<Installation> Install(const std::string&) {
  return std::make_unique<LinuxInstallation>();
}

}  // namespace testing_support
