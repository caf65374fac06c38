#include "logutils/log_appender.h"

#include "logutils/ascii.h"
#include "logutils/decimal.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace LogUtils {
namespace {

constexpr std::size_t kPrefixUnits = 100;  // terminator included

// Adds as the platform's 32-bit arithmetic does: a result past the range wraps around.
std::int32_t AddWrapping(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// An abandoned mutex is owned all the same: its last owner ended, and the batch goes on.
bool Owned(platform::WaitOutcome outcome) {
  return outcome == platform::WaitOutcome::kOwned || outcome == platform::WaitOutcome::kAbandoned;
}

// Room kept from one line or batch to the next; a larger one, left by an unusually long line or a
// queue that waited long for the mutex, is given back.
constexpr std::size_t kKeptRoom = 64 * 1024;

// The parts of the time and id prefix that stay the same from line to line, formed once for each
// thread: "MM-DD hh:mm:ss." for the current second, " [  pid][  tid]" for the current ids.
struct PrefixParts {
  bool dated = false;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t date_size = 0;
  char date[64];
  bool identified = false;
  unsigned long process = 0, thread = 0;
  std::size_t ids_size = 0;
  char ids[64];
};
thread_local PrefixParts t_prefix;

// Two digits for a calendar field; anything outside 0 to 99 is written whole, as "%02d" does.
std::size_t PutTwoDigits(char* out, int value) {
  if (value < 0 || value > 99)
    return PutDecimal(out, value, 2, '0');
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return 2;
}

// A clock's fields are written whole when they have more than two digits, so the longest prefix is
// six fields of eleven characters ("-2147483648") with their five separators and two ids of eleven
// in " [][]": 98 bytes. A real clock's fields take two or three and the ids at most eleven: 45.
constexpr std::size_t kLongestTimeAndIds = 6 * 11 + 5 + 5 + 2 * 11;
constexpr std::size_t kTimeAndIdsRoom = 128;
static_assert(kLongestTimeAndIds <= kTimeAndIdsRoom);
constexpr std::size_t kDateCopy = 16;
constexpr std::size_t kIdsCopy = 32;

// "MM-DD hh:mm:ss.mmm [  pid][  tid]" into `prefix`, which has room for kTimeAndIdsRoom bytes.
// Returns its length.
std::size_t FormatTimeAndIds(char* prefix) {
  platform::LocalTime now = {};
  if (!platform::ReadLocalTime(&now))
    now = {};
  PrefixParts& parts = t_prefix;
  const int month = AddWrapping(now.month, 1);
  if (!parts.dated || now.second != parts.second || now.minute != parts.minute || now.hour != parts.hour ||
      now.day != parts.day || month != parts.month) {
    char* date = parts.date;
    std::size_t used = PutTwoDigits(date, month);
    date[used++] = '-';
    used += PutTwoDigits(date + used, now.day);
    date[used++] = ' ';
    used += PutTwoDigits(date + used, now.hour);
    date[used++] = ':';
    used += PutTwoDigits(date + used, now.minute);
    date[used++] = ':';
    used += PutTwoDigits(date + used, now.second);
    date[used++] = '.';
    parts.date_size = used;
    parts.month = month;
    parts.day = now.day;
    parts.hour = now.hour;
    parts.minute = now.minute;
    parts.second = now.second;
    parts.dated = true;
  }
  const unsigned long process = platform::CurrentProcessId();
  const unsigned long thread = platform::CurrentThreadId();
  if (!parts.identified || process != parts.process || thread != parts.thread) {
    char* ids = parts.ids;
    std::size_t used = 0;
    ids[used++] = ' ';
    ids[used++] = '[';
    used += PutDecimal(ids + used, static_cast<int>(process), 5, ' ');
    ids[used++] = ']';
    ids[used++] = '[';
    used += PutDecimal(ids + used, static_cast<int>(thread), 5, ' ');
    ids[used++] = ']';
    parts.ids_size = used;
    parts.process = process;
    parts.thread = thread;
    parts.identified = true;
  }
  // The parts go in with copies of a fixed size, which the compiler makes in a few moves: `prefix`
  // has room for them, and what lies beyond a part is overwritten by the next.
  if (parts.date_size <= kDateCopy) {
    std::memcpy(prefix, parts.date, kDateCopy);
  } else {
    std::memcpy(prefix, parts.date, parts.date_size);
  }
  std::size_t used = parts.date_size;
  const int millisecond = now.millisecond;
  if (millisecond >= 0 && millisecond <= 999) {
    prefix[used++] = static_cast<char>('0' + millisecond / 100);
    prefix[used++] = static_cast<char>('0' + millisecond / 10 % 10);
    prefix[used++] = static_cast<char>('0' + millisecond % 10);
  } else {
    used += PutDecimal(prefix + used, millisecond, 3, '0');
  }
  if (used + kIdsCopy <= kTimeAndIdsRoom && parts.ids_size <= kIdsCopy) {
    std::memcpy(prefix + used, parts.ids, kIdsCopy);
  } else {
    std::memcpy(prefix + used, parts.ids, parts.ids_size);
  }
  return used + parts.ids_size;
}

// The whole prefix, with the label as a third group when there is one; a label that does not fit
// the 100-unit buffer is cut so that its closing bracket still does. Returns its length.
std::size_t FormatPrefix(const std::wstring& label, wchar_t (&prefix)[kPrefixUnits]) {
  char time_and_ids[kTimeAndIdsRoom];
  std::size_t used = FormatTimeAndIds(time_and_ids);
  for (std::size_t i = 0; i < used; ++i)
    prefix[i] = static_cast<wchar_t>(time_and_ids[i]);
  // The label's brackets and the terminator need three units; a time that leaves fewer goes without.
  if (!label.empty() && used + 3 <= kPrefixUnits) {
    const std::size_t room = kPrefixUnits - 1 - used - 2;
    const std::size_t taken = label.size() < room ? label.size() : room;
    prefix[used++] = L'[';
    std::wmemcpy(prefix + used, label.data(), taken);
    used += taken;
    prefix[used++] = L']';
  }
  prefix[used] = L'\0';
  return used;
}

// Converts `text` to the ANSI code page onto the end of `out`. Plain ASCII, which every code page
// writes byte for byte, is narrowed on the spot; anything else goes through the system's
// conversion. False, with `out` as it was, when the conversion fails.
bool AppendAnsi(const wchar_t* text, std::size_t units, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + units);
  if (NarrowAscii(text, units, out.data() + at))
    return true;
  const int size = static_cast<int>(units);
  const int needed = platform::WideToAnsi(text, size, nullptr, 0);
  if (needed <= 0) {
    out.resize(at);
    return false;
  }
  out.resize(at + static_cast<std::size_t>(needed));
  const int converted = platform::WideToAnsi(text, size, out.data() + at, needed);
  out.resize(at + static_cast<std::size_t>(converted > 0 ? converted : 0));
  return converted > 0;
}

}  // namespace

