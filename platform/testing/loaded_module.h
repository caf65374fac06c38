// Where a loaded program or library lies, for tests: a library that only test programs and the
// libraries they build link (platform_testing), never the program.
#pragma once

#include <string>

namespace platform {

// The full path of the loaded program or library that holds `address`, or empty.
std::wstring LoadedModulePath(const void* address);

}  // namespace platform
