/*
 * Finds a machine's program as a shell would, and decides what a test does without it. FindTool
 * takes a name with a slash as a path as it stands, and otherwise walks the colon-separated
 * folders of PATH, trying only absolute ones. IsExecutableFile accepts a regular file with any
 * execute bit. RequireTool calls FindTool and, when the result is empty, skips or fails the
 * running test with NeedsTool's message, choosing by ToolsInstalled.
 */
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace testing_support {
namespace {

bool IsExecutableFile(const std::filesystem::path& file) {
  std::error_code error;
  // status follows links, so a link to an executable file counts as one.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::is_regular_file(status))
    return false;
  using std::filesystem::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

}  // namespace

std::string FindTool(const std::string& name) {
  if (name.empty())
    return "";
  if (name.find('/') != std::string::npos)
    return IsExecutableFile(name) ? name : "";
  const char* search = std::getenv("PATH");
  std::string_view folders = search != nullptr ? search : "";
  // Each pass takes the text up to the next colon: PATH "/usr/bin::/bin" gives "/usr/bin", "",
  // "/bin", and the last has no colon, so npos ends the loop.
  while (true) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry is the current folder, which a test never takes a tool from.
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (IsExecutableFile(candidate))
        return candidate.string();
    }
    if (colon == std::string_view::npos)
      return "";
    folders.remove_prefix(colon + 1);
  }
}

std::string NeedsTool(const std::string& name) {
  std::string message = "needs " + name;
  if (ToolsInstalled())
    message += ", which the test script installs (TIDYHAND_TOOLS_INSTALLED=1): it is not there";
  else if (name.find('/') == std::string::npos)
    message += " (not found on PATH)";
  return message;
}

bool ToolsInstalled() {
  const char* installed = std::getenv("TIDYHAND_TOOLS_INSTALLED");
  return installed != nullptr && std::string_view(installed) == "1";
}

std::string RequireTool(const std::string& name) {
  std::string path = FindTool(name);
  if (path.empty()) {
    // GoogleTest's skip and failure return from the function they stand in, which must return
    // nothing.
    [&] {
      if (ToolsInstalled())
        GTEST_FAIL() << NeedsTool(name);
      GTEST_SKIP() << NeedsTool(name);
    }();
  }
  // After a skip or failure the path is empty, which tells the caller to return.
  return path;
}

}  // namespace testing_support
