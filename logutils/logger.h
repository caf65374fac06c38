// The logging library: one logger per process, and the statement form every call site uses.
//
//   LOGUTILS_INFO("run");
//
// writes "[I][  78][tidyhand] run" (tag, line, the source file's stem, text) when level 1 is enabled,
// and evaluates nothing else when it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "logutils/decimal.h"

namespace LogUtils {

class LogStream;

// The arguments of Logger::Start by name.
// `label`: the appender's label; the program's own log has none.
inline constexpr const wchar_t* kNoLabel = L"";
// `enable`: statements of level 1 pass from the start, or only when the switch file asks for them.
inline constexpr std::int32_t kLogEnabled = 1;
inline constexpr std::int32_t kLogOnlyWithSwitchFile = 0;
// `fresh_log`: the first process on the file deletes it, and a full log stops taking statements;
// or the file is kept, and a full log is emptied and goes on.
inline constexpr std::int32_t kFreshLog = 1;
inline constexpr std::int32_t kKeepLog = 0;

// The logger's interface. The order of the operations is part of it.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void SetLevel(std::int32_t level) = 0;
  virtual bool IsEnabled(std::int32_t level) = 0;
  virtual void Start(const wchar_t* path, const wchar_t* label, std::int32_t enable, std::int32_t fresh_log,
                     std::int32_t max_size) = 0;
  virtual void Reset() = 0;
  virtual void End() = 0;
  virtual void Command(const wchar_t* command) = 0;
  virtual void Log(LogStream& statement) = 0;
};

// The process-wide logger, created on first use and never destroyed.
Logger* GetLogger();

// Starts the process-wide logger on the log file `path`. Statements are written only when the
// switch file, SwitchFilePath(path), exists at this moment.
void InitLogger(const wchar_t* path);

// The switch file of the log file `log_path`: its presence turns the log's statements on. It is
// `log_path` followed by ".on"; an empty `log_path` (no log) has none and gives an empty path.
std::wstring SwitchFilePath(const std::wstring& log_path);

// Where a statement stands: the path of its source file as the compiler names it, and the stem of
// the file's name, the text between the last separator ("\\" or "/") and the last dot, when at least
// one character lies between them. Found once: the statement form makes it at compile time.
class SourceFile {
 public:
  constexpr explicit SourceFile(const char* path) : path_(path != nullptr ? path : "") {
    const char* separator = nullptr;
    const char* dot = nullptr;
    for (const char* c = path_; *c != '\0'; ++c) {
      if (*c == '\\' || *c == '/') {
        separator = c;
      } else if (*c == '.') {
        dot = c;
      }
    }
    if (separator != nullptr && dot != nullptr && dot - separator >= 2) {
      stem_ = separator + 1;
      stem_size_ = static_cast<std::size_t>(dot - stem_);
    }
  }

  constexpr const char* path() const { return path_; }
  // The stem, not terminated; null when the path has none.
  constexpr const char* stem() const { return stem_; }
  constexpr std::size_t stem_size() const { return stem_size_; }

 private:
  const char* path_;
  const char* stem_ = nullptr;
  std::size_t stem_size_ = 0;
};

// How a statement's opening lies in the buffer FormOpening forms it in: the tag's part (the whole
// tag, or nothing when the tag is longer than kTagRoom and kept apart), then the prefix.
struct Opening {
  static constexpr std::size_t kTagRoom = 16;
  static constexpr std::size_t kPrefixRoom = 100;  // with room for a terminator
  std::size_t tag_part = 0;
  std::size_t prefix_size = 0;
};

// Forms the opening of a statement into `out`: its tag, then "[line] " or "[line][stem] " in a
// prefix of at most 99 characters, the line right-aligned in four columns ("%4d"), a stem too long
// for the prefix cut.
constexpr Opening FormOpening(std::string_view tag, const SourceFile& source, std::int32_t line,
                              char (&out)[Opening::kTagRoom + Opening::kPrefixRoom]) {
  Opening opening;
  opening.tag_part = tag.size() <= Opening::kTagRoom ? tag.size() : 0;
  for (std::size_t i = 0; i < opening.tag_part; ++i)
    out[i] = tag[i];
  char* prefix = out + opening.tag_part;
  constexpr std::size_t kLast = Opening::kPrefixRoom - 1;
  std::size_t used = 0;
  prefix[used++] = '[';
  used += PutDecimal(prefix + used, line, 4, ' ');
  prefix[used++] = ']';
  if (source.stem() != nullptr) {
    prefix[used++] = '[';
    const std::size_t room = kLast - used;
    const std::size_t taken = source.stem_size() < room ? source.stem_size() : room;
    for (std::size_t i = 0; i < taken; ++i)
      prefix[used + i] = source.stem()[i];
    used += taken;
    if (used < kLast)
      prefix[used++] = ']';
  }
  if (used < kLast)
    prefix[used++] = ' ';
  opening.prefix_size = used;
  return opening;
}

