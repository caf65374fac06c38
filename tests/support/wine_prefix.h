// A Wine prefix for running the Windows build under Wine, quiet, without the .NET and browser
// engines: a throwaway one, booted once, whose server is ended when the object goes, or one that
// is kept (booted and removed by whoever made it).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace testing_support {

class WinePrefix {
 public:
  // The 64-bit loader, which starts the 32-bit programs too where the 32-bit Wine is installed.
  static constexpr const char* kWine = "/usr/lib/wine/wine64";

  WinePrefix();
  explicit WinePrefix(std::filesystem::path kept);
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The options for running a program in the prefix: no display unless the caller gives one.
  RunOptions Options() const;
  // Lays the prefix out (wineboot) with `options`, which are Options() and what the caller added.
  RunResult Boot(RunOptions options) const;
  // The user's AppData\Roaming in the prefix, once it is booted; empty before.
  std::filesystem::path Roaming() const;

 private:
  std::unique_ptr<TempDir> throwaway_;
  std::filesystem::path path_;
};

}  // namespace testing_support
