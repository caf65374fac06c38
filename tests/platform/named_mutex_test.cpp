// The named mutex: who owns it, when it exists, and where its handle file lies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/text.h"
#include "tests/platform/in_child.h"
#include "tests/support/test_support.h"

using testing_support::InChild;
using testing_support::ScopedEnv;
using testing_support::ScopedTmpfs;
using testing_support::TempDir;

namespace {

class NamedMutexTest : public testing::Test {
 protected:
  // A name no other test or run uses.
  std::wstring name_ = L"TIDYHANDTEST" + std::to_wstring(::getpid()) +
                       platform::ToWide(testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(NamedMutexTest, ExistsWhileSomeHandleIsOpenAndOnlyTheCreatorOwnsIt) {
  bool created = false;
  auto first = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  auto second = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(created);

  std::atomic<int> outcome{-1};
  std::thread([&] { outcome = static_cast<int>(second->TryAcquire()); }).join();
  EXPECT_EQ(outcome, static_cast<int>(platform::WaitOutcome::kBusy)) << "the creator's thread owns it";
  EXPECT_TRUE(first->Release());
  std::thread([&] {
    outcome = static_cast<int>(second->TryAcquire());
    second->Release();
  }).join();
  EXPECT_EQ(outcome, static_cast<int>(platform::WaitOutcome::kOwned));

  first.reset();
  second.reset();
  // The file stays behind, but with no handle open the next one creates the mutex anew.
  auto third = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(created);
  third->Release();
}

TEST_F(NamedMutexTest, OwnershipIsPerThreadReentrantAndAbandonedWhenTheOwnerEnds) {
  if (const std::string why = testing_support::WhyADeadLockOwnerGoesUnreported(); !why.empty())
    GTEST_SKIP() << why;
  bool created = false;
  auto mutex = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->TryAcquire(), platform::WaitOutcome::kOwned) << "re-entrant";
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(mutex->Release());

  std::thread([&] { EXPECT_EQ(mutex->Acquire(), platform::WaitOutcome::kOwned); }).join();
  // The thread ended while it owned the mutex.
  EXPECT_EQ(mutex->TryAcquire(), platform::WaitOutcome::kAbandoned);
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(mutex->TryAcquire(), platform::WaitOutcome::kOwned);
  EXPECT_TRUE(mutex->Release());
}

// A handle closed while its thread owns the mutex through it, however often, leaves the ownership
// with the thread: another handle's taker waits, and gets the mutex as abandoned once the thread
// ends. Nor does the thread's next lock write into memory that the closed handle gave back (the
// C library keeps each thread's robust mutexes on a list of its own, by their address).
TEST_F(NamedMutexTest, AHandleClosedWhileItsThreadOwnsTheMutexLeavesTheOwnershipWithTheThread) {
  bool created = false;
  auto other = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Release(), true);
  std::atomic<int> while_owned{-1};
  std::thread([&] {
    bool made = false;
    auto owner = platform::NamedMutex::CreateOwned(name_, &made);
    if (owner == nullptr || owner->Acquire() != platform::WaitOutcome::kOwned ||
        owner->Acquire() != platform::WaitOutcome::kOwned)
      return;
    owner.reset();
    std::thread([&] { while_owned = static_cast<int>(other->TryAcquire()); }).join();
  }).join();
  EXPECT_EQ(while_owned, static_cast<int>(platform::WaitOutcome::kBusy))
      << "the closing thread still owns it";
  if (testing_support::WhyADeadLockOwnerGoesUnreported().empty()) {
    EXPECT_EQ(other->TryAcquire(), platform::WaitOutcome::kAbandoned) << "its owner has ended";
    EXPECT_TRUE(other->Release());
  }

