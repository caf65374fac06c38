// The only part of the logging library that touches the log file: it turns statement texts into
// timestamped lines, queues them, and appends the queue to the file while it owns a mutex that every
// process logging to the same file shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/named_mutex.h"
#include "platform/sync.h"

namespace LogUtils {

class LogAppender {
 public:
  // Queued lines are held back up to this many bytes in all. The queue only grows while no Write
  // can own the mutex at once; a Write that finds it at the bound waits for the mutex and writes
  // it, so that no line is lost while its writer lives: the writer slows down instead.
  static constexpr std::size_t kQueueLimitBytes = 8u << 20;

  // The `wait` of Write by name: wait for the mutex without limit, or write only if it is free.
  static constexpr int kWaitForLock = 1;
  static constexpr int kWriteIfFree = 0;

  // Creates or opens the mutex named after `path`. The process that creates it deletes the file at
  // `path` when `delete_existing` is non-zero. The file itself is opened by the first Write. When no
  // shared mutex can be had, the system log says so once and a lock of this process's own serves.
  LogAppender(const wchar_t* path, const wchar_t* label, int delete_existing);
  ~LogAppender();
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;

  // Forms the line for `text` (time, process and thread prefix in front, CR LF behind) and queues it.
  virtual void Append(const std::wstring& text);
  // Queues the line for `text`, then writes the whole queue to the file if the mutex can be had:
  // at once, or, with `wait` non-zero, after waiting for it without limit. Returns the file's length
  // as far as this appender knows it, negative once opening the file failed.
  virtual std::int32_t Write(const std::wstring& text, int wait);
  // Closes and deletes the file and discards the queue. Returns 1 when the file was deleted, else 0
  // with the reason left as the thread's last error: platform::kFileInUseError while another
  // process has the file open.
  virtual int Clear();

  // Writes every queued line, waiting at most `wait_ms` for the mutex; used when the process ends,
  // so that no line is left behind unsaid. Returns how many queued lines did not reach the file:
  // all of them when the mutex stayed taken, else those whose write failed.
  std::size_t WriteQueued(std::uint32_t wait_ms);

  const std::wstring& path() const { return path_; }

  // The mutex name derived from a log file path: its ASCII letters, upper-cased, and digits.
  static std::wstring MutexNameFor(const std::wstring& path);

 private:
  struct QueuedLine;

  // Forms the line for `text`, complete with its CR LF, at the start of `line`, which may hold more
  // bytes after it. Returns the line's length.
  std::size_t FormLine(const std::wstring& text, std::string& line) const;
  // Queues the line for `text`.
  void Queue(const std::wstring& text);
  // Whether the queue has reached its bound.
  bool QueueAtBound();
  // Opens the file when the next write is the first since construction or Clear.
  void OpenIfPending();
  // Writes the whole queue while the mutex is owned, then releases the mutex. Returns how many
  // lines did not reach the file.
  std::size_t WriteQueueAndRelease();

  // One finished line, complete with its CR LF, in a node of its own: queueing it under the lock
  // only links the node in, and taking the queue only takes the list. Nodes are made, and their
  // room grown, before the lock is entered; a writer keeps one back for the next line.
  struct QueuedLine {
    QueuedLine* next = nullptr;
    std::size_t size = 0;  // the line's bytes: the start of `bytes`, whose room may be larger
    std::string bytes;
  };
  // The queued lines, oldest first; it owns its nodes.
  class LineList {
   public:
    LineList() = default;
    ~LineList() { Discard(); }
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;

    // Links `line` in at the end: no allocation, whatever the list holds.
    void Push(std::unique_ptr<QueuedLine> line);
    // Takes the oldest line, or null.
    std::unique_ptr<QueuedLine> Pop();
    // The oldest line, left in the list; each line's `next` is the one after it.
    const QueuedLine* first() const { return head_; }
    // Exchanges the lists' lines.
    void Swap(LineList& other);
    void Discard();
    std::size_t count() const { return count_; }
    std::size_t bytes() const { return bytes_; }

   private:
    QueuedLine* head_ = nullptr;
    QueuedLine* tail_ = nullptr;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
  };

  // The node that the last write kept back for the next line, whichever thread forms it: taken and
  // given back by one atomic exchange each, under no lock. (Not a node per thread: thread-local
  // objects with destructors are not to be relied on in every Windows build.)
  class SpareLine {
   public:
    SpareLine() = default;
    ~SpareLine();
    SpareLine(const SpareLine&) = delete;
    SpareLine& operator=(const SpareLine&) = delete;

    // The kept node, or null.
    std::unique_ptr<QueuedLine> Take();
    // Keeps `line` when no node is kept yet; else `line` goes.
    void Give(std::unique_ptr<QueuedLine> line);

   private:
    std::atomic<QueuedLine*> line_{nullptr};
  };

  std::unique_ptr<platform::NamedMutex> mutex_;
  std::int32_t size_ = 0;
  bool open_pending_ = true;
  int delete_existing_;
  std::wstring path_;
  std::wstring mutex_name_;
  std::wstring label_;
  platform::File file_;  // none until the first write opens it, when that open failed, and after Clear
  platform::CriticalSection queue_lock_;
  LineList queue_;
  SpareLine spare_;
};

}  // namespace LogUtils
