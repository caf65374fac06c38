// The programs of the machine that a test runs (an X server, xdotool, hardening-check, unshare,
// wine, …), found as a user's shell finds them, and what a test does without one.
//
//   const std::string xdotool = RequireTool("xdotool");
//   if (xdotool.empty())
//     return;
//
// Without the tool the test stops with "needs xdotool": skipped, or failed where the test script
// has installed every tool the tests run (it exports TIDYHAND_TOOLS_INSTALLED=1), since a tool
// missing there is a broken install step, never a machine that lacks it. A test never runs a tool
// that it has not asked for here, so that none ends in a bare exit code of a program not found.
// The Windows test programs, under Wine, start no tool of the machine: there every tool is missing
// and the test skipped (tools_win32.cpp).
#pragma once

#include <string>

namespace testing_support {

// The full path of the program `name`: a name with a "/" as it stands, any other the first
// executable file of that name in a folder of PATH. Empty when there is none.
std::string FindTool(const std::string& name);

// What a test says without the tool `name`: "needs <name>", and why the test fails rather than
// skips where the tools were installed.
std::string NeedsTool(const std::string& name);

// Whether the test script has installed every tool the tests run (TIDYHAND_TOOLS_INSTALLED=1).
bool ToolsInstalled();

// FindTool(name); when it is empty, the running test is skipped, or fails where ToolsInstalled(),
// with NeedsTool(name). The caller then returns at once (from its test body, SetUp or the function
// of its own that asked).
std::string RequireTool(const std::string& name);

}  // namespace testing_support
