#include "logutils/logger.h"

#include <atomic>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

#include "logutils/ascii.h"
#include "logutils/decimal.h"
#include "logutils/logger_impl.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace LogUtils {
namespace {

std::atomic<Logger*> g_instance{nullptr};

// Guards the creation of the instance and nothing else. It is set up during static initialisation,
// ahead of the program's other static objects, so that its deletion, registered at the same moment,
// comes after all of theirs at exit.
#if defined(__GNUC__)
__attribute__((init_priority(200)))
#endif
platform::CriticalSection g_creation_lock;

// Writes the lines still queued when the process ends normally. Set up right after the creation
// lock, ahead of every ordinary static object, it runs at exit after all of theirs (the statistics
// close among them) and before the lock is deleted.
struct QueuedLinesAtExit {
  QueuedLinesAtExit() = default;
  ~QueuedLinesAtExit() {
    if (Logger* instance = g_instance.load(std::memory_order_acquire))
      static_cast<LoggerImpl*>(instance)->WriteQueuedAtExit();
  }
  QueuedLinesAtExit(const QueuedLinesAtExit&) = delete;
  QueuedLinesAtExit& operator=(const QueuedLinesAtExit&) = delete;
};
#if defined(__GNUC__)
__attribute__((init_priority(200)))
#endif
QueuedLinesAtExit g_queued_lines_at_exit;

}  // namespace

Logger* GetLogger() {
  Logger* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr)
    return instance;
  platform::ScopedLock hold(g_creation_lock);
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new LoggerImpl();
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

void InitLogger(const wchar_t* path) {
  Logger* logger = GetLogger();
  if (logger == nullptr)
    return;
  logger->Start(path, kNoLabel, kLogOnlyWithSwitchFile, kKeepLog, LoggerImpl::kDefaultMaxSize);
}

std::wstring SwitchFilePath(const std::wstring& log_path) {
  return log_path.empty() ? std::wstring() : log_path + L".on";
}

// The text of a statement and the wide stream that formats values into it. The stream has no
// buffer of its own: what it formats goes straight onto the end of the text, so that text inserted
// directly and values formatted by the stream keep their order.
struct LogStream::Buffer {
  class Sink : public std::wstreambuf {
   public:
    explicit Sink(std::wstring* text) : text_(text) {}

   protected:
    int_type overflow(int_type unit) override {
      if (!traits_type::eq_int_type(unit, traits_type::eof()))
        text_->push_back(traits_type::to_char_type(unit));
      return traits_type::not_eof(unit);
    }
    std::streamsize xsputn(const wchar_t* units, std::streamsize count) override {
      text_->append(units, static_cast<std::size_t>(count));
      return count;
    }

   private:
    std::wstring* text_;
  };

  Buffer() { text.reserve(kRoom); }

  // Back to the state of a new stream, keeping the text's room.
  void Reset() {
    text.clear();
    if (!formatted)
      return;
    formatted = false;
    stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.width(0);
    stream.precision(6);
    stream.fill(L' ');
  }

  // Room for a whole statement from the start, so that filling it does not reallocate.
  static constexpr std::size_t kRoom = 160;

  std::wstring text;
  Sink sink{&text};
  std::wostream stream{&sink};
  bool formatted = false;  // whether the stream has formatted anything since the last Reset
  bool lent = false;
};

namespace {

// The text each thread lends to its statements.
struct ThreadBuffer {
  LogStream::Buffer buffer;
  ~ThreadBuffer();
};

thread_local ThreadBuffer t_buffer;
// Still true once the thread's text is gone, at the very end of the thread.
thread_local bool t_buffer_gone = false;

ThreadBuffer::~ThreadBuffer() {
  t_buffer_gone = true;
}

// Appends `size` bytes of ANSI text to `out` as wide text. Plain ASCII, which every ANSI code page
// writes byte for byte, is widened on the spot; anything else goes through the system's conversion.
void AppendNarrow(std::wstring& out, const char* text, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  wchar_t* wide = out.data() + at;
  if (WidenAscii(text, size, wide))
    return;
  const int count = platform::AnsiToWide(text, static_cast<int>(size), wide, static_cast<int>(size));
  out.resize(at + static_cast<std::size_t>(count));
}

}  // namespace

LogStream::LogStream(const char* tag, const char* source_path, std::int32_t line) {
  Lend();
  Open(tag, SourceFile(source_path), line);
}

LogStream::LogStream(const char* tag, const SourceFile& source, std::int32_t line) {
  Lend();
  Open(tag, source, line);
}

LogStream::LogStream(const StatementSite& site) {
  Lend();
  if (site.widened()) {
    buffer_->text.append(site.wide(), site.wide_size());
  } else {
    Open(site.tag(), site.source(), site.line());
  }
}

void LogStream::Lend() {
  if (!t_buffer_gone && !t_buffer.buffer.lent) {
    buffer_ = &t_buffer.buffer;
    buffer_->lent = true;
  } else {
    own_ = std::make_unique<Buffer>();
    buffer_ = own_.get();
  }
}

void LogStream::Open(const char* tag, const SourceFile& source, std::int32_t line) {
  // A short tag goes in front of the prefix, so that both are converted at once when they are
  // plain ASCII, as they are.
  if (tag == nullptr)
    tag = "(null)";
  const std::size_t tag_size = std::strlen(tag);
  char both[Opening::kTagRoom + Opening::kPrefixRoom];
  const Opening opening = FormOpening(std::string_view(tag, tag_size), source, line, both);
  std::wstring& text = buffer_->text;
  if (opening.tag_part == tag_size) {
    const std::size_t at = text.size();
    text.resize(at + opening.tag_part + opening.prefix_size);
    if (WidenAscii(both, opening.tag_part + opening.prefix_size, text.data() + at))
      return;
    text.resize(at);
  }
  AppendNarrow(text, tag, tag_size);
  AppendNarrow(text, both + opening.tag_part, opening.prefix_size);
}

LogStream& LogStream::operator<<(const char* text) {
  if (text == nullptr)
    text = "(null)";
  // An unformatted write, as a stream's: nothing goes into a stream that has failed.
  if (!buffer_->formatted || buffer_->stream.good())
    AppendNarrow(buffer_->text, text, std::strlen(text));
  return *this;
}

LogStream& LogStream::operator<<(const wchar_t* text) {
  if (text == nullptr)
    text = L"(null)";
  // Without a width to pad to, the stream's insertion into a stream in good order is a plain append.
  if (!buffer_->formatted || (buffer_->stream.width() == 0 && buffer_->stream.good())) {
    buffer_->text.append(text);
  } else {
    buffer_->stream << text;
  }
  return *this;
}

std::wostream& LogStream::Formatting() {
  buffer_->formatted = true;
  return buffer_->stream;
}

const std::wstring& LogStream::Text() const {
  return buffer_->text;
}

std::wstring LogStream::TakeText() {
  std::wstring text = std::move(buffer_->text);
  buffer_->text.clear();
  return text;
}

void LogStream::Clear() {
  buffer_->text.clear();
}

LogStream::~LogStream() {
  if (own_ != nullptr)
    return;
  buffer_->Reset();
  buffer_->lent = false;
}

}  // namespace LogUtils
