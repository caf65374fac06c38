// The end-to-end scenarios of the entry, the configuration reset, the statistics client and the
// helper launch, declared once and run against every platform's build through an Installation:
// the Linux build (scenario_linux_test) and the Windows build under Wine (scenario_windows_test).
// What can only be meant on Linux is tested beside it, in tidyhand_e2e_test.cpp,
// optimize_e2e_test.cpp and the statistics tests; docs/windows.md says why for each.
#pragma once

#include <span>

#include "tests/product/installation.h"

namespace testing_support {

struct Scenario {
  const char* name;
  void (*run)(Installation& app);
};

std::span<const Scenario> Scenarios();

}  // namespace testing_support
