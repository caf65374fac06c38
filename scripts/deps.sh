# Installs the Debian packages named in the arguments that are not installed yet. Sourced by the
# scripts beside it. On a machine just started, an automatic update or upgrade may hold apt's locks
# for a while: apt_get waits for them, ten minutes in all, instead of failing at once. apt itself
# waits for the package system's lock (DPkg::Lock::Timeout) but not for the lock of the package
# lists that "apt-get update" takes: while apt reports that lock held, apt_get tries again.
apt_get() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local errors status
  local give_up=$((SECONDS + 600))
  errors="$(mktemp)" || return 1
  while true; do
    status=0
    LC_ALL=C DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$((give_up > SECONDS ? give_up - SECONDS : 0)) \
      "$@" 2>"$errors" || status=$?
    if [ $status -ne 0 ] && [ $SECONDS -lt $give_up ] && grep -q "Could not get lock" "$errors"; then
      sleep 1
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return $status
  done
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