std::wstring LogAppender::MutexNameFor(const std::wstring& path) {
  std::wstring name;
  for (wchar_t unit : path) {
    if ((unit >= L'0' && unit <= L'9') || (unit >= L'A' && unit <= L'Z')) {
      name += unit;
    } else if (unit >= L'a' && unit <= L'z') {
      name += static_cast<wchar_t>(unit - 32);
    }
  }
  return name;
}

LogAppender::LogAppender(const wchar_t* path, const wchar_t* label, int delete_existing)
    : delete_existing_(delete_existing),
      path_(path != nullptr ? path : L""),
      mutex_name_(MutexNameFor(path_)),
      label_(label != nullptr ? label : L"") {
  bool created = false;
  if (mutex_name_.empty()) {
    // Nothing of the path can name a shared mutex; a lock of this process's own keeps at least its
    // threads from interleaving.
    mutex_ = platform::NamedMutex::CreatePrivateOwned();
    created = mutex_ != nullptr;
  } else {
    mutex_ = platform::NamedMutex::CreateOwned(mutex_name_, &created);
    if (mutex_ == nullptr) {
      // The lines still go to the file, one whole line to each append, under this process's own
      // lock; only their order against other processes' lines is no longer kept. Said once, where
      // a developer looks, since the log itself cannot say it.
      const std::wstring message = L"no lock shared with other processes for " + path_ +
                                   L"; lines are written under this process's own lock\r\n";
      platform::SendDebugText(message.c_str());
      mutex_ = platform::NamedMutex::CreatePrivateOwned();
      if (mutex_ != nullptr)
        mutex_->Release();
    }
  }
  if (mutex_ != nullptr && created) {
    if (delete_existing_ != 0)
      platform::UnlinkFile(path_.c_str());
    mutex_->Release();
  }
}

