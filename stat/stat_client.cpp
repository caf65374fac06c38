#include "stat/stat_client.h"

#include <atomic>
#include <cwchar>
#include <mutex>

#include "platform/own_stack.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr const wchar_t* kLibraryName = L"kitbase.dll";
constexpr int kCompletionWaitMs = 2000;

// The library's exports, in its own calling convention.
using StartStatFunction = int(PLATFORM_STDCALL*)();
using SendStatUrlFunction = int(PLATFORM_STDCALL*)(const wchar_t*, const wchar_t*);
using WaitStatCompleteFunction = int(PLATFORM_STDCALL*)(int);

template <typename Function>
Function FindStatExport(const char* name) {
  return reinterpret_cast<Function>(platform::FindExport(LoadStatLibrary(), name));
}

// Runs `call`, which loads or calls the statistics library, on a stack of its own: the library's
// frames, and the system loader's while it loads the library and binds its calls, may outgrow a
// small stack that the program was given. Where no such stack can be made, on the caller's.
template <typename Call>
void InLibrary(Call call) {
  const platform::OwnStackBody body = [](void* context) noexcept { (*static_cast<Call*>(context))(); };
  if (!platform::RunOnOwnStack(body, &call))
    call();
}

// Runs its operation once until it is reset. An operation that throws leaves it un-run.
class ResettableOnce {
 public:
  template <typename Operation>
  void Call(Operation&& operation) {
    if (done_.load(std::memory_order_acquire))
      return;
    std::lock_guard<std::mutex> hold(running_);
    if (done_.load(std::memory_order_relaxed))
      return;
    operation();
    done_.store(true, std::memory_order_release);
  }
  void Reset() { done_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> done_{false};
  std::mutex running_;
};

platform::ModuleHandle g_library = nullptr;
std::atomic<StatSession*> g_session{nullptr};
ResettableOnce g_open_guard;
ResettableOnce g_close_guard;

// Closes the session at normal exit. It is constructed after the logger's creation lock (which is
// set up ahead of every ordinary static object), so it is destroyed before that lock.
struct StatExitRegistration {
  StatExitRegistration() = default;
  ~StatExitRegistration() { CloseStatSession(); }
} g_exit_registration;

}  // namespace

platform::ModuleHandle LoadStatLibrary() {
  if (g_library != nullptr)
    return g_library;
  g_library = platform::FindLoadedModule(kLibraryName);
  if (g_library != nullptr)
    return g_library;

  wchar_t executable[platform::kMaxPath] = {};
  if (platform::GetExecutablePath(executable, platform::kMaxPath) != 0 && executable[0] != L'\0') {
    // A name that does not fit is no name of the library: the join may have emptied the buffer
    // (as it does on Windows), and a bare "kitbase.dll" would be searched for wherever the system
    // looks for libraries.
    wchar_t candidate[platform::kMaxPath] = {};
    std::wcscpy(candidate, executable);
    platform::RemoveFileSpec(candidate);
    bool named = platform::AppendPath(candidate, kLibraryName);
    if (!named || !platform::PathExists(candidate)) {
      // Not beside the executable: the folder above it.
      std::wcscpy(candidate, executable);
      platform::RemoveFileSpec(candidate);
      platform::RemoveFileSpec(candidate);
      named = platform::AppendPath(candidate, kLibraryName);
    }
    if (named)
      g_library = platform::LoadModule(candidate);
  }
  if (g_library == nullptr)
    platform::ExitProcessNow(0);
  return g_library;
}

StatSession::StatSession() {
  InLibrary([] {
    if (auto start = FindStatExport<StartStatFunction>("StartStat"))
      start();
  });
}

StatSession::~StatSession() {
  InLibrary([] {
    if (auto wait = FindStatExport<WaitStatCompleteFunction>("WaitStatComplete"))
      wait(kCompletionWaitMs);
  });
}

void OpenStatSession() {
  g_open_guard.Call([] {
    StatSession* session = new StatSession();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_session.store(session, std::memory_order_relaxed);
    g_close_guard.Reset();
  });
}

void CloseStatSession() {
  g_close_guard.Call([] {
    if (StatSession* session = g_session.load(std::memory_order_acquire)) {
      delete session;
      g_session.store(nullptr, std::memory_order_release);
    }
    g_open_guard.Reset();
  });
}

void SendStatEvent(const std::wstring& short_name, const std::wstring& action) {
  if (short_name.empty() || action.empty())
    return;
  InLibrary([&] {
    if (auto send = FindStatExport<SendStatUrlFunction>("SendStatUrl"))
      send(short_name.c_str(), action.c_str());
  });
}
