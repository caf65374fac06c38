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
# checks of the Debian package made there (newcomer_package).
#
# It needs root (debootstrap, chroot, mounts) and the package registry that this machine's apt
# uses; without either it says why and leaves itself out.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh

release="${NEWCOMER_RELEASE:-trixie}"
skip() {
  echo "-- the newcomer suite is left out: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "it needs root, for debootstrap, chroot and mounts"
command -v debootstrap >/dev/null || install_missing debootstrap || skip "debootstrap cannot be installed"
command -v git >/dev/null || skip "git is not installed"
# The registry that this machine's apt already uses (its first source that is not the security one).
mirror="$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  awk '/^URIs:/ && $2 !~ /security/ {print $2; exit} /^deb / && $2 !~ /security/ {print $2; exit}')"
[ -n "$mirror" ] || skip "this machine's apt names no package registry"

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
if ! debootstrap --variant=minbase --include=ca-certificates,git "$release" "$root" "$mirror" >"$log" 2>&1; then
  if grep -qE "Failed getting release file|Couldn't download|Failure trying to run|Temporary failure" "$log" &&
    ! grep -q "Retrieving Packages" "$log"; then
    tail -n 3 "$log"
    skip "the package registry cannot be reached"
  fi
  tail -n 20 "$log"
  echo "!! debootstrap failed"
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

failed=0
newcomer_run tidyhand 022 || failed=1
newcomer_run tidyhand-umask-002 002 || failed=1
newcomer_package || failed=1
if [ $failed -ne 0 ]; then
  echo "!! the newcomer suite failed"
  exit 1
fi
echo "-- the newcomer suite passed"
