// The version of the running system.
#pragma once

namespace platform {

// The major version of the running system.
//
// This operation is alone in its library (platform_os_version), so that a test can supply its own
// definition at link time and play an older system.
unsigned long SystemMajorVersion();

}  // namespace platform
