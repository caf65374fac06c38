#!/usr/bin/env bash
# The README's run command as a newcomer types it on a new machine: a Debian root file system made
# fresh with debootstrap --variant=minbase (Debian 13 unless NEWCOMER_RELEASE names another), this
# checkout's committed HEAD cloned into root's home, and there, as root,
#   ./scripts/run.sh --optimize
# which must install what it builds with, build, exit 0 and start the signed helper. Then the same
# from a second clone made and run under umask 002, as where each user has a group of their own:
# the build's folders are then open to that group for writing, and the run must still find its
# statistics library and start the helper. A machine that has run the test script has everything
# installed already and hides a missing install step; this one has nothing. Last, the release's own
# checks of the Debian package made there (newcomer_package), and of the arm64 package cross-built
# there with the release's own cross compiler (newcomer_arm64_package).
#
# It needs root (debootstrap, chroot, mounts) and a source of this machine's apt that serves Debian;
# without either it says why and leaves itself out. Once a Debian source is picked, a root that
# cannot be made from it is a failure.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh

release="${NEWCOMER_RELEASE:-trixie}"
skip() {
  echo "-- the newcomer suite is left out: $*"
  exit 0
}
# A tool the suite runs, as the tests' RequireTool (tests/support/tools.h) treats one: without it the
# suite is left out with "needs <tool>", or fails so where the test script installed its tools.
needs() {
  command -v "$1" >/dev/null && return 0
  if [ "${TIDYHAND_TOOLS_INSTALLED:-}" = 1 ]; then
    echo "!! needs $1, which the test script installs (TIDYHAND_TOOLS_INSTALLED=1): it is not there"
    exit 1
  fi
  skip "needs $1"
}
[ "$(id -u)" -eq 0 ] || skip "it needs root, for debootstrap, chroot and mounts"
command -v debootstrap >/dev/null || install_missing debootstrap || true
needs debootstrap
# Not a tool the test script installs: a machine without it has the sources from elsewhere.
command -v git >/dev/null || skip "needs git"
# Whether the Release file in standard input is Debian's own archive (its copy on a local mirror
# too): the origin Debian, and not the security archive, which serves only its updates.
is_debian_release() {
  awk '/^Origin: Debian$/ {origin = 1} /^Label: Debian-Security$/ {security = 1}
    END {exit !(origin && !security)}'
}
# The registry that this machine's apt uses for Debian: of the sources it names, in their order, the
# first whose Release file says "Origin: Debian", as apt keeps it from its last update or, where it
# kept none, as the source serves it for the release made here.
debian_mirror() {
  local uri prefix file found fetched
  fetched="$(mktemp)"
  for uri in $(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    awk '/^URIs:/ {for (i = 2; i <= NF; i++) print $i}
      /^deb / {for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) {print $i; break}}' |
    awk '!seen[$0]++'); do
    uri="${uri%/}"
    prefix="${uri#*://}"
    prefix="${prefix//\//_}"
    found=0
    for file in /var/lib/apt/lists/"${prefix}"_dists_*Release; do
      [ -f "$file" ] || continue
      found=1
      if is_debian_release <"$file"; then
        rm -f "$fetched"
        echo "$uri"
        return 0
      fi
    done
    [ $found -eq 0 ] || continue
    if timeout 60 /usr/lib/apt/apt-helper download-file "$uri/dists/$release/InRelease" "$fetched" >/dev/null 2>&1 &&
      is_debian_release <"$fetched"; then
      rm -f "$fetched"
      echo "$uri"
      return 0
    fi
  done
  rm -f "$fetched"
  return 1
}
mirror="$(debian_mirror)" || skip "no source of this machine's apt serves Debian (a Release file with \"Origin: Debian\")"

