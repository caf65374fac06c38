// Running programs as separate processes, for the tests on Windows.
#include <windows.h>

#include <map>
#include <thread>

#include "platform/win32/handle.h"
#include "tests/support/test_support.h"

namespace testing_support {
namespace {

// Runs programs as child processes on Windows. RunProgram redirects the child's output and errors
// to a file in a scratch folder, waits up to the timeout, terminates the child if it runs over,
// and reads the file back. Background starts a child without redirection and keeps its process
// handle for Wait and Kill. Both go through Spawn, which joins the arguments with Quoted and
// passes the block from EnvironmentBlock.
std::wstring Wide(const std::string& text) {
  return std::filesystem::path(text).wstring();
}

// One word of a command line, quoted so that the started program's run-time library reads it back.
std::wstring Quoted(const std::wstring& word) {
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character shows whether they precede a quote; the
  // word a\"b becomes "a\\\"b".
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring EnvironmentBlock(const RunOptions& options) {
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // The search starts past the first character, since some Windows entries have names that
      // begin with '='.
      const wchar_t* equals = wcschr(entry + 1, L'=');
      if (equals != nullptr)
        env[std::wstring(entry, equals)] = equals + 1;
    }
    FreeEnvironmentStringsW(strings);
  }
  // Removals go first, so a name that is both unset and set in the options ends up set.
  for (const auto& name : options.unset)
    env.erase(Wide(name));
  for (const auto& [name, value] : options.env)
    env[Wide(name)] = Wide(value);
  std::wstring block;
  for (const auto& [name, value] : env)
    block += name + L"=" + value + L'\0';
  return block + L'\0';
}

bool Spawn(const std::vector<std::string>& argv, const RunOptions& options, HANDLE output,
           PROCESS_INFORMATION* process) {
  std::wstring command_line;
  for (const std::string& arg : argv)
    command_line += (command_line.empty() ? L"" : L" ") + Quoted(Wide(arg));
  std::wstring environment = EnvironmentBlock(options);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  const std::wstring cwd = options.cwd.wstring();
  // Handles are inherited only when output is redirected, which is how the child gets the output
  // file; CreateProcessW may write into the command line buffer, hence a mutable string.
  return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, output != nullptr,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &startup, process) != FALSE;
}

int ExitCode(HANDLE process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  TempDir scratch;
  const std::filesystem::path output_file = scratch / "output";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  platform::win32::Handle output(CreateFileW(output_file.c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  const auto start = std::chrono::steady_clock::now();
  PROCESS_INFORMATION started = {};
  if (Spawn(argv, options, output.get(), &started)) {
    const platform::win32::Handle process(started.hProcess);
    // Only the process handle is needed; the thread handle is closed at once.
    platform::win32::Handle(started.hThread).Close();
    result.pid = static_cast<int>(started.dwProcessId);
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(options.timeout.count())) == WAIT_OBJECT_0) {
      result.exit_code = ExitCode(process.get());
    } else {
      result.timed_out = true;
      TerminateProcess(process.get(), 1);
      // Waits until the terminated child is gone, so that its output is complete before it is
      // read.
      WaitForSingleObject(process.get(), INFINITE);
    }
  }
  result.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  output.Reset();
  result.output = ReadFile(output_file);
  return result;
}

Background::Background(const std::vector<std::string>& argv, const RunOptions& options) {
  PROCESS_INFORMATION process = {};
  if (Spawn(argv, options, nullptr, &process)) {
    platform::win32::Handle(process.hThread).Close();
    handle_ = process.hProcess;
    pid_ = static_cast<int>(process.dwProcessId);
  }
}

Background::~Background() {
  Kill();
  platform::win32::Handle(static_cast<HANDLE>(handle_)).Close();
}

int Background::Wait(std::chrono::milliseconds timeout) {
  if (handle_ == nullptr)
    return -1;
  if (!reaped_) {
    // A timeout leaves reaped_ false, so a later Wait can try again.
    if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
      return -1;
    reaped_ = true;
    status_ = ExitCode(handle_);
  }
  return status_;
}

void Background::Kill() {
  if (handle_ != nullptr && !reaped_) {
    TerminateProcess(handle_, 1);
    WaitForSingleObject(handle_, INFINITE);
    reaped_ = true;
    // A killed child reports -1 to any later Wait.
    status_ = -1;
  }
}

}  // namespace testing_support
