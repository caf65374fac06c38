// One installation of the program, as the end-to-end scenarios (scenarios.h) see it on any
// platform: the program in a program folder whose path has blanks in it ("Vistrel Viewer"), with
// a statistics library beside it that records its calls, a user with an application-data folder of
// their own, and a scratch folder that is the current folder of every run. Paths are the host's;
// `Shown` gives a path as the program sees it.
//
// The Linux installation (linux_installation.cpp) runs the shipped Linux build in a throwaway home,
// and chooses the services' answers from outside the program. The Windows installation
// (wine_installation.cpp) runs the Windows build under Wine in a booted prefix, as a test build of
// the program that links stand-ins reading their answers from files. Each service's stand-in and
// way in from outside are in the table of platform services in docs/design.md.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/stat/recorded_calls.h"
#include "tests/support/test_support.h"

namespace testing_support {

// What the next questions are answered: Yes, No, or as a box that could not be shown.
enum class Answer { kYes, kNo, kNotShown };

// A question as the user saw it, in UTF-8.
struct Question {
  std::string text;
  std::string caption;
  bool operator==(const Question&) const = default;
};

struct ProgramRun {
  std::vector<std::string> arguments;
  // The program exactly as it ships, at its own speed, on a machine without any display, where its
  // question box cannot be shown.
  bool as_shipped = false;
  // A folder put first on the system's search path for programs and libraries (empty: none).
  std::filesystem::path search_folder;
  // On Linux: variables set for this run besides the installation's own; a library named in
  // LD_PRELOAD comes ahead of libfaketime.
  std::map<std::string, std::string> environment;
  // On Linux: a command that starts the program in its own process (the program's command line
  // follows its words; the first a full path), e.g. in a namespace of its own or under a limit;
  // empty: the program is started itself.
  std::vector<std::string> launcher;
  // How long the run may take before it is killed and counted as one that did not end.
  std::chrono::milliseconds bound{60000};
};

// The helper's own publisher, which the program accepts.
inline constexpr const char* kAcceptedPublisher = "Vistrel Software Co., Ltd.";

class Installation {
 public:
  virtual ~Installation() = default;

  // The folder that holds the program and, to begin with, the recording library "all".
  virtual std::filesystem::path ProgramFolder() const = 0;
  // The user's application-data folder: the viewer's files are in its "Vistrel" folder.
  virtual std::filesystem::path AppData() const = 0;
  // A folder of the scenario's own, the current folder of every run.
  virtual std::filesystem::path Scratch() const = 0;
  // `path` as the program sees it.
  virtual std::string Shown(const std::filesystem::path& path) const = 0;

  // Puts the statistics library `variant` into `folder`: a recording one ("all", or "no_start",
  // "no_send", "no_wait": without that export) or "shipped", the product's own companion.
  virtual void PlaceStatisticsLibrary(const std::string& variant, const std::filesystem::path& folder) = 0;
  // Puts the reference helper at `where`, signed in the platform's own format under `publisher`,
  // or unsigned when `publisher` is empty.
  virtual void PlaceHelper(const std::filesystem::path& where, const std::string& publisher) = 0;
  // Makes `folder` (made if missing) the user's application-data folder for the runs that follow.
  virtual void MoveAppData(const std::filesystem::path& folder) = 0;
  // Sets the user's application-data folder to `name`, relative (e.g. "reldata" or "./rel2", with
  // the platform's separator), for the runs that follow: $XDG_CONFIG_HOME on Linux, the shell's
  // folder setting on Windows. AppData() stays what it was.
  virtual void SetRelativeAppData(const std::string& name) = 0;

  // How the questions of the runs that follow are answered (No until told otherwise).
  virtual void SetAnswer(Answer answer) = 0;
  // Every question asked so far, oldest first.
  virtual std::vector<Question> Asked() const = 0;

  // Runs the program to its end from the scratch folder.
  virtual RunResult Run(const ProgramRun& run) = 0;
  // The process and thread ids that the log lines of `run` carry, as "[  pid][  tid]", where the
  // host can tell them.
  virtual std::optional<std::string> LogIds(const RunResult& run) const = 0;
  // How long a helper that was started may take at most to leave its mark.
  virtual std::chrono::milliseconds HelperSettles() const = 0;

  // What the recording statistics libraries recorded, one call a line as "<folder name> <call>",
  // with a line "question" for each question in its place among them.
  Calls Recorded() const { return testing_support::Recorded(record_); }

 protected:
  std::filesystem::path record_;
};

// The platforms this test program runs the scenarios on (test suite names), and an installation
// on one of them, laid out anew. Each runner of the scenarios defines both.
std::vector<std::string> ScenarioPlatforms();
std::unique_ptr<Installation> Install(const std::string& platform);

}  // namespace testing_support
