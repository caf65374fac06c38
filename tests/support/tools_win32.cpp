// The Windows test programs run under Wine, where the machine's tools (all of them Linux programs)
// cannot be started: a test that asks for one is skipped, whatever the test script installed.
#include <gtest/gtest.h>

#include "tests/support/tools.h"

namespace testing_support {

std::string FindTool(const std::string&) {
  return "";
}

std::string NeedsTool(const std::string& name) {
  return "needs " + name + ", a tool that a Windows program cannot start";
}

bool ToolsInstalled() {
  return false;
}

std::string RequireTool(const std::string& name) {
  [&] { GTEST_SKIP() << NeedsTool(name); }();
  return "";
}

}  // namespace testing_support