// One statement form: its tag, source file and line, and its opening formed when the form is
// compiled. An opening of plain ASCII, which every code page writes byte for byte, is widened then
// too, and each statement of the form starts as a copy of it; any other is converted from the code
// page as each statement is formed.
class StatementSite {
 public:
  constexpr StatementSite(const char* tag, const SourceFile& source, std::int32_t line)
      : tag_(tag != nullptr ? tag : "(null)"), source_(source), line_(line) {
    char both[Opening::kTagRoom + Opening::kPrefixRoom] = {};
    const std::string_view tag_text(tag_);
    const Opening opening = FormOpening(tag_text, source_, line_, both);
    if (opening.tag_part != tag_text.size())
      return;
    const std::size_t size = opening.tag_part + opening.prefix_size;
    for (std::size_t i = 0; i < size; ++i) {
      if (static_cast<unsigned char>(both[i]) >= 0x80)
        return;
      wide_[i] = static_cast<wchar_t>(both[i]);
    }
    wide_size_ = size;
    widened_ = true;
  }

  constexpr const char* tag() const { return tag_; }
  constexpr const SourceFile& source() const { return source_; }
  constexpr std::int32_t line() const { return line_; }
  // The opening as wide text, when it was plain ASCII.
  constexpr bool widened() const { return widened_; }
  constexpr const wchar_t* wide() const { return wide_; }
  constexpr std::size_t wide_size() const { return wide_size_; }

 private:
  const char* tag_;
  SourceFile source_;
  std::int32_t line_;
  bool widened_ = false;
  std::size_t wide_size_ = 0;
  wchar_t wide_[Opening::kTagRoom + Opening::kPrefixRoom] = {};
};

// The text of one statement: the tag and the "[line][stem] " prefix, then what the caller inserts.
// It behaves as a wide string stream with the default locale and formatting. Each thread keeps one
// such text, whose room serves statement after statement, and lends it to one statement at a
// time; a statement formed while another is being formed on the same thread gets one of its own.
// Text goes into it directly; only other values pass through the wide stream's formatting.
class LogStream {
 public:
  LogStream(const char* tag, const char* source_path, std::int32_t line);
  LogStream(const char* tag, const SourceFile& source, std::int32_t line);
  explicit LogStream(const StatementSite& site);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Narrow text is in the system's ANSI code page; null reads "(null)".
  LogStream& operator<<(const char* text);
  LogStream& operator<<(const wchar_t* text);
  // Anything else a wide stream takes, as it takes it. Text of either width always goes through the
  // two insertions above, whatever its exact type.
  template <typename Value>
  requires(!std::is_convertible_v<const Value&, const char*> &&
           !std::is_convertible_v<const Value&, const wchar_t*>) LogStream&
  operator<<(const Value& value) {
    Formatting() << value;
    return *this;
  }

  // The text so far.
  std::wstring str() const { return Text(); }
  // The text so far, in place: valid until the next insertion, Clear or the end of the stream.
  const std::wstring& Text() const;
  // The whole text, leaving the stream empty.
  std::wstring TakeText();
  // Empties the stream, keeping its room.
  void Clear();

  struct Buffer;

 private:
  // Takes the thread's text, or a text of its own when the thread's is lent out or gone.
  void Lend();
  // Puts the tag and prefix into the text, converted from the code page.
  void Open(const char* tag, const SourceFile& source, std::int32_t line);
  // The wide stream that formats values other than text into the statement.
  std::wostream& Formatting();

  Buffer* buffer_;
  std::unique_ptr<Buffer> own_;
};

}  // namespace LogUtils

// A level-1 statement. The logger is asked first; when level 1 is off, nothing else is evaluated:
// no string, no stream. The statement's tag, line and the stem of its source file's name are formed
// into its opening when the statement is compiled.
#define LOGUTILS_INFO(text)                                                                              \
  do {                                                                                                   \
    if (::LogUtils::GetLogger()->IsEnabled(1)) {                                                         \
      static constexpr ::LogUtils::SourceFile logutils_source_path_(__FILE__);                           \
      static constexpr ::LogUtils::StatementSite logutils_site_("[I]", logutils_source_path_, __LINE__); \
      ::LogUtils::Logger* logutils_logger_ = ::LogUtils::GetLogger();                                    \
      ::LogUtils::LogStream logutils_stream_(logutils_site_);                                            \
      logutils_stream_ << text;                                                                          \
      logutils_logger_->Log(logutils_stream_);                                                           \
    }                                                                                                    \
  } while (false)
