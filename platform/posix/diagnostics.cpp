#include "platform/diagnostics.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/file.h"
#include "platform/text.h"

namespace platform {

int LastErrorCode() {
  return errno;
}

void SetLastErrorCode(int code) {
  errno = code;
}

bool SystemErrorMessage(int code, std::wstring* message) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || text[0] == '\0')
    return false;
  *message = ToWide(text);
  return true;
}

namespace {

// Sends one message to the system log's socket, or drops it: a logger whose queue is full, that
// reads nothing, or that is not there at all never holds the caller up. Each message goes on a
// socket of its own, which never waits (the C library's syslog waits while the logger's queue is
// full). A logger on a stream socket takes the message ended by a NUL, in one write or not at all.
void SendToSystemLog(const char* message, std::size_t size) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, "/dev/log", sizeof "/dev/log");
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const File socket(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
      return;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EPROTOTYPE)
        continue;  // the logger listens on the other kind of socket
      return;
    }
    const std::size_t length = type == SOCK_STREAM ? size + 1 : size;
    ::send(socket.get(), message, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
}

}  // namespace

void SendDebugText(const wchar_t* text) {
  // The system log is where a developer reads a program's debugging output here: priority debug,
  // facility user, the ident "tidyhand" and the process id. Formed in place, without the heap, so
  // that a process that has run out of memory can still say so; a text too long is cut.
  char message[1024];
  const int header = std::snprintf(message, sizeof message, "<%d>tidyhand[%d]: ", LOG_USER | LOG_DEBUG,
                                   static_cast<int>(::getpid()));
  if (header < 0 || text == nullptr)
    return;
  int units = static_cast<int>(std::wcslen(text));
  const int room = static_cast<int>(sizeof message) - header - 1;
  int bytes = 0;
  for (units = units < room ? units : room; units > 0; units /= 2) {
    bytes = WideToAnsi(text, units, message + header, room);
    if (bytes > 0)
      break;
  }
  // Line ends belong to the text's other readers; the log keeps one line a message.
  while (bytes > 0 && (message[header + bytes - 1] == '\n' || message[header + bytes - 1] == '\r'))
    --bytes;
  message[header + bytes] = '\0';
  SendToSystemLog(message, static_cast<std::size_t>(header + bytes));
}

}  // namespace platform
