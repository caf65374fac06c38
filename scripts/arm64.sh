#!/usr/bin/env bash
# The arm64 build on an x86-64 machine: cross-compiled with the linux-arm64 preset, its tests run
# under qemu-user (the test programs by the preset's emulator, the programs they start by the
# kernel's binfmt_misc), its Debian package made and checked by this release's tools (lintian,
# hardening-check). What the machine lacks for it is probed, never assumed: the script then says so
# in one line and ends with 0 (with 1 where TIDYHAND_ARM64_REQUIRED=1 asks for the arm64 build).
# Run as root (it installs the packages), from a checkout:
#   scripts/arm64.sh            all of it
#   scripts/arm64.sh deps       the cross compiler, the emulator and the arm64 libraries only
#   scripts/arm64.sh package    the program alone, built and packaged, and the package checked by
#                               this release's tools: no test, no kernel handler needed (a fresh
#                               Debian root checks its own release's arm64 package this way)
#   scripts/arm64.sh -R REGEX   all of it, with the arguments given to ctest
# The tests that an emulator cannot run skip themselves, saying why (tests/support/test_support.h).
set -uo pipefail
self="$(realpath "$0")"
cd "$(dirname "$self")/.."
source scripts/deps.sh

# The cross compiler's own folder, where libfiu's arm64 package is unpacked for the fault preload to
# link with. The programs run against the machine's multiarch arm64 libraries, under no prefix.
PREFIX=/usr/aarch64-linux-gnu
EMULATOR=/usr/bin/qemu-aarch64-static
# What the program and its package need (the emulator signs the helper at build time; dpkg-dev
# names the architecture), then what the tests need besides.
PACKAGE_PACKAGES=(dpkg-dev g++-aarch64-linux-gnu qemu-user-static libc6:arm64 libstdc++6:arm64 libssl-dev:arm64)
ARM64_PACKAGES=("${PACKAGE_PACKAGES[@]}" libgtest-dev:arm64 libgmock-dev:arm64 libfaketime:arm64)

say() { echo "-- $*"; }

# The packages, installed as multiarch ones beside the machine's own; libfiu, whose arm64 package
# would replace the machine's own (it is not multiarch), unpacked into the emulator's root instead.
install_arm64() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64 && apt_get update -qq || return 1
  fi
  install_missing "${BUILD_PACKAGES[@]}" || return 1
  if [ "$mode" = package ]; then
    install_missing "${PACKAGE_PACKAGES[@]}"
    return
  fi
  install_missing "${ARM64_PACKAGES[@]}" || return 1
  if [ ! -e "$PREFIX/usr/lib/pkgconfig/libfiu.pc" ]; then
    local work deb
    work="$(mktemp -d)"
    (cd "$work" && apt_get download -qq libfiu0:arm64 libfiu-dev:arm64 >/dev/null 2>&1) || {
      rm -rf "$work"
      return 1
    }
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$PREFIX" || return 1; done
    rm -rf "$work"
  fi
}

# The arm64 C library's loader, as multiarch installs it, which every arm64 program here names.
LOADER=/lib/ld-linux-aarch64.so.1

# The emulator runs an arm64 program, as the build and the tests run them: the loader, asked for
# its version.
emulator_runs() {
  "$EMULATOR" "$LOADER" --version >/dev/null 2>&1
}

# The kernel's handler of arm64 programs, registered for the emulator; the binary opened once, at
# registration, so that it serves in every mount namespace, and handed to the emulator open, so
# that a program started from a descriptor needs no name.
register_arm64() {
  local folder="$1"
  printf '%s' ':tidyhand-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$EMULATOR"':POF' \
    >"$folder/register"
}

# Whether the machine's kernel already hands arm64 programs to an emulator (any registration).
machine_runs_arm64() {
  local entry
  [ -r /proc/sys/fs/binfmt_misc/status ] && [ "$(cat /proc/sys/fs/binfmt_misc/status)" = enabled ] || return 1
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$entry" ] || continue
    grep -qx enabled "$entry" && grep -q '^magic 7f454c460201010000000000000000000200b700' "$entry" && return 0
  done
  return 1
}

