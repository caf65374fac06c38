// The version of the running system.
#pragma once

namespace platform {

// The first major version of the system at which files' signatures can be verified.
inline constexpr unsigned long kFirstVersionWithVerification = 6;

// The major version of the running system. When the system does not say, the answer is
// kFirstVersionWithVerification: a check that depends on the version is then made, not skipped.
//
// This operation is alone in its library (platform_os_version), so that a test can supply its own
// definition at link time and play an older system.
unsigned long SystemMajorVersion();

}  // namespace platform