  // In a child: the closed handle's pages, were they given back, are taken over by an unreadable
  // mapping, where the thread's next robust lock would write if the mutex were still listed there.
  const std::wstring name = name_;
  const int code = InChild([&] {
    bool made = false;
    auto first = platform::NamedMutex::CreateOwned(name + L"first", &made);
    if (first == nullptr)
      return 2;
    // The handle file's name: the mutex name, all letters and digits, after the prefix.
    const std::string file = "tidyhand-mutex-" + platform::ToNarrow((name + L"first").c_str());
    std::ifstream maps("/proc/self/maps");
    std::uintptr_t start = 0, end = 0;
    for (std::string line; std::getline(maps, line);) {
      if (line.ends_with("/" + file)) {
        std::sscanf(line.c_str(), "%zx-%zx", &start, &end);
        break;
      }
    }
    if (start == 0)
      return 3;
    first.reset();
    ::mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    auto second = platform::NamedMutex::CreateOwned(name + L"second", &made);
    return second != nullptr && second->Release() ? 0 : 5;
  });
  EXPECT_EQ(code, 0) << "-1: the child was killed by a signal; else the step that failed";
}

// Ownership belongs to the thread, not to a handle: a second handle of the same name that the
// owning thread opens and closes again, without ever taking the mutex through it, leaves the
// thread's ownership as it was (as closing a handle does on Windows).
TEST_F(NamedMutexTest, ClosingAnotherHandleOfTheNameLeavesTheThreadsOwnershipAlone) {
  bool created = false;
  auto held = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(created);
  auto looked_at = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(looked_at, nullptr);
  looked_at.reset();
  std::atomic<int> outcome{-1};
  std::thread([&] {
    outcome = static_cast<int>(held->TryAcquire());
    if (outcome == static_cast<int>(platform::WaitOutcome::kOwned))
      held->Release();
  }).join();
  EXPECT_EQ(outcome, static_cast<int>(platform::WaitOutcome::kBusy)) << "the main thread still owns it";
  EXPECT_TRUE(held->Release());
}

// Another process of the user can write anything into the handle file while the mutex exists:
// closing the handle still ends (here, with the mutex's kind overwritten by a plain one's).
TEST_F(NamedMutexTest, AHandleWhoseBlockWasOverwrittenStillCloses) {
  const std::wstring name = name_;
  const int code = InChild([&] {
    ::alarm(10);
    bool made = false;
    auto mutex = platform::NamedMutex::CreateOwned(name, &made);
    if (mutex == nullptr)
      return 2;
    const std::string file = "tidyhand-mutex-" + platform::ToNarrow(name.c_str());
    std::ifstream maps("/proc/self/maps");
    std::string path;
    for (std::string line; std::getline(maps, line);) {
      if (line.ends_with("/" + file)) {
        path = line.substr(line.find('/'));
        break;
      }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return 3;
    // The pthread mutex follows the four bytes of the mark, at 8; its kind is its fifth word.
    const std::uint32_t plain = 0;
    if (::pwrite(fd, &plain, sizeof plain, 8 + 16) != sizeof plain)
      return 4;
    ::close(fd);
    mutex.reset();
    return 0;
  });
  EXPECT_EQ(code, 0) << "-1: the child was killed (by its alarm, when the close did not end)";
}

TEST_F(NamedMutexTest, ARuntimeFolderThatIsALinkOrOpenToOthersIsPassedOverForTheNextPlace) {
  TempDir dir;
  std::filesystem::create_directory(dir / "private");
  ::chmod((dir / "private").c_str(), 0700);
  std::filesystem::create_directory_symlink(dir / "private", dir / "link");
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  std::vector<std::string> refused = {"link", "open"};
  std::vector<std::string> accepted = {"private"};
  if (::getuid() == 0) {
    std::filesystem::create_directory(dir / "others");
    ::chmod((dir / "others").c_str(), 0700);
    ASSERT_EQ(::chown((dir / "others").c_str(), 65534, 65534), 0);
    refused.push_back("others");
    // Open to a group for writing: root's own group, which is root's alone, counts as root; the
    // group of the account "daemon", which is not root's, does not.
    std::filesystem::create_directory(dir / "private group");
    ::chmod((dir / "private group").c_str(), 0770);
    accepted.push_back("private group");
    std::filesystem::create_directory(dir / "shared group");
    ::chmod((dir / "shared group").c_str(), 0770);
    const struct passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    ASSERT_EQ(::chown((dir / "shared group").c_str(), 0, daemon->pw_gid), 0);
    refused.push_back("shared group");
    // Root's own group again, but the group's bits are the mask of an access list that lets
    // "daemon" write.
    std::filesystem::create_directory(dir / "listed user");
    ::chmod((dir / "listed user").c_str(), 0770);
    if (testing_support::LetAnotherUserWrite(dir / "listed user", daemon->pw_uid))
      refused.push_back("listed user");
  }
  const auto count = [](const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  };
  bool created = false;
  for (const std::string& folder : accepted) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / folder).string());
    EXPECT_NE(platform::NamedMutex::CreateOwned(name_, &created), nullptr);
    EXPECT_EQ(count(dir / folder), 1) << folder << ": the handle file lies in the runtime folder";
  }
  for (const std::string& folder : refused) {
    const auto before = count(dir / folder);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / folder).string());
    auto mutex = platform::NamedMutex::CreateOwned(name_ + L"x", &created);
    ASSERT_NE(mutex, nullptr) << folder << ": the next place in the chain serves";
    EXPECT_TRUE(created);
    // Every process of the user walks the same chain, so a second handle finds the same mutex.
    auto second = platform::NamedMutex::CreateOwned(name_ + L"x", &created);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(created) << folder;
    EXPECT_EQ(count(dir / folder), before) << folder << " holds nothing of it";
    mutex->Release();
  }
  EXPECT_EQ(count(dir / "private"), 1);
}