# Runs the rest of the arguments in a user namespace of their own, with every user and group id
# mapped to itself (so that root is root there and the tests' other users exist), a mount namespace
# of its own and, in it, a binfmt_misc of its own (Linux 6.7 and later) with the emulator
# registered. Nothing of it outlives the command.
in_private_binfmt() {
  unshare --user --mount --propagation private -- bash "$self" --inside "$@" &
  local pid=$! tries=0
  # Once unshare has made the namespace and started the script in it, the namespace can be mapped.
  local own
  own="$(readlink /proc/self/ns/user)"
  until [ "$(readlink "/proc/$pid/ns/user")" != "$own" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = bash ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || break
    sleep 0.05
  done
  echo "0 0 4294967295" >"/proc/$pid/uid_map" && echo "0 0 4294967295" >"/proc/$pid/gid_map" ||
    { kill "$pid" 2>/dev/null; wait "$pid"; return 1; }
  wait "$pid"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  # Until the starter has written the id maps.
  for _ in $(seq 200); do [ "$(id -u)" = 0 ] && break; sleep 0.05; done
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && register_arm64 /proc/sys/fs/binfmt_misc || exit 125
  exec "$@"
fi

# Whether the private binfmt_misc can be had here, tried with a program that needs it.
private_binfmt_works() {
  in_private_binfmt "$LOADER" --version >/dev/null 2>&1
}

mode=all
case "${1:-}" in
deps | package) mode="$1" ;;
esac

# The program and its package, checked by this release's lintian and hardening-check.
package() {
  local build="$1"
  install_missing lintian devscripts file >/dev/null || return 1
  rm -rf "$build/packages"
  cpack -G DEB -B "$build/packages" --config "$build/CPackConfig.cmake" >/dev/null || return 1
  source scripts/package-checks.sh
  check_package "$build"/packages/tidyhand_*_arm64.deb arm64
}

# What this machine lacks leaves the arm64 build out, saying why, and ends with 0; but where the
# caller requires it (TIDYHAND_ARM64_REQUIRED=1: a fresh Debian root, whose source was picked for
# it), that is a failure.
leave_out() {
  if [ "${TIDYHAND_ARM64_REQUIRED:-0}" = 1 ]; then
    echo "!! the arm64 build is required here, but $*"
    exit 1
  fi
  say "the arm64 build is left out: $*"
  exit 0
}

if [ "$(id -u)" -ne 0 ]; then
  leave_out "installing its packages and running its tests need root"
fi
if ! install_arm64 >/dev/null 2>&1; then
  if [ "$mode" = package ]; then
    leave_out "its packages (${BUILD_PACKAGES[*]} ${PACKAGE_PACKAGES[*]}) cannot be installed here"
  fi
  leave_out "its packages (${BUILD_PACKAGES[*]} ${ARM64_PACKAGES[*]}, libfiu's arm64 package) cannot be installed here"
fi
[ "$mode" = deps ] && exit 0
if ! emulator_runs; then
  leave_out "this machine's qemu-user does not run arm64 programs"
fi
if [ "$mode" = package ]; then
  cmake --preset linux-arm64 -B build-linux-arm64-package -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build-linux-arm64-package || exit 1
  package build-linux-arm64-package
  exit
fi
runner=()
if machine_runs_arm64; then
  :
elif private_binfmt_works; then
  runner=(in_private_binfmt)
else
  if ! unshare --user --mount true 2>/dev/null; then
    leave_out "the kernel hands arm64 programs to no emulator, and no user namespace can be made here for a binfmt_misc of its own (a process in a chroot cannot make one; they may be turned off)"
  fi
  leave_out "the kernel hands arm64 programs to no emulator, and a user namespace cannot have a binfmt_misc of its own here (Linux 6.7 or later)"
fi

status=0
cmake --preset linux-arm64 >/dev/null && cmake --build --preset linux-arm64 || exit 1
"${runner[@]}" ctest --preset linux-arm64 "$@" || status=1
# The package, made as the ordinary build's is, and checked by this release's tools.
package build-linux-arm64 || status=1
exit $status
