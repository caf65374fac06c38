/*
 * Sets up a Wine prefix that is either throwaway, in a TempDir it owns, or kept at a path given by
 * the caller. Options and Boot run programs against path_ in either case.
 */
#include "tests/support/wine_prefix.h"

#include <chrono>

namespace testing_support {

// path_ can be read from throwaway_ here only because throwaway_ is declared first.
WinePrefix::WinePrefix() : throwaway_(std::make_unique<TempDir>()), path_(throwaway_->path()) {}

WinePrefix::WinePrefix(std::filesystem::path kept) : path_(std::move(kept)) {}

WinePrefix::~WinePrefix() {
  // The body runs before throwaway_ removes the folder, so the wineserver stops first.
  if (throwaway_ != nullptr)
    RunProgram({"/usr/lib/wine/wineserver", "-k"}, Options());
}

RunOptions WinePrefix::Options() const {
  RunOptions options;
  options.env = {
      {"WINEPREFIX", path_.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

RunResult WinePrefix::Boot(RunOptions options) const {
  options.timeout = std::chrono::seconds(180);
  return RunProgram({kWine, "wineboot", "--init"}, options);
}

std::filesystem::path WinePrefix::Roaming() const {
  const std::filesystem::path users = path_ / "drive_c/users";
  if (!std::filesystem::is_directory(users))
    return {};
  // Takes the first folder other than Public, in directory order.
  for (const auto& user : std::filesystem::directory_iterator(users)) {
    if (user.path().filename() != "Public")
      return user.path() / "AppData/Roaming";
  }
  return {};
}

}  // namespace testing_support