LogAppender::~LogAppender() = default;

void LogAppender::Append(const std::wstring& text) {
  Queue(text);
}

std::size_t LogAppender::FormLine(const std::wstring& text, std::string& line) const {
  if (label_.empty()) {
    // Without a label the prefix is plain ASCII, which every code page writes byte for byte: it is
    // formed in bytes at once, and only the text is converted. A text that cannot be converted
    // leaves the line empty, prefix and all.
    constexpr std::size_t kPrefixRoom = kTimeAndIdsRoom;
    const std::size_t units = text.size();
    // The room only grows: bytes beyond the line are left as they are, not cleared for each line.
    if (line.size() < kPrefixRoom + units + 2)
      line.resize(kPrefixRoom + units + 2);
    char* bytes = line.data();
    const std::size_t prefix_size = FormatTimeAndIds(bytes);
    if (NarrowAscii(text.data(), units, bytes + prefix_size)) {
      bytes[prefix_size + units] = '\r';
      bytes[prefix_size + units + 1] = '\n';
      return prefix_size + units + 2;
    }
    line.resize(prefix_size);
    if (!AppendAnsi(text.data(), units, line))
      line.clear();
  } else {
    line.clear();
    wchar_t prefix[kPrefixUnits] = {};
    const std::size_t prefix_units = FormatPrefix(label_, prefix);
    std::wstring wide;
    wide.reserve(prefix_units + text.size());
    wide.append(prefix, prefix_units).append(text);
    if (!AppendAnsi(wide.data(), wide.size(), line))
      line.clear();
  }
  line += "\r\n";
  return line.size();
}

void LogAppender::LineList::Push(std::unique_ptr<QueuedLine> line) {
  QueuedLine* node = line.release();
  node->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
  bytes_ += node->size;
}

std::unique_ptr<LogAppender::QueuedLine> LogAppender::LineList::Pop() {
  if (head_ == nullptr)
    return nullptr;
  std::unique_ptr<QueuedLine> line(head_);
  head_ = head_->next;
  if (head_ == nullptr)
    tail_ = nullptr;
  line->next = nullptr;
  --count_;
  bytes_ -= line->size;
  return line;
}

void LogAppender::LineList::Swap(LineList& other) {
  std::swap(head_, other.head_);
  std::swap(tail_, other.tail_);
  std::swap(count_, other.count_);
  std::swap(bytes_, other.bytes_);
}

void LogAppender::LineList::Discard() {
  // One node after the other: a long queue never deepens the stack.
  while (Pop() != nullptr) {
  }
}

LogAppender::SpareLine::~SpareLine() {
  delete line_.load(std::memory_order_acquire);
}

std::unique_ptr<LogAppender::QueuedLine> LogAppender::SpareLine::Take() {
  return std::unique_ptr<QueuedLine>(line_.exchange(nullptr, std::memory_order_acq_rel));
}

void LogAppender::SpareLine::Give(std::unique_ptr<QueuedLine> line) {
  QueuedLine* none = nullptr;
  if (line_.compare_exchange_strong(none, line.get(), std::memory_order_acq_rel))
    line.release();
}