// A runtime folder on a full file system cannot hold a new mutex: it is passed over for the next
// place in the chain, where every handle finds the same mutex, and nobody crashes on the mapping.
TEST_F(NamedMutexTest, ARuntimeFolderWithoutRoomForTheMutexIsPassedOverForTheNextPlace) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root, to mount a small file system";
  TempDir dir;
  ScopedTmpfs full(dir / "full", "size=64k,mode=0700");
  ASSERT_TRUE(full.mounted());
  full.Fill();
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "full").string());
  // In a child of its own, so that a crash shows as a failure of this test alone.
  const int code = InChild([&] {
    bool created = false;
    auto first = platform::NamedMutex::CreateOwned(name_, &created);
    if (first == nullptr || !created)
      return 1;
    auto second = platform::NamedMutex::CreateOwned(name_, &created);
    if (second == nullptr || created)
      return 2;
    if (!first->Release() || second->TryAcquire() != platform::WaitOutcome::kOwned || !second->Release())
      return 3;
    return 0;
  });
  EXPECT_EQ(code, 0) << "-1: the child was killed";
}

}  // namespace

// A process that holds the creation guard and never lets go (stopped in the middle of a creation,
// or any process of the user that locks the byte) holds nobody up for long: a creation waits a few
// seconds for it and then goes on without the mutex, and once the guard is free again the name
// serves as before.
TEST_F(NamedMutexTest, AGuardThatStaysHeldIsWaitedForOnlyAFewSeconds) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  bool created = false;
  auto holder = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(holder, nullptr);
  holder->Release();
  const std::filesystem::path file = std::filesystem::directory_iterator(dir.path())->path();
  for (const int command : {F_SETLK, F_OFD_SETLK}) {  // a process's own lock, or a description's
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock guard = {};
    guard.l_type = F_WRLCK;
    guard.l_whence = SEEK_SET;
    guard.l_start = 0;
    guard.l_len = 1;
    ASSERT_EQ(::fcntl(fd, command, &guard), 0);
    // In a child, which the alarm ends should the creation wait for ever.
    const int code = InChild([&] {
      ::alarm(30);
      const auto start = std::chrono::steady_clock::now();
      bool child_created = true;
      const bool refused = platform::NamedMutex::CreateOwned(name_, &child_created) == nullptr;
      const auto waited = std::chrono::steady_clock::now() - start;
      if (!refused)
        return 1;
      return waited >= std::chrono::seconds(1) && waited < std::chrono::seconds(10) ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << command << ": -1 the creation still waited after 30 s; 1 the guard was not "
                       << "waited for, 2 not for a few seconds";
    ::close(fd);
  }
  auto after = platform::NamedMutex::CreateOwned(name_, &created);
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(created) << "the first handle is still open";
}
