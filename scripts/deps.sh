# Installs the Debian packages named in the arguments that are not installed yet. Sourced by the
# scripts beside it. On a machine just started, an automatic upgrade may hold the package lock for a
# while: apt waits for it (up to ten minutes) instead of failing at once.
apt_get() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"
}

install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "These packages are needed: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  apt_get update -qq || return 1
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The sanitizer and fuzzer run-time of the release's own clang: its package carries the clang
# version in its name (libclang-rt-14-dev on Debian 12, libclang-rt-19-dev on Debian 13).
clang_runtime_package() {
  local major
  major="$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)"
  [ -n "$major" ] || return 1
  echo "libclang-rt-$major-dev"
}

# What building the program needs.
BUILD_PACKAGES=(cmake make g++ libssl-dev openssl pkg-config)
