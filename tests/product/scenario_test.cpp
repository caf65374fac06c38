// Registers each scenario of the table once for each platform this program runs them on, as the
// test "<platform>.<scenario>", with a freshly laid-out installation for each.
#include <gtest/gtest.h>

#include <string>

#include "tests/product/installation.h"
#include "tests/product/scenarios.h"

namespace testing_support {
namespace {

class ScenarioRun : public testing::Test {
 public:
  ScenarioRun(std::string platform, const Scenario& scenario)
      : platform_(std::move(platform)), scenario_(scenario) {}

  void TestBody() override {
    const std::unique_ptr<Installation> app = Install(platform_);
    if (HasFatalFailure() || IsSkipped() || app == nullptr)
      return;
    scenario_.run(*app);
  }

 private:
  std::string platform_;
  const Scenario& scenario_;
};

[[maybe_unused]] const bool g_registered = [] {
  for (const std::string& platform : ScenarioPlatforms()) {
    for (const Scenario& scenario : Scenarios()) {
      testing::RegisterTest(
          platform.c_str(), scenario.name, nullptr, nullptr, __FILE__, __LINE__,
          [platform, &scenario]() -> testing::Test* { return new ScenarioRun(platform, scenario); });
    }
  }
  return true;
}();

}  // namespace
}  // namespace testing_support