work="$(mktemp -d /var/tmp/tidyhand-newcomer.XXXXXX)"
root="$work/root"
log="$work/log"
cleanup() {
  local pid mount
  # The helper and whatever else still runs inside end with the root.
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  for mount in dev/shm dev/pts dev sys proc; do
    mountpoint -q "$root/$mount" && { umount -R "$root/$mount" 2>/dev/null || umount -lR "$root/$mount"; }
  done
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "-- mounts are left under $root; it is not removed"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

echo "-- making a fresh Debian ($release) root with debootstrap --variant=minbase from $mirror"
started=$SECONDS
# The source picked is Debian's: when it does not serve a fresh root, that is a failure.
if ! debootstrap --variant=minbase --include=ca-certificates,git "$release" "$root" "$mirror" >"$log" 2>&1; then
  tail -n 20 "$log"
  echo "!! debootstrap failed from $mirror"
  exit 1
fi
# A machine's "/" is open to every user; the folder that mktemp made is open to root alone.
chmod 0755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for mount in proc sys dev dev/pts dev/shm; do mkdir -p "$root/$mount"; done
mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" &&
  mount --bind /dev "$root/dev" && mount --bind /dev/pts "$root/dev/pts" && mount -t tmpfs tmpfs "$root/dev/shm" ||
  { echo "!! the fresh root's mounts failed"; exit 1; }
echo "-- made in $((SECONDS - started)) s"

# Runs `./scripts/run.sh --optimize` in the clone `name` with the umask given, as a newcomer logged
# in as root; checks the exit code and that the signed helper recorded its run.
newcomer_run() {
  local name="$1" mask="$2"
  local clone="$root/root/$name"
  local record="$root/root/.config/Vistrel/Log/vrhelper.log"
  echo "-- $name: cloned under umask $mask, ./scripts/run.sh --optimize"
  (umask "$mask" && git clone -q "$PWD" "$clone") || { echo "!! the clone failed"; return 1; }
  rm -f "$record"
  local status=0 started=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "umask $mask && cd /root/$name && ./scripts/run.sh --optimize" >"$work/$name.log" 2>&1 ||
    status=$?
  echo "-- $name: exit code $status after $((SECONDS - started)) s"
  # The helper is started without waiting for it: give it a moment to write its record.
  local waited=0
  while [ ! -s "$record" ] && [ $waited -lt 20 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  if [ "$status" -ne 0 ] || ! grep -q "vrhelper ran in" "$record" 2>/dev/null; then
    tail -n 30 "$work/$name.log"
    [ "$status" -eq 0 ] && echo "!! $name: the signed helper did not start (no record in ~/.config/Vistrel/Log/vrhelper.log)"
    return 1
  fi
  echo "-- $name: the signed helper started: $(tail -n 1 "$record")"
}

# The release's own checks of the Debian package, in the fresh root: the package made twice, from
# two clones of the first run's checkout in two folders, with SOURCE_DATE_EPOCH and one RSA
# signing key (docs/packaging.md), must be the same bytes; lintian shows no tag, down to the
# informational ones; hardening-check says "no" of no ELF file in it, but for its control-flow line
# (no C library's start files carry the x86 marking) and the branch protection of other processors.
newcomer_package() {
  echo "-- the package, made twice, with lintian and hardening-check of this release"
  local status=0 started=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c '
      set -eu
      cd /root/tidyhand
      source scripts/deps.sh
      install_missing dpkg-dev lintian devscripts binutils file
      mkdir -p /root/packaging-key
      openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Vistrel Software Co., Ltd." \
        -addext extendedKeyUsage=codeSigning -keyout /root/packaging-key/key.pem \
        -out /root/packaging-key/cert.pem 2>/dev/null
      export SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
      for copy in a b; do
        rm -rf "/root/package-$copy" && git clone -q /root/tidyhand "/root/package-$copy"
        (cd "/root/package-$copy" &&
          cmake --preset default -DBUILD_TESTING=OFF -DTIDYHAND_SIGNING_KEY=/root/packaging-key/key.pem \
            -DTIDYHAND_SIGNING_CERT=/root/packaging-key/cert.pem >/dev/null &&
          cmake --build build -j"$(nproc)" >/dev/null && (cd build && cpack -G DEB >/dev/null))
      done
      a="$(ls /root/package-a/build/*.deb)"; b="$(ls /root/package-b/build/*.deb)"
      cmp "$a" "$b" && echo "-- the same bytes twice: $(sha256sum "$a" | cut -c1-16)... $(basename "$a")"
      source scripts/package-checks.sh
      check_package "$a" "$(dpkg --print-architecture)"' >"$work/package.log" 2>&1 || status=$?
  cat "$work/package.log" | grep -E "^(--|!!)" || true
  echo "-- the package checks: exit code $status after $((SECONDS - started)) s"
  [ "$status" -eq 0 ] || { tail -n 30 "$work/package.log"; return 1; }
}

# The arm64 package, cross-built in the fresh root with this release's cross compiler and start
# files, and checked by this release's lintian and hardening-check (scripts/arm64.sh package). The
# picked Debian source serves arm64 as well: a package that cannot be made is a failure here.
newcomer_arm64_package() {
  echo "-- the arm64 package, cross-built, with lintian and hardening-check of this release"
  local status=0 started=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TIDYHAND_ARM64_REQUIRED=1 /bin/bash -c 'cd /root/tidyhand && bash scripts/arm64.sh package' >"$work/arm64.log" 2>&1 ||
    status=$?
  grep -E "^(--|!!)" "$work/arm64.log" || true
  echo "-- the arm64 package checks: exit code $status after $((SECONDS - started)) s"
  [ "$status" -eq 0 ] || { tail -n 30 "$work/arm64.log"; return 1; }
}

failed=0
newcomer_run tidyhand 022 || failed=1
newcomer_run tidyhand-umask-002 002 || failed=1
newcomer_package || failed=1
newcomer_arm64_package || failed=1
if [ $failed -ne 0 ]; then
  echo "!! the newcomer suite failed"
  exit 1
fi
echo "-- the newcomer suite passed"
