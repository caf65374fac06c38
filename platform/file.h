// An open file descriptor, owned: it closes when its owner goes.
#pragma once

namespace platform {

// Holds one descriptor of the run-time library (an int on every platform: what OpenForAppend hands
// out, and on POSIX any descriptor of the system's) and closes it when the owner goes, is reset or
// takes another by move. -1 stands for none. Moved, the descriptor goes with the move and the
// source is left holding none; it is never copied.
//
// A close through the owner leaves the thread's errno and last error as they were, so that an
// owner going out of scope on a failure's way out never replaces the reason that the failure left
// behind; only Close reports how the close itself went. On POSIX closing is async-signal-safe, and
// an owner may be used between a fork and an exec.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File() { Reset(); }
  File(File&& other) noexcept : fd_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it, and holds none.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any (unless it is `fd` itself), and holds `fd` instead.
  void Reset(int fd = -1);
  // Closes the descriptor held and holds none. Returns 0 when it closed; -1 when it did not, with
  // the reason in errno, or when none was held.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace platform