void LogAppender::Queue(const std::wstring& text) {
  // The line is made whole before the lock is entered: its node, its room and its bytes. The lock
  // covers only the linking in of the finished line.
  std::unique_ptr<QueuedLine> line = spare_.Take();
  if (line == nullptr)
    line = std::make_unique<QueuedLine>();
  line->size = FormLine(text, line->bytes);
  platform::ScopedLock hold(queue_lock_);
  queue_.Push(std::move(line));
}

bool LogAppender::QueueAtBound() {
  platform::ScopedLock hold(queue_lock_);
  return queue_.bytes() >= kQueueLimitBytes;
}

void LogAppender::OpenIfPending() {
  if (!open_pending_)
    return;
  const int error = platform::OpenForAppend(path_.c_str(), &file_);
  if (error != 0) {
    const std::wstring message = L"open " + path_ + L" error. [" + std::to_wstring(error) + L"]\r\n";
    platform::SendDebugText(message.c_str());
  }
  size_ = file_.valid() ? platform::SeekToEnd(file_) : -1;
  open_pending_ = false;
}

std::size_t LogAppender::WriteQueueAndRelease() {
  LineList writing;
  {
    platform::ScopedLock hold(queue_lock_);
    writing.Swap(queue_);
  }
  std::size_t lost = 0;
  for (const QueuedLine* line = writing.first(); line != nullptr; line = line->next) {
    // One write for each line; a line goes in whole or not at all: a write that cannot complete
    // leaves the file as it was.
    const int written =
        file_.valid() ? platform::WriteBytes(file_, line->bytes.data(), static_cast<unsigned>(line->size))
                      : -1;
    if (written < 0)
      ++lost;
    size_ = AddWrapping(size_, written);
  }
  mutex_->Release();
  // One node is kept back for the next line, unless its room is unusually large; the others go with
  // `writing`.
  std::unique_ptr<QueuedLine> kept = writing.Pop();
  if (kept != nullptr && kept->bytes.capacity() <= kKeptRoom)
    spare_.Give(std::move(kept));
  return lost;
}

std::int32_t LogAppender::Write(const std::wstring& text, int wait) {
  // Through the virtual slot: an appender that derives from this one sees every line.
  Append(text);
  OpenIfPending();

  if (mutex_ == nullptr)
    return size_;
  platform::WaitOutcome outcome = mutex_->TryAcquire();
  if (outcome == platform::WaitOutcome::kBusy) {
    // A full queue is written out whatever the caller asked: the writer waits for its turn rather
    // than lose a line.
    if (wait == 0 && !QueueAtBound())
      return size_;
    outcome = mutex_->Acquire();
  }
  if (Owned(outcome))
    WriteQueueAndRelease();
  return size_;
}

std::size_t LogAppender::WriteQueued(std::uint32_t wait_ms) {
  const auto queued = [this] {
    platform::ScopedLock hold(queue_lock_);
    return queue_.count();
  };
  // Nothing queued opens nothing: a run that logged nothing leaves no file.
  if (queued() == 0)
    return 0;
  OpenIfPending();
  if (mutex_ != nullptr && Owned(mutex_->AcquireWithin(wait_ms)))
    return WriteQueueAndRelease();
  return queued();
}

int LogAppender::Clear() {
  if (!open_pending_) {
    file_.Reset();
    open_pending_ = true;
  }
  LineList discarded;
  int deleted;
  int error;
  {
    platform::ScopedLock hold(queue_lock_);
    size_ = 0;
    discarded.Swap(queue_);
    deleted = platform::UnlinkFile(path_.c_str()) == 0 ? 1 : 0;
    error = platform::LastErrorCode();
  }
  discarded.Discard();
  // The caller reads the reason of a failed deletion right after this call.
  if (deleted == 0)
    platform::SetLastErrorCode(error);
  return deleted;
}

}  // namespace LogUtils
