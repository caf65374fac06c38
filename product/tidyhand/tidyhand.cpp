// tidyhand: the maintenance program installed beside the picture viewer Vistrel. It resets the
// user's viewer configuration after asking, and starts the viewer's optimizer helper.
//
// Every run deletes the previous run's log and starts a fresh one, written only while its switch
// file exists; waits 20 seconds; reports the run to the product's statistics library (and ends at
// once, doing nothing more, when that library is missing); then carries out its command line: no
// argument or "--clean" asks before the reset, "--optimize" starts the helper when its publisher
// is accepted. Whatever happens it shows nothing on the console and exits with 0.
#include "product/tidyhand/tidyhand.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <new>
#include <string>

#include "launch/launch_process.h"
#include "logutils/logger.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/question_box.h"
#include "platform/sleep.h"
#include "stat/stat_client.h"

namespace {

// The log and the configuration file lie below the user's application-data folder; the helper
// lies beside the program itself.
constexpr const wchar_t* kLogFile = L"Vistrel\\Log\\tidyhand.log";
constexpr const wchar_t* kConfigFile = L"Vistrel\\config.ini";
constexpr const wchar_t* kHelperFile = L"vrhelper.exe";

// The question asked before the reset, and the caption of its box.
constexpr const wchar_t* kResetQuestion = L"是否重置用户配置？该操作将删除所有配置内容！";
constexpr const wchar_t* kResetCaption = L"Vistrel看图";

// How long every run waits before it reports itself and carries out its commands.
constexpr std::uint32_t kStartupWaitMs = 20000;

// The run as the statistics library records it: the program's short name and the action.
constexpr const wchar_t* kStatShortName = L"tyhand";
constexpr const wchar_t* kStatRunAction = L"run";

// Deletes the previous run's log, before the logger is configured, and gives the log's path. Empty
// without the folder, or when the log's name does not fit beside it: the name would then be
// relative to wherever the program was started, or the folder's own, and neither is the log.
std::wstring FreshLogPath() {
  wchar_t path[platform::kMaxPath] = {};
  if (platform::GetAppDataFolder(path) < 0 || !platform::AppendPath(path, kLogFile))
    return std::wstring();
  platform::DeleteFileAt(path);
  return path;
}

// Reports the run to the statistics library. When the library is missing the process ends here,
// doing nothing more.
void ReportRun() {
  OpenStatSession();
  SendStatEvent(kStatShortName, kStatRunAction);
}

}  // namespace

// The run. Whatever fails, it ends by itself with exit code 0 and nothing on the console: the
// commands' results are not looked at, a missing statistics library ends it inside ReportRun, and
// an exhausted heap ends it at once, whether the failure reaches the entry or escapes where no
// caller can take it (EndForWantOfMemory). Every wait for another process has its bound; only the
// question box waits for the user's answer as long as the user takes.
// (The run's statement stands at line 78 of this file.)
int main(int argc, char* argv[]) try {
  // A file-size limit makes a write fail, the log's or the statistics library's, and ends nothing.
  platform::KeepRunningPastFileSizeLimit();
  const std::wstring log_path = FreshLogPath();
  LogUtils::InitLogger(log_path.c_str());
  LOGUTILS_INFO("run");

  platform::SleepMilliseconds(kStartupWaitMs);

  ReportRun();
  RunCommands(argc, argv);
  return 0;
} catch (const std::bad_alloc&) {
  EndForWantOfMemory();
}

namespace {

// An argument with A to Z made small; every other byte stays as it is.
std::string LowerCaseAscii(const char* argument) {
  std::string lowered = argument;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

void RunCommands(int argc, char* argv[]) {
  if (argc <= 1) {
    CleanConfig();
    return;
  }
  for (int index = 1; index < argc; ++index) {
    const std::string lowered = LowerCaseAscii(argv[index]);
    if (lowered == "--clean") {
      CleanConfig();
    } else if (lowered == "--optimize") {
      StartHelper();
    }
  }
}

bool CleanConfig() {
  LOGUTILS_INFO("CleanConfig");
  if (platform::AskYesNo(kResetQuestion, kResetCaption) != platform::kAnswerYes)
    return true;

  wchar_t path[platform::kMaxPath] = {};
  if (platform::GetAppDataFolder(path) < 0) {
    // Without the folder the name would be relative to wherever the program was started: nothing
    // there is the user's configuration, so nothing is deleted.
    LOGUTILS_INFO("SHGetFolderPath failed");
    return false;
  }
  // A name that does not fit is never cut or used: nothing else is the configuration file.
  if (!platform::CombinePath(path, path, kConfigFile))
    return false;
  return platform::DeleteFileAt(path);
}

bool StartHelper() {
  LOGUTILS_INFO("StartHelper");
  wchar_t helper[platform::kMaxPath] = {};
  const std::wstring module_path = GetModulePath();
  // Without the program's own folder the helper's name would be relative to wherever the program
  // was started, and a file there is not the viewer's helper.
  if (module_path.empty())
    return false;
  // GetModulePath's path always fits: it comes from a buffer of the same size.
  std::wmemcpy(helper, module_path.c_str(), module_path.size() + 1);
  platform::RemoveFileSpec(helper);
  if (!platform::CombinePath(helper, helper, kHelperFile))
    return false;
  return LaunchProcess(helper, kLaunchNoArguments, kLaunchShowNormal, kLaunchVerified, kLaunchNoWait,
                       kLaunchNoWaitMs, kLaunchNoInputIdleWait) != 0;
}

std::wstring GetModulePath() {
  std::wstring module_path;
  wchar_t buffer[platform::kMaxPath] = {};
  if (platform::GetExecutablePath(buffer, platform::kMaxPath) != 0) {
    module_path = buffer;
  } else {
    LOGUTILS_INFO("GetModuleFileName failed");
  }
  return module_path;
}

void EndForWantOfMemory() {
  // Formed and sent without the heap.
  platform::SendDebugText(L"tidyhand ended: out of memory\r\n");
  platform::ExitProcessNow(0);
}

namespace {

// Every way into termination ends the run as the program's every other end does: at once, with exit
// code 0 and nothing on the console, and one line to the system log that says what is known. An
// allocation failure that no caller can catch (in an exit handler, or across a function that lets
// nothing pass) is told as such. Termination with no exception under way, or with another one, is
// told as "terminate": among its causes is an allocation failure whose exception could not itself
// be made (the language then terminates without one), which cannot be told from a fault of ours.
[[noreturn]] void EndOnTermination() {
  // Rethrowing makes a small exception record of its own; when even that cannot be had, the language
  // terminates again from inside the rethrow, and that second way in tells an allocation failure.
  // The second way in comes on the same thread, from inside the first.
  static thread_local bool rethrowing = false;
  if (rethrowing)
    EndForWantOfMemory();
  rethrowing = true;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      EndForWantOfMemory();
    } catch (...) {
    }
  }
  // Formed and sent without the heap.
  platform::SendDebugText(L"tidyhand ended: terminate\r\n");
  platform::ExitProcessNow(0);
}

// Set while the program's static objects are made, before the entry runs.
[[maybe_unused]] const std::terminate_handler g_termination_set = std::set_terminate(EndOnTermination);

}  // namespace
