// One whole process that writes COUNT lines to the file PATH, for measuring a statement's cost
// outside the benchmark's loop (callgrind's instruction counts, perf, the process's CPU time):
//   log_lines statement PATH COUNT   COUNT statements through the statement form, switched on
//   log_lines bare PATH COUNT        COUNT bare write() calls of a preformatted line of the same length
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logutils/logger.h"

namespace {

constexpr const char* kText = "StartHelper launched the optimizer helper";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  const std::string mode = argv[1];
  const std::filesystem::path path = argv[2];
  const long count = std::atol(argv[3]);
  if (mode == "statement") {
    std::ofstream(path.string() + ".on");
    LogUtils::InitLogger(path.wstring().c_str());
    for (long i = 0; i < count; ++i)
      LOGUTILS_INFO(kText);
    LogUtils::GetLogger()->End();
    return 0;
  }
  if (mode == "bare") {
    // "MM-DD hh:mm:ss.mmm [  pid][  tid]" + "[I][  NN][log_lines] " + text + CR LF
    const std::string line = std::string(33, 'x') + "[I][  42][log_lines] " + kText + "\r\n";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      return 1;
    for (long i = 0; i < count; ++i) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 1;
    }
    close(fd);
    return 0;
  }
  return 2;
}
