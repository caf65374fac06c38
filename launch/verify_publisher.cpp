// The publisher check: the system's trust verification of a program file, and the decision on its
// signer's display name against the list of accepted publishers.
#include "launch/verify_publisher.h"

#include <cwchar>
#include <memory>

#include "launch/allowed_publishers.h"
#include "platform/os_version.h"
#include "platform/own_stack.h"
#include "platform/paths.h"
#include "platform/program_file.h"
#include "platform/trust.h"

namespace {

constexpr std::uint32_t kNameUnits = 512;

}  // namespace

// An expired certificate and an untrusted root still count: the name decides.
std::int32_t AcceptsVerification(const platform::TrustVerification& verification) {
  const std::int32_t result = verification.result();
  if (result != platform::kTrustOk && result != platform::kTrustExpired &&
      result != platform::kTrustUntrustedRoot) {
    return 0;
  }
  const platform::Certificate* signer = verification.SignerCertificate();
  if (signer == nullptr)
    return 0;

  wchar_t name[kNameUnits] = {};
  const std::uint32_t count = platform::GetCertificateDisplayName(signer, name, kNameUnits);
  // The count includes the terminator; a full buffer may hold a name that was cut.
  if (count < 1 || count > kNameUnits - 1)
    return 0;
  // A NUL inside the name would end the comparison early, and "Vistrel Software Co., Ltd." followed
  // by a NUL and anything at all would pass as the accepted name.
  if (std::wmemchr(name, L'\0', count - 1) != nullptr)
    return 0;
  return IsAllowedPublisher(name) != 0 ? 1 : 0;
}

std::int32_t VerifyPublisher(const wchar_t* path) {
  if (path == nullptr || !platform::PathExists(path))
    return 0;
  const std::unique_ptr<platform::ProgramFile> file = platform::ProgramFile::Open(path);
  return file != nullptr ? VerifyPublisher(*file) : 0;
}

std::int32_t VerifyPublisher(const platform::ProgramFile& file) {
  if (!platform::PathExists(file.path()))
    return 0;
  // Systems before version 6 have no verification to ask: every existing file passes.
  if (platform::SystemMajorVersion() < platform::kFirstVersionWithVerification)
    return 1;
  // The check runs on a stack of its own: the libraries' frames under it outgrow a small stack that
  // the program may have been given, and a check that cannot be run refuses the file.
  struct Check {
    const platform::ProgramFile* file;
    std::int32_t result;
  } check = {&file, 0};
  const auto run = [](void* context) noexcept {
    auto* c = static_cast<Check*>(context);
    try {
      // The verification state is closed when `verification` goes, on every way out.
      const platform::TrustVerification verification(*c->file);
      c->result = AcceptsVerification(verification);
    } catch (...) {
      c->result = 0;
    }
  };
  if (!platform::RunOnOwnStack(run, &check))
    return 0;
  return check.result;
}
