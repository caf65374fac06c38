#include <stdlib.h>
#include <windows.h>

#include <memory>

#include "platform/win32/handle.h"

#include "tests/support/test_support.h"

namespace testing_support {

// An empty value removes the variable here: Windows keeps no empty variables.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name))
    old_ = old;
  _putenv_s(name, value ? value->c_str() : "");
}

ScopedEnv::~ScopedEnv() {
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
}

// Open without sharing its deletion.
struct DeletionBlocker::Holder {
  platform::win32::Handle handle;
};

DeletionBlocker::DeletionBlocker(const std::filesystem::path& path)
    : holder_(std::make_unique<Holder>()), error_(ERROR_SHARING_VIOLATION) {
  holder_->handle.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

DeletionBlocker::~DeletionBlocker() = default;

// Windows reports an abandoned mutex, starts a program from its checked handle, and has no
// resource limits of the kind the POSIX tests set.
std::string WhyADeadLockOwnerGoesUnreported() {
  return "";
}
std::string WhyAProgramCannotStartFromACloseOnExecDescriptor() {
  return "";
}
std::string WhyResourceLimitsCannotBindTheProgramAlone() {
  return "";
}
std::string WhyAStartedProgramCannotTellItsOwnFile() {
  return "";
}
std::string WhyTheMachinesFaultLibrariesCannotBePreloaded() {
  return "";
}
std::string WhyAMachineToolCannotStartTheProgramWithItsPreloads() {
  return "";
}

}  // namespace testing_support
